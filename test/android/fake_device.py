"""The scripted stand-in device shared by the fake adb, emulator and app SDK.

No Android device can run on the build machines, so these scripts play one:
a small app "com.example.fake" with two screens and the command lines the
host and the sidecar use. All state lives in files under $MT_FAKE_ANDROID
(a directory the test creates), because every adb call is a new process.

Screens: "Home" has a button "Open" ([100,200][500,400]) that leads to
"Details"; "Details" has a button "Back" ([100,600][500,800]) and a text
field; the back key leads Home. Every tap is appended to taps.log.

Switches (files that the test creates in the state directory):
  no_device        `adb devices` lists nothing
  devices          what `adb devices` prints instead of the one ready emulator-5554
                   (its own format; the fixtures hold several listings)
  avds             names that `emulator -list-avds` prints
  malformed_dump   `uiautomator dump` leaves a file that is not XML
  clock_skew       seconds the device's clock is ahead of the host's (negative: behind);
                   logcat times and `date` follow it

Outputs of the device tools that the host and the sidecar parse (dumpsys, listings) come
from the files in fixtures/, which are in the tools' real formats.
"""

import os
import struct
import time
import zlib

PACKAGE = "com.example.fake"


def state_dir():
    d = os.environ.get("MT_FAKE_ANDROID")
    if not d:
        raise SystemExit("fake device: MT_FAKE_ANDROID is not set")
    return d


def path(name):
    return os.path.join(state_dir(), name)


def read(name, default=""):
    try:
        with open(path(name)) as f:
            return f.read()
    except FileNotFoundError:
        return default


def write(name, text):
    tmp = path(name + ".tmp%d" % os.getpid())
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path(name))


def append(name, text):
    with open(path(name), "a") as f:
        f.write(text)


def exists(name):
    return os.path.exists(path(name))


FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")


def fixture(name):
    with open(os.path.join(FIXTURES, name)) as f:
        return f.read()


def device_time():
    """The device's clock: the host's plus the clock_skew switch."""
    return time.time() + float(read("clock_skew", "0").strip() or "0")


def listing():
    """What `adb devices` prints."""
    if exists("devices"):
        return read("devices")
    if exists("no_device"):
        return "List of devices attached\n\n"
    return "List of devices attached\nemulator-5554\tdevice\n\n"


def devices():
    """(serial, state) of every device in the listing, in order."""
    found = []
    for line in listing().splitlines():
        fields = line.split()
        if len(fields) < 2 or line.startswith("List of devices") or line.startswith("*"):
            continue
        found.append((fields[0], fields[1]))
    return found


def add_emulator():
    """A booted emulator joins the listing as the first free emulator-55NN."""
    taken = {serial for serial, _ in devices()}
    port = 5554
    while "emulator-%d" % port in taken:
        port += 2
    lines = [l for l in listing().splitlines() if l.strip()]
    lines.append("emulator-%d\tdevice" % port)
    write("devices", "\n".join(lines) + "\n\n")


def screen():
    return read("screen", "Home").strip() or "Home"


def log(level, tag, message):
    now = device_time()
    append("logcat", "%d.%03d  4242  4242 %s %s: %s\n" % (int(now), int(now * 1000) % 1000, level, tag, message))


BUTTONS = {
    "Home": [("Open", "com.example.fake:id/open", (100, 200, 500, 400), "Details")],
    "Details": [("Back", "com.example.fake:id/back", (100, 600, 500, 800), "Home")],
}


def tap(x, y):
    append("taps.log", "%d %d %s\n" % (x, y, screen()))
    for _text, _rid, (l, t, r, b), target in BUTTONS.get(screen(), []):
        if l <= x < r and t <= y < b:
            write("screen", target)
            log("I", "FakeApp", "navigate to " + target)
            if target == "Details":
                log("E", "FakeApp", "details opened with a stale cache")
            return


def node(attrs, children=""):
    a = " ".join('%s="%s"' % (k, v.replace("&", "&amp;").replace('"', "&quot;")) for k, v in attrs)
    if children:
        return "<node %s>%s</node>" % (a, children)
    return "<node %s/>" % a


def window_xml():
    s = screen()
    kids = []
    kids.append(node([("index", "0"), ("text", s), ("resource-id", "com.example.fake:id/title"),
                      ("class", "android.widget.TextView"), ("package", PACKAGE),
                      ("content-desc", ""), ("checked", "false"), ("clickable", "false"),
                      ("enabled", "true"), ("focused", "false"), ("selected", "false"),
                      ("bounds", "[0,63][1080,180]")]))
    for text, rid, (l, t, r, b), _target in BUTTONS.get(s, []):
        kids.append(node([("index", "1"), ("text", text), ("resource-id", rid),
                          ("class", "android.widget.Button"), ("package", PACKAGE),
                          ("content-desc", text + " button"), ("checked", "false"),
                          ("clickable", "true"), ("enabled", "true"), ("focused", "false"),
                          ("selected", "false"), ("bounds", "[%d,%d][%d,%d]" % (l, t, r, b))]))
    if s == "Details":
        kids.append(node([("index", "2"), ("text", read("typed")), ("resource-id", "com.example.fake:id/note"),
                          ("class", "android.widget.EditText"), ("package", PACKAGE),
                          ("content-desc", ""), ("checked", "false"), ("clickable", "true"),
                          ("enabled", "true"), ("focused", "true"), ("selected", "false"),
                          ("bounds", "[100,900][980,1000]")]))
    root = node([("index", "0"), ("text", ""), ("resource-id", ""), ("class", "android.widget.FrameLayout"),
                 ("package", PACKAGE), ("content-desc", ""), ("checked", "false"), ("clickable", "false"),
                 ("enabled", "true"), ("focused", "false"), ("selected", "false"),
                 ("bounds", "[0,0][1080,2337]")], "".join(kids))
    return "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><hierarchy rotation=\"0\">%s</hierarchy>" % root


def png():
    """A 4x2 PNG whose colour says the screen."""
    color = {"Home": b"\x20\x80\x20", "Details": b"\x20\x20\xc0"}.get(screen(), b"\x80\x80\x80")
    w, h = 4, 2
    raw = b"".join(b"\x00" + color * w for _ in range(h))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
