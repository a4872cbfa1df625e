package dev.marrowtide.sidecar;

import dev.marrowtide.sidecar.driverpb.Duration;
import dev.marrowtide.sidecar.driverpb.Empty;
import dev.marrowtide.sidecar.driverpb.HealthStatus;
import dev.marrowtide.sidecar.driverpb.HierarchyJSON;
import dev.marrowtide.sidecar.driverpb.LaunchRequest;
import dev.marrowtide.sidecar.driverpb.LogEntries;
import dev.marrowtide.sidecar.driverpb.LogEntry;
import dev.marrowtide.sidecar.driverpb.MetricsRequest;
import dev.marrowtide.sidecar.driverpb.MetricsResponse;
import dev.marrowtide.sidecar.driverpb.Point;
import dev.marrowtide.sidecar.driverpb.PressKeyRequest;
import dev.marrowtide.sidecar.driverpb.RecentLogsRequest;
import dev.marrowtide.sidecar.driverpb.Selector;
import dev.marrowtide.sidecar.driverpb.SwipeRequest;
import dev.marrowtide.sidecar.driverpb.Text;
import io.grpc.stub.StreamObserver;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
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

  // test/android/fixtures: outputs of the device tools in their real formats.
  private static Path fixtures = Paths.get("test/android/fixtures");

  static String fixture(String name) {
    try {
      return Files.readString(fixtures.resolve(name), StandardCharsets.UTF_8);
    } catch (IOException e) {
      throw new UncheckedIOException(e);
    }
  }

  public static void main(String[] args) {
    if (args.length > 0) fixtures = Paths.get(args[0]);
    hierarchy();
    deepHierarchy();
    logcat();
    deviceClock();
    metrics();
    small();
    dumpsTakeTurns();
    everyCommandNamesTheDevice();
    healthPicksOrChecksTheDevice();
    logsOnASkewedClock();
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

  /** Nesting far beyond real screens converts without running out of stack. */
  static void deepHierarchy() {
    int depth = 20_000;
    StringBuilder xml = new StringBuilder("<hierarchy>");
    for (int i = 0; i < depth; i++) xml.append("<node text=\"").append(i).append("\">");
    xml.append("<node text=\"leaf\"/><node text=\"sibling\"/>");
    for (int i = 0; i < depth; i++) xml.append("</node>");
    xml.append("</hierarchy>");
    Hierarchy[] out = new Hierarchy[1];
    Throwable[] failed = new Throwable[1];
    // The stack of a gRPC call's thread (the JVM's default).
    Thread t = new Thread(null, () -> {
      try {
        out[0] = Hierarchy.fromUiAutomatorXml(xml.toString());
      } catch (Throwable e) {
        failed[0] = e;
      }
    }, "deep", 1 << 20);
    t.start();
    try {
      t.join();
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
    }
    eq("deep hierarchy converts", null, failed[0]);
    if (out[0] == null) return;
    eq("deep elements", depth + 2, out[0].elements.size());
    String json = out[0].json;
    eq("deep json nesting", depth, json.split("\"children\":\\[", -1).length - 1);
    eq("deep json ends", true, json.endsWith("\"text\":\"sibling\"},\"clickable\":false,"
        + "\"enabled\":false,\"focused\":false,\"checked\":false,\"selected\":false}"
        + "]}".repeat(depth)));
    eq("deep order", "leaf sibling", out[0].elements.get(depth).text + " "
        + out[0].elements.get(depth + 1).text);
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
    // A device clock 1 s ahead: lines are read on the host's clock.
    List<LogEntry> shifted = Logcat.parse(text, 1700000000500L, "", 1000);
    eq("shifted count", 3, shifted.size());
    eq("shifted millis", 1700000000500L, shifted.get(0).getUnixMillis());
  }

  static void metrics() {
    String modern = "** MEMINFO in pid 1234 [com.example.fake] **\n"
        + "                   Pss  Private\n"
        + "        TOTAL    30469    20000\n"
        + " App Summary\n"
        + "           Java Heap:     5628                          19324\n"
        + "         Native Heap:     4000                           8000\n"
        + "           TOTAL PSS:    30469            TOTAL RSS:    97904\n";
    String pkg = "com.example.fake";
    eq("heap", (5628 + 4000) * 1024L, DeviceMetrics.heapBytes(modern, pkg));
    eq("total", 30469 * 1024L, DeviceMetrics.totalBytes(modern, pkg));
    String old = "   Native Heap     1000\n   Dalvik Heap     2000\n        TOTAL     5000\n";
    eq("old heap", 3000 * 1024L, DeviceMetrics.heapBytes(old, pkg));
    eq("old total", 5000 * 1024L, DeviceMetrics.totalBytes(old, pkg));
    eq("no meminfo", 0, DeviceMetrics.totalBytes("No process found for: x", pkg));

    // A block per process: heap and total both cover the main process and :remote.
    String two = fixture("meminfo_two_processes.txt");
    eq("two processes: blocks", 2, DeviceMetrics.appBlocks(two, pkg).size());
    eq("two processes: heap", (5628 + 4000 + 1200 + 2100) * 1024L,
        DeviceMetrics.heapBytes(two, pkg));
    eq("two processes: total", (30469 + 9800) * 1024L, DeviceMetrics.totalBytes(two, pkg));
    // A block of a process that is not the app's (a --package listing) is left out.
    String shared = two.replace("[com.example.fake:remote]", "[com.google.android.gms]");
    eq("other process: heap", (5628 + 4000) * 1024L, DeviceMetrics.heapBytes(shared, pkg));
    eq("other process: total", 30469 * 1024L, DeviceMetrics.totalBytes(shared, pkg));
    eq("other package only", 0, DeviceMetrics.totalBytes(shared, "com.example"));

    String cpu = "Load: 1.0 / 1.0 / 1.0\n"
        + "  12% 1234/com.example.fake: 8% user + 4% kernel\n"
        + "  1.5% 1240/com.example.fake:remote: 1% user\n"
        + "  40% 99/com.example.fakeother: 40% user\n";
    eq("cpu", 13.5, DeviceMetrics.cpuPercent(cpu, pkg));
    // "+": started within the sample window; "-": ended within it. Both ran in it.
    eq("cpu started mid-sample", 12.5,
        DeviceMetrics.cpuPercent(fixture("cpuinfo_started_mid_sample.txt"), pkg));
  }

  static void deviceClock() {
    long before = 1_700_000_000_000L;
    long after = before + 40;  // the reading took 40 ms; the host's middle is +20
    Object[][] cases = {
      // output of date +%s.%N, device minus host (null: not a time)
      {"1700003600.020000000\n", 3_600_000L},
      {"1699996400.020123456\n", -3_600_000L},
      {"1700000000.030000000\n", 0L},  // within the reading's window: no measurable skew
      {"1700000005.020\n", 5_000L},
      {"1700000005\n", 5_480L},  // whole seconds (old toolbox date): the middle of the second
      {"1700000005.N\n", 5_480L},
      {"1700000000\n", 0L},
      {"date: unknown option -- %\n", null},
      {"", null},
    };
    for (Object[] c : cases) {
      eq("clock offset of " + c[0], c[1], DeviceClock.offset((String) c[0], before, after));
    }
  }

  /** Two hierarchy calls at once: the second dump waits until the first has been read. */
  static void dumpsTakeTurns() {
    AtomicInteger dumping = new AtomicInteger();
    AtomicBoolean overlapped = new AtomicBoolean();
    String xml = "<hierarchy><node bounds=\"[0,0][1,1]\"/></hierarchy>";
    Adb device = new Adb("unused") {
      @Override
      Result exec(long timeoutMillis, List<String> argv, String[] args) {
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

  /** The answer of one call: its reply, or the description of its error status. */
  static final class Answer<T> implements StreamObserver<T> {
    T reply;
    String error;

    @Override public void onNext(T value) { reply = value; }
    @Override public void onError(Throwable e) {
      error = e instanceof io.grpc.StatusRuntimeException
          ? ((io.grpc.StatusRuntimeException) e).getStatus().getDescription() : String.valueOf(e);
    }
    @Override public void onCompleted() {}
  }

  static Adb.Result ok(String stdout) {
    return new Adb.Result(0, stdout.getBytes(StandardCharsets.UTF_8), "");
  }

  /**
   * A device that answers the sidecar's commands from the fixtures and records every argument
   * vector. devices: what `adb devices` prints.
   */
  static final class ScriptedAdb extends Adb {
    final List<List<String>> calls = Collections.synchronizedList(new ArrayList<>());
    final String devices;
    volatile long clockAheadMillis;
    volatile long deviceNow; // the device's time at the last `date`
    volatile String logcat = "";

    ScriptedAdb(String devices) {
      super("adb");
      this.devices = devices;
    }

    @Override
    Result exec(long timeoutMillis, List<String> argv, String[] args) {
      calls.add(new ArrayList<>(argv));
      String cmd = String.join(" ", args);
      if (cmd.equals("devices")) return ok(devices);
      if (cmd.startsWith("shell cmd package resolve-activity")) {
        return ok("priority=0 preferredOrder=0\ncom.example.fake/.MainActivity\n");
      }
      if (cmd.startsWith("shell date")) {
        deviceNow = System.currentTimeMillis() + clockAheadMillis;
        return ok(String.format("%d.%03d000000\n", deviceNow / 1000, deviceNow % 1000));
      }
      if (cmd.startsWith("shell uiautomator dump")) return ok("UI hierchary dumped to: x\n");
      if (cmd.startsWith("exec-out cat")) {
        return ok("<hierarchy><node text=\"Open\" bounds=\"[0,0][10,10]\"/></hierarchy>");
      }
      if (cmd.startsWith("shell dumpsys meminfo")) return ok(fixture("meminfo_two_processes.txt"));
      if (cmd.startsWith("shell dumpsys cpuinfo")) {
        return ok(fixture("cpuinfo_started_mid_sample.txt"));
      }
      if (cmd.startsWith("logcat")) return ok(logcat);
      if (cmd.equals("shell input keyevent KEYCODE_VOLUME_UP")) {
        return new Result(1, new byte[0], "adb: device unauthorized.\n"
            + "This adb server's $ADB_VENDOR_KEYS is not set\n"
            + "Try 'adb kill-server' if that seems wrong.\n");
      }
      return ok("");
    }
  }

  /** With a device chosen, each command the sidecar runs says -s SERIAL. */
  static void everyCommandNamesTheDevice() {
    ScriptedAdb device = new ScriptedAdb(fixture("devices_two_ready.txt"));
    device.useDevice("R58M12ABCDE");
    AndroidDriver d = new AndroidDriver(device);
    Answer<HealthStatus> health = new Answer<>();
    d.health(Empty.getDefaultInstance(), health);
    eq("chosen device ready", true, health.reply != null && health.reply.getReady());
    d.launch(LaunchRequest.newBuilder().setBundleId("com.example.fake").build(), new Answer<>());
    d.tap(Point.newBuilder().setX(1).setY(2).build(), new Answer<>());
    d.tapSelector(Selector.newBuilder().setValue("text:Open").build(), new Answer<>());
    d.inputText(Text.newBuilder().setValue("a b").build(), new Answer<>());
    d.swipe(SwipeRequest.newBuilder().setFrom(Point.newBuilder().setX(1))
        .setTo(Point.newBuilder().setX(2)).setDurationMillis(10).build(), new Answer<>());
    d.pressKey(PressKeyRequest.newBuilder().setKey("back").build(), new Answer<>());
    d.screenshot(Empty.getDefaultInstance(), new Answer<>());
    d.hierarchy(Empty.getDefaultInstance(), new Answer<>());
    d.recentLogs(RecentLogsRequest.newBuilder().setSinceUnixMillis(5).build(), new Answer<>());
    d.waitForIdle(Duration.newBuilder().setMillis(500).build(), new Answer<>());
    Answer<MetricsResponse> metrics = new Answer<>();
    d.metrics(MetricsRequest.newBuilder().setBundleId("com.example.fake").build(), metrics);
    d.terminate(Empty.getDefaultInstance(), new Answer<>());
    eq("metrics", "12.5 " + (5628 + 4000 + 1200 + 2100) * 1024L + " " + (30469 + 9800) * 1024L,
        metrics.reply == null ? metrics.error : metrics.reply.getCpuPercent() + " "
            + metrics.reply.getHeapBytes() + " " + metrics.reply.getTotalMemoryBytes());
    int named = 0;
    synchronized (device.calls) {
      for (List<String> argv : device.calls) {
        if (argv.size() > 2 && argv.get(1).equals("-s") && argv.get(2).equals("R58M12ABCDE")) {
          named++;
        } else {
          failures.add("adb call without -s R58M12ABCDE: " + argv);
        }
      }
    }
    eq("calls made", true, named >= 14);

    // adb's own complaint reaches the caller, naming the command as run.
    Answer<dev.marrowtide.sidecar.driverpb.Empty> key = new Answer<>();
    d.pressKey(PressKeyRequest.newBuilder().setKey("KEYCODE_VOLUME_UP").build(), key);
    eq("adb's stderr in the error", "adb -s R58M12ABCDE shell input keyevent KEYCODE_VOLUME_UP:"
        + " exit status 1: adb: device unauthorized.; This adb server's $ADB_VENDOR_KEYS is not"
        + " set; Try 'adb kill-server' if that seems wrong.", key.error);

    // A key with no Android form is refused with its reason, not sent.
    Answer<dev.marrowtide.sidecar.driverpb.Empty> select = new Answer<>();
    d.pressKey(PressKeyRequest.newBuilder().setKey("selectAll").build(), select);
    eq("selectAll refused", "key \"selectAll\" has no Android key event (web only)",
        select.error);
  }

  /**
   * Health: a device the host named is ready only in the "device" state; without one named, the
   * first ready device is chosen and named from then on.
   */
  static void healthPicksOrChecksTheDevice() {
    String listing = fixture("devices_mixed.txt");
    Object[][] cases = {
      // chosen serial (null: none), ready, serial used afterwards
      {"192.168.1.23:5555", true, "192.168.1.23:5555"},
      {"R58M12ABCDE", false, "R58M12ABCDE"},
      {"emulator-5556", false, "emulator-5556"},
      {"gone", false, "gone"},
      {null, true, "192.168.1.23:5555"},
    };
    for (Object[] c : cases) {
      ScriptedAdb device = new ScriptedAdb(listing);
      if (c[0] != null) device.useDevice((String) c[0]);
      Answer<HealthStatus> health = new Answer<>();
      new AndroidDriver(device).health(Empty.getDefaultInstance(), health);
      eq("health ready with " + c[0], c[1], health.reply != null && health.reply.getReady());
      eq("device used with " + c[0], c[2], device.device());
    }
    eq("state", "unauthorized", AndroidDriver.deviceState(listing, "R58M12ABCDE"));
    eq("state of none", null, AndroidDriver.deviceState(listing, "*"));
  }

  /**
   * A device whose clock is an hour off the host's: the host asks for lines since a time on its
   * own clock and gets exactly the lines logged after it, with times on its clock.
   */
  static void logsOnASkewedClock() {
    for (long ahead : new long[] {3_600_000L, -3_600_000L, 0L}) {
      ScriptedAdb device = new ScriptedAdb(fixture("devices_two_ready.txt"));
      device.useDevice("emulator-5554");
      device.clockAheadMillis = ahead;
      AndroidDriver d = new AndroidDriver(device);
      d.launch(LaunchRequest.newBuilder().setBundleId("com.example.fake").build(), new Answer<>());
      long hostNow = System.currentTimeMillis();
      long dev = device.deviceNow;
      device.logcat = String.format("%d.%03d  10  10 E Old: logged before the step%n"
          + "%d.%03d  10  10 E New: logged after it%n", (dev - 5000) / 1000, (dev - 5000) % 1000,
          (dev + 100) / 1000, (dev + 100) % 1000);
      Answer<LogEntries> logs = new Answer<>();
      d.recentLogs(RecentLogsRequest.newBuilder().setSinceUnixMillis(hostNow - 2000)
          .setLevelAtLeast("E").build(), logs);
      String what = "clock ahead " + ahead + ": ";
      if (logs.reply == null) {
        failures.add(what + logs.error);
        continue;
      }
      eq(what + "lines", "[New]", logs.reply.getEntriesList().stream().map(LogEntry::getTag)
          .collect(java.util.stream.Collectors.toList()));
      if (logs.reply.getEntriesCount() == 1) {
        long t = logs.reply.getEntries(0).getUnixMillis();
        eq(what + "time on the host's clock", true, Math.abs(t - (hostNow + 100)) < 1000);
      }
      List<String> logcat = device.calls.stream().filter(a -> a.contains("logcat")).findFirst()
          .orElse(List.of());
      long since = (long) (Double.parseDouble(logcat.get(logcat.size() - 1)) * 1000);
      eq(what + "-t on the device's clock", true,
          Math.abs(since - (hostNow - 2000 + ahead)) < 1000);
    }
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
    eq("escape", "KEYCODE_ESCAPE", Keys.keyEvent("escape"));
    eq("delete is forward delete", "KEYCODE_FORWARD_DEL", Keys.keyEvent("delete"));
    eq("selectAll refused", "key \"selectAll\" has no Android key event (web only)",
        Keys.refusal("selectAll"));
    eq("back not refused", null, Keys.refusal("back"));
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
