#!/usr/bin/env python3
# A stand-in browser for the pipe protocol: it answers every well-formed
# command with an empty result, but after its first answer it stops reading
# for a second, so that a large command fills the pipe and blocks mid-frame.
import json
import os
import time

buf = b""
answered = 0
while True:
    chunk = os.read(3, 65536)
    if not chunk:
        break
    buf += chunk
    while b"\0" in buf:
        message, buf = buf.split(b"\0", 1)
        try:
            command = json.loads(message)
        except ValueError:
            continue  # a torn frame: no answer, as a real browser gives none
        os.write(4, json.dumps({"id": command["id"], "result": {}}).encode() + b"\0")
        answered += 1
        if answered == 1:
            time.sleep(1)
