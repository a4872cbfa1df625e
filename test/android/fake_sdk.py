#!/usr/bin/python3
"""Stand-in for the SDK inside the fake app: connects to the host's agent port
(the one `adb reverse` forwarded), says HELLO, and answers every PAUSE with a
STATE carrying the current screen of the fake device. Ends on GOODBYE, when
the host closes the connection, or after two minutes at most."""

import json
import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fake_device as dev  # noqa: E402

LIMIT_SECONDS = 120


def send(sock, msg):
    payload = json.dumps(msg).encode()
    sock.sendall(struct.pack(">I", len(payload)) + payload)


def recv_exact(sock, n):
    buf = b""
    while len(buf) < n:
        chunk = sock.recv(n - len(buf))
        if not chunk:
            raise EOFError
        buf += chunk
    return buf


def recv(sock):
    (n,) = struct.unpack(">I", recv_exact(sock, 4))
    return json.loads(recv_exact(sock, n))


def connect(port):
    deadline = time.time() + 10
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=5)
        except OSError:
            if time.time() > deadline:
                raise
            time.sleep(0.1)


def main():
    port = int(sys.argv[1])
    dev.write("sdk.pid", "%d\n" % os.getpid())
    sock = connect(port)
    sock.settimeout(LIMIT_SECONDS)
    hello = {"type": "HELLO", "protocol_version": 1, "version": "fake-sdk 1",
             "platform": "android", "app_package": dev.PACKAGE}
    token = dev.read("agent_token").strip()  # from the launch extras, when given
    if token:
        hello["token"] = token
    send(sock, hello)
    start = time.time()
    steps = 0
    while time.time() - start < LIMIT_SECONDS:
        try:
            msg = recv(sock)
        except (EOFError, OSError):
            break
        if msg.get("type") == "PAUSE":
            steps += 1
            send(sock, {"type": "STATE", "id": msg["id"],
                        "snapshots": {"screen": dev.screen(), "steps": steps,
                                      "typed": dev.read("typed")}})
        elif msg.get("type") == "GOODBYE":
            dev.append("sdk.events", "goodbye %s\n" % msg.get("reason", ""))
            break
    dev.append("sdk.events", "exit after %d pauses\n" % steps)


if __name__ == "__main__":
    main()
