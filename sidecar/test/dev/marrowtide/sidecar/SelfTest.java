package dev.marrowtide.sidecar;

import dev.marrowtide.sidecar.driverpb.Empty;
import dev.marrowtide.sidecar.driverpb.HierarchyJSON;
import dev.marrowtide.sidecar.driverpb.LogEntry;
import io.grpc.stub.StreamObserver;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * Checks of the sidecar's parsers and converters, run from ctest with the JAR on the class path.
 * Prints one line per failed check and exits 1 when any failed.
 */
final class SelfTest {
  private static final List<String> failures = new ArrayList<>();

  private SelfTest() {}

  private static void eq(String what, Object want, Object got) {
    if (!String.valueOf(want).equals(String.valueOf(got))) {
      failures.add(what + "\n  want: " + want + "\n  got:  " + got);
    }
  }

  public static void main(String[] args) {
    hierarchy();
    logcat();
    metrics();
    small();
    dumpsTakeTurns();
    for (String f : failures) System.out.println("FAIL " + f);
    if (!failures.isEmpty()) System.exit(1);
    System.out.println("ok");
  }

  static void hierarchy() {
    String xml = "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>"
        + "<hierarchy rotation=\"0\">"
        + "<node index=\"0\" text=\"\" resource-id=\"\" class=\"android.widget.FrameLayout\""
        + " package=\"com.example.fake\" content-desc=\"\" checkable=\"false\" checked=\"false\""
        + " clickable=\"false\" enabled=\"true\" focusable=\"false\" focused=\"false\""
        + " selected=\"false\" bounds=\"[0,0][1080,2337]\">"
        + "<node index=\"0\" text=\"Say &quot;hi&quot;\" resource-id=\"com.example.fake:id/hello\""
        + " class=\"android.widget.Button\" package=\"com.example.fake\" content-desc=\"Greeting\""
        + " checked=\"true\" clickable=\"true\" enabled=\"true\" focused=\"false\" selected=\"false\""
        + " bounds=\"[-10,63][10,120]\"/>"
        + "</node></hierarchy>\nUI hierchary dumped to: /dev/tty\n";
    Hierarchy h = Hierarchy.fromUiAutomatorXml(xml);
    eq("hierarchy json",
        "{\"attributes\":{\"resource-id\":\"\",\"text\":\"\",\"content-desc\":\"\","
            + "\"class\":\"android.widget.FrameLayout\",\"package\":\"com.example.fake\","
            + "\"bounds\":\"[0,0,1080,2337]\"},\"clickable\":false,\"enabled\":true,"
            + "\"focused\":false,\"checked\":false,\"selected\":false,\"children\":["
            + "{\"attributes\":{\"resource-id\":\"com.example.fake:id/hello\","
            + "\"text\":\"Say \\\"hi\\\"\",\"content-desc\":\"Greeting\","
            + "\"class\":\"android.widget.Button\",\"package\":\"com.example.fake\","
            + "\"bounds\":\"[-10,63,10,120]\"},\"clickable\":true,\"enabled\":true,"
            + "\"focused\":false,\"checked\":true,\"selected\":false}]}",
        h.json);
    eq("elements", 2, h.elements.size());
    Hierarchy.UiElement hello = h.find("id:hello");
    eq("find id", "0,91", hello == null ? null : hello.center()[0] + "," + hello.center()[1]);
    eq("find desc", true, h.find("desc:Greeting") == hello);
    eq("find descPrefix first", true, h.find("descPrefix:") == h.elements.get(0));
    eq("find text", true, h.find("text:Say \"hi\"") == hello);
    eq("no colon", null, h.find("hello"));
    eq("unknown kind", null, h.find("class:android.widget.Button"));
    eq("not a suffix", null, h.find("id:ello"));

    String two = "<hierarchy><node bounds=\"[0,0][1,1]\"/><node bounds=\"bad\"/></hierarchy>";
    eq("two windows", "{\"children\":[{\"attributes\":{\"bounds\":\"[0,0,1,1]\"},"
        + "\"clickable\":false,\"enabled\":false,\"focused\":false,\"checked\":false,"
        + "\"selected\":false},{\"attributes\":{},\"clickable\":false,\"enabled\":false,"
        + "\"focused\":false,\"checked\":false,\"selected\":false}]}",
        Hierarchy.fromUiAutomatorXml(two).json);

    for (String bad : new String[] {"", "ERROR: could not get idle state.", "<hierarchy><node>",
        "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><hierarchy>&e;</hierarchy>",
        "<other/>"}) {
      try {
        Hierarchy.fromUiAutomatorXml(bad);
        failures.add("malformed dump accepted: " + bad);
      } catch (IllegalArgumentException expected) {
        // refused, as it should be
      }
    }
  }

