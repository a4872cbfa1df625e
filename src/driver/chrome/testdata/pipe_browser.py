# The pipe protocol's side of a stand-in browser: serve(answer) reads
# NUL-terminated JSON commands on fd 3 and writes what answer(command)
# returns on fd 4 (nothing for None); after(count) runs after each answer.
import json
import os


def serve(answer, after=lambda count: None):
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
            reply = answer(command)
            if reply is None:
                continue
            os.write(4, json.dumps(reply).encode() + b"\0")
            answered += 1
            after(answered)
