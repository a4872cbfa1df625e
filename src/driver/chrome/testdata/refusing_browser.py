#!/usr/bin/env python3
# A stand-in browser for the pipe protocol that refuses its first
# $REFUSE_CAPTURES screenshots the way Chromium does when it has no frame to
# give, and then sends a 1x1 PNG. Every other command gets a result that
# holds the ids the driver reads when it opens its tab.
import json
import os

PNG = ("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwAD"
       "hgGAWjR9awAAAABJRU5ErkJggg==")
refusals = int(os.environ.get("REFUSE_CAPTURES", "0"))
buf = b""
while True:
    chunk = os.read(3, 65536)
    if not chunk:
        break
    buf += chunk
    while b"\0" in buf:
        message, buf = buf.split(b"\0", 1)
        command = json.loads(message)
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
        os.write(4, json.dumps(reply).encode() + b"\0")