  static void logcat() {
    String text = "--------- beginning of main\n"
        + "1700000000.123  100  101 I ActivityManager: Start proc\n"
        + "1700000001.500  200  200 E AndroidRuntime: FATAL EXCEPTION: main\n"
        + "1700000002.5  200  200 F libc    : Fatal signal 6\n"
        + "1700000003.000  200  200 W Tag: : colon in message\n"
        + "garbage line\n";
    List<LogEntry> all = Logcat.parse(text, 0, "");
    eq("all lines", 4, all.size());
    eq("first millis", 1700000000123L, all.get(0).getUnixMillis());
    eq("tag trimmed", "libc", all.get(2).getTag());
    eq("fraction of one digit", 1700000002500L, all.get(2).getUnixMillis());
    eq("message", "FATAL EXCEPTION: main", all.get(1).getMessage());
    eq("message with colon", ": colon in message", all.get(3).getMessage());
    List<LogEntry> errors = Logcat.parse(text, 0, "E");
    eq("E and F only", "E,F", errors.get(0).getLevel() + "," + errors.get(1).getLevel());
    eq("E count", 2, errors.size());
    eq("since is inclusive", 3, Logcat.parse(text, 1700000001500L, "").size());
    eq("unknown level", 0, Logcat.parse(text, 0, "X").size());
  }

  static void metrics() {
    String modern = "** MEMINFO in pid 1234 [com.example.fake] **\n"
        + "                   Pss  Private\n"
        + "        TOTAL    30469    20000\n"
        + " App Summary\n"
        + "           Java Heap:     5628                          19324\n"
        + "         Native Heap:     4000                           8000\n"
        + "           TOTAL PSS:    30469            TOTAL RSS:    97904\n";
    eq("heap", (5628 + 4000) * 1024L, DeviceMetrics.heapBytes(modern));
    eq("total", 30469 * 1024L, DeviceMetrics.totalBytes(modern));
    String old = "   Native Heap     1000\n   Dalvik Heap     2000\n        TOTAL     5000\n";
    eq("old heap", 3000 * 1024L, DeviceMetrics.heapBytes(old));
    eq("old total", 5000 * 1024L, DeviceMetrics.totalBytes(old));
    eq("no meminfo", 0, DeviceMetrics.totalBytes("No process found for: x"));
    String cpu = "Load: 1.0 / 1.0 / 1.0\n"
        + "  12% 1234/com.example.fake: 8% user + 4% kernel\n"
        + "  1.5% 1240/com.example.fake:remote: 1% user\n"
        + "  40% 99/com.example.fakeother: 40% user\n";
    eq("cpu", 13.5, DeviceMetrics.cpuPercent(cpu, "com.example.fake"));
  }

