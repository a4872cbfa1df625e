#!/usr/bin/env python3
# A stand-in browser for the pipe protocol that refuses its first
# $REFUSE_CAPTURES screenshots the way Chromium does when it has no frame to
# give, and then sends a 1x1 PNG. Every other command gets a result that
# holds the ids the driver reads when it opens its tab.
import os
import sys

sys.dont_write_bytecode = True  # nothing written beside the sources
from pipe_browser import serve  # noqa: E402

PNG = ("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwAD"
       "hgGAWjR9awAAAABJRU5ErkJggg==")
refusals = int(os.environ.get("REFUSE_CAPTURES", "0"))


def answer(command):
    global refusals
    reply = {"id": command["id"], "result": {"targetId": "tab", "sessionId": "session"}}
    if command.get("method") == "Page.captureScreenshot":
        if refusals > 0:
            refusals -= 1
            reply = {"id": command["id"],
                     "error": {"code": -32000, "message": "Unable to capture screenshot"}}
        else:
            reply["result"] = {"data": PNG}
    if "sessionId" in command:
        reply["sessionId"] = command["sessionId"]
    return reply


serve(answer)
