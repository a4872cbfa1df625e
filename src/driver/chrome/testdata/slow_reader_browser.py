#!/usr/bin/env python3
# A stand-in browser for the pipe protocol: it answers every well-formed
# command with an empty result, but after its first answer it stops reading
# for a second, so that a large command fills the pipe and blocks mid-frame.
import sys
import time

sys.dont_write_bytecode = True  # nothing written beside the sources
from pipe_browser import serve  # noqa: E402


def pause_after_first(count):
    if count == 1:
        time.sleep(1)


serve(lambda command: {"id": command["id"], "result": {}}, pause_after_first)