  /** Two hierarchy calls at once: the second dump waits until the first has been read. */
  static void dumpsTakeTurns() {
    AtomicInteger dumping = new AtomicInteger();
    AtomicBoolean overlapped = new AtomicBoolean();
    String xml = "<hierarchy><node bounds=\"[0,0][1,1]\"/></hierarchy>";
    Adb device = new Adb("unused") {
      @Override
      Result runAllowingFailure(long timeoutMillis, String... args) {
        String cmd = String.join(" ", args);
        if (cmd.startsWith("shell uiautomator dump")) {
          if (dumping.incrementAndGet() > 1) overlapped.set(true);
          sleep(100);
          return new Result(0, "UI hierchary dumped to: x\n".getBytes(), "");
        }
        if (cmd.startsWith("exec-out cat")) {
          sleep(100);
          if (dumping.decrementAndGet() != 0) overlapped.set(true);
          return new Result(0, xml.getBytes(), "");
        }
        return new Result(1, new byte[0], "unexpected: " + cmd);
      }
    };
    AndroidDriver driver = new AndroidDriver(device);
    List<String> answers = Collections.synchronizedList(new ArrayList<>());
    List<Thread> calls = new ArrayList<>();
    for (int i = 0; i < 2; i++) {
      Thread t = new Thread(() -> driver.hierarchy(Empty.getDefaultInstance(),
          new StreamObserver<HierarchyJSON>() {
            @Override public void onNext(HierarchyJSON h) { answers.add(h.getJson()); }
            @Override public void onError(Throwable e) { answers.add("error: " + e); }
            @Override public void onCompleted() {}
          }));
      calls.add(t);
      t.start();
    }
    for (Thread t : calls) {
      try {
        t.join(10_000);
      } catch (InterruptedException e) {
        Thread.currentThread().interrupt();
      }
    }
    eq("dumps overlapped", false, overlapped.get());
    eq("both answered", 2, answers.stream().filter(a -> a.contains("[0,0,1,1]")).count());
  }

  private static void sleep(long millis) {
    try {
      Thread.sleep(millis);
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
    }
  }

  /** The device side of `input text ARG`: each "%s" becomes a space, scanning left to right. */
  static String deviceInputText(String arg) {
    StringBuilder b = new StringBuilder(arg);
    boolean escape = false;
    for (int i = 0; i < b.length(); i++) {
      if (escape) {
        escape = false;
        if (b.charAt(i) == 's') {
          b.setCharAt(i, ' ');
          b.deleteCharAt(--i);
        }
      }
      if (b.charAt(i) == '%') escape = true;
    }
    return b.toString();
  }

  static void small() {
    eq("back", "KEYCODE_BACK", Keys.keyEvent("back"));
    eq("right", "KEYCODE_DPAD_RIGHT", Keys.keyEvent("right"));
    eq("other key", "KEYCODE_VOLUME_UP", Keys.keyEvent("KEYCODE_VOLUME_UP"));
    eq("quote plain", "com.example.fake", Adb.quote("com.example.fake"));
    eq("quote shell syntax", "'a b;rm -rf /'", Adb.quote("a b;rm -rf /"));
    eq("quote quote", "'it'\\''s'", Adb.quote("it's"));
    eq("quote empty", "''", Adb.quote(""));
    // What the device's `input text` makes of each piece, joined, is the text.
    for (String text : new String[] {"plain", "two words", "100%s", "%s", "a %s b", "%%s",
        "% s", "50% off", "%", "s%", "it's \"quoted\" & ;|$x"}) {
      StringBuilder typed = new StringBuilder();
      for (String piece : AndroidDriver.inputTextArgs(text)) {
        if (piece.contains(" ")) failures.add("input text piece with a space: " + piece);
        typed.append(deviceInputText(piece));
      }
      eq("input text " + text, text, typed);
    }
    eq("input text pieces", "[100%, s]", AndroidDriver.inputTextArgs("100%s"));
    eq("first device", "emulator-5554", AndroidDriver.firstDevice(
        "List of devices attached\nR58\tunauthorized\nemulator-5554\tdevice\nb\tdevice\n"));
    eq("no device", null, AndroidDriver.firstDevice("List of devices attached\nx\toffline\n\n"));
    byte[] png = new byte[24];
    png[0] = (byte) 0x89;
    png[1] = 'P';
    png[2] = 'N';
    png[3] = 'G';
    png[19] = 3;
    png[23] = 2;
    int[] size = AndroidDriver.pngSize(png);
    eq("png size", "3x2", size[0] + "x" + size[1]);
    eq("not png", null, AndroidDriver.pngSize(new byte[30]));
  }
}
