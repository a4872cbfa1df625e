package dev.marrowtide.sidecar;

import dev.marrowtide.sidecar.driverpb.DriverGrpc;
import dev.marrowtide.sidecar.driverpb.Duration;
import dev.marrowtide.sidecar.driverpb.Empty;
import dev.marrowtide.sidecar.driverpb.HealthStatus;
import dev.marrowtide.sidecar.driverpb.HierarchyJSON;
import dev.marrowtide.sidecar.driverpb.Image;
import dev.marrowtide.sidecar.driverpb.LaunchRequest;
import dev.marrowtide.sidecar.driverpb.LogEntries;
import dev.marrowtide.sidecar.driverpb.MetricsRequest;
import dev.marrowtide.sidecar.driverpb.MetricsResponse;
import dev.marrowtide.sidecar.driverpb.Point;
import dev.marrowtide.sidecar.driverpb.PressKeyRequest;
import dev.marrowtide.sidecar.driverpb.RecentLogsRequest;
import dev.marrowtide.sidecar.driverpb.Selector;
import dev.marrowtide.sidecar.driverpb.SwipeRequest;
import dev.marrowtide.sidecar.driverpb.Text;
import com.google.protobuf.ByteString;
import io.grpc.Context;
import io.grpc.Deadline;
import io.grpc.Status;
import io.grpc.stub.StreamObserver;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;

/**
 * The Driver service for Android, carried out with adb: am start / monkey and force-stop, input
 * tap/swipe/text/keyevent, screencap, uiautomator dump, logcat and dumpsys. Each adb run ends by
 * the call's deadline (or after 30 s when the host sent none). A failed adb run becomes the call's
 * error status with adb's own message.
 *
 * <p>Thread-safe: the host makes up to four read calls at once; the only shared state is the
 * launched package, which is volatile.
 */
final class AndroidDriver extends DriverGrpc.DriverImplBase {
  private static final long DEFAULT_LIMIT_MS = 30_000;
  private static final String DUMP_PATH = "/sdcard/marrowtide-window-dump.xml";
  private static final long IDLE_PAUSE_MS = 150;

  private final Adb adb;
  private final DeviceClock clock;
  private volatile String launchedPackage = "";

  AndroidDriver(Adb adb) {
    this.adb = adb;
    this.clock = new DeviceClock(adb);
  }

  /** One call's work; may fail with an adb error or a status. */
  private interface Work<T> {
    T run(long limitMillis) throws Exception;
  }

  private static <T> void serve(StreamObserver<T> out, Work<T> work) {
    try {
      T reply = work.run(limitMillis());
      out.onNext(reply);
      out.onCompleted();
    } catch (io.grpc.StatusRuntimeException e) {
      out.onError(e);
    } catch (Adb.AdbException e) {
      out.onError(Status.UNAVAILABLE.withDescription(e.getMessage()).asRuntimeException());
    } catch (IllegalArgumentException e) {
      out.onError(Status.INTERNAL.withDescription(e.getMessage()).asRuntimeException());
    } catch (Exception e) {
      out.onError(Status.UNKNOWN.withDescription(String.valueOf(e)).asRuntimeException());
    }
  }

  /** What is left of the call's deadline, or the default limit. */
  private static long limitMillis() {
    Deadline d = Context.current().getDeadline();
    if (d == null) return DEFAULT_LIMIT_MS;
    return Math.max(1, d.timeRemaining(TimeUnit.MILLISECONDS));
  }

  private static final Empty EMPTY = Empty.getDefaultInstance();
  /** The launch extra that carries the run's agent token to the app. */
  static final String TOKEN_EXTRA = "marrowtide.agent_token";

  @Override
  public void launch(LaunchRequest req, StreamObserver<Empty> out) {
    serve(out, limit -> {
      String pkg = req.getBundleId();
      if (pkg.isEmpty()) {
        throw Status.INVALID_ARGUMENT.withDescription("launch: bundle id is empty")
            .asRuntimeException();
      }
      if (req.getClearState()) adb.shell(limit, "pm", "clear", pkg);
      String activity = launcherActivity(pkg, limit);
      String token = req.getAgentToken();
      if (activity != null && !token.isEmpty()) {
        // The app's SDK says this token in its HELLO; the host accepts no
        // other peer. (Hex digits: safe through the device's shell.)
        if (!token.matches("[0-9a-f]+")) {
          throw Status.INVALID_ARGUMENT.withDescription("launch: agent token is not hex")
              .asRuntimeException();
        }
        adb.shell(limit, "am", "start", "-W", "--es", TOKEN_EXTRA, token, "-n", activity);
      } else if (activity != null) {
        adb.shell(limit, "am", "start", "-W", "-n", activity);
      } else {
        adb.shell(limit, "monkey", "-p", pkg, "-c", "android.intent.category.LAUNCHER", "1");
      }
      launchedPackage = pkg;
      // The clock is read at the start of the run, before the first log request.
      clock.offsetMillis(limit);
      return EMPTY;
    });
  }

  /** "pkg/.MainActivity" from the package manager, or null when it cannot tell. */
  private String launcherActivity(String pkg, long limit) {
    try {
      String text = adb.shell(limit, "cmd", "package", "resolve-activity", "--brief",
          "-c", "android.intent.category.LAUNCHER", pkg).text().strip();
      String last = text.substring(text.lastIndexOf('\n') + 1).strip();
      return last.startsWith(pkg + "/") ? last : null;
    } catch (Adb.AdbException e) {
      return null;
    }
  }

  @Override
  public void terminate(Empty req, StreamObserver<Empty> out) {
    serve(out, limit -> {
      String pkg = launchedPackage;
      if (!pkg.isEmpty()) adb.shell(limit, "am", "force-stop", pkg);
      return EMPTY;
    });
  }

  @Override
  public void tap(Point req, StreamObserver<Empty> out) {
    serve(out, limit -> {
      adb.shell(limit, "input", "tap", Integer.toString(req.getX()), Integer.toString(req.getY()));
      return EMPTY;
    });
  }

  @Override
  public void tapSelector(Selector req, StreamObserver<Empty> out) {
    serve(out, limit -> {
      Hierarchy.UiElement e = dump(limit).find(req.getValue());
      if (e == null || e.bounds == null) {
        throw Status.NOT_FOUND.withDescription("selector \"" + req.getValue()
            + "\" did not return any nodes").asRuntimeException();
      }
      long[] c = e.center();
      adb.shell(limit, "input", "tap", Long.toString(c[0]), Long.toString(c[1]));
      return EMPTY;
    });
  }

  @Override
  public void inputText(Text req, StreamObserver<Empty> out) {
    serve(out, limit -> {
      if (!req.getValue().isEmpty()) {
        long start = System.nanoTime();
        for (String piece : inputTextArgs(req.getValue())) {
          adb.shell(left(limit, start), "input", "text", piece);
        }
      }
      return EMPTY;
    });
  }

  /**
   * The arguments of the `input text` runs that type text, in order. `input text` reads "%s" as
   * a space (a real space would split the text into words), and has no escape for a literal
   * "%s"; so spaces become "%s", and the text is cut between every "%" and an "s" after it, each
   * piece typed by a run of its own.
   */
  static List<String> inputTextArgs(String text) {
    List<String> pieces = new ArrayList<>();
    int from = 0;
    for (int i = 0; i + 1 < text.length(); i++) {
      if (text.charAt(i) == '%' && text.charAt(i + 1) == 's') {
        pieces.add(text.substring(from, i + 1).replace(" ", "%s"));
        from = i + 1;
      }
    }
    pieces.add(text.substring(from).replace(" ", "%s"));
    return pieces;
  }

  @Override
  public void swipe(SwipeRequest req, StreamObserver<Empty> out) {
    serve(out, limit -> {
      adb.shell(limit, "input", "swipe",
          Integer.toString(req.getFrom().getX()), Integer.toString(req.getFrom().getY()),
          Integer.toString(req.getTo().getX()), Integer.toString(req.getTo().getY()),
          Long.toString(Math.max(1, req.getDurationMillis())));
      return EMPTY;
    });
  }

  @Override
  public void pressKey(PressKeyRequest req, StreamObserver<Empty> out) {
    serve(out, limit -> {
      String refused = Keys.refusal(req.getKey());
      if (refused != null) {
        throw Status.INVALID_ARGUMENT.withDescription(refused).asRuntimeException();
      }
      adb.shell(limit, "input", "keyevent", Keys.keyEvent(req.getKey()));
      return EMPTY;
    });
  }

  @Override
  public void screenshot(Empty req, StreamObserver<Image> out) {
    serve(out, limit -> {
      byte[] png = adb.run(limit, "exec-out", "screencap", "-p").stdout;
      Image.Builder b = Image.newBuilder().setPng(ByteString.copyFrom(png));
      int[] size = pngSize(png);
      if (size != null) b.setWidth(size[0]).setHeight(size[1]);
      return b.build();
    });
  }

  /** Width and height from a PNG's IHDR chunk, or null when it is not a PNG. */
  static int[] pngSize(byte[] png) {
    if (png.length < 24 || (png[0] & 0xff) != 0x89 || png[1] != 'P' || png[2] != 'N'
        || png[3] != 'G') {
      return null;
    }
    return new int[] {be32(png, 16), be32(png, 20)};
  }

  private static int be32(byte[] b, int at) {
    return ((b[at] & 0xff) << 24) | ((b[at + 1] & 0xff) << 16) | ((b[at + 2] & 0xff) << 8)
        | (b[at + 3] & 0xff);
  }

  @Override
  public void hierarchy(Empty req, StreamObserver<HierarchyJSON> out) {
    serve(out, limit -> HierarchyJSON.newBuilder().setJson(dump(limit).json).build());
  }

  /**
   * One dump of the screen. Dumps take turns: they all go through one file on the device, and a
   * WaitForIdle that the host has given up on can still be dumping when the next step's
   * Hierarchy starts, which would then read a file that the other dump is rewriting.
   */
  private Hierarchy dump(long limit) throws Adb.AdbException {
    long start = System.nanoTime();
    String xml;
    synchronized (dumpTurn) {
      String said = adb.shell(left(limit, start), "uiautomator", "dump", DUMP_PATH).text();
      // A failed dump can still exit 0 ("ERROR: could not get idle state."), and
      // the file would then hold the previous screen.
      if (!said.contains("dumped to")) {
        throw new Adb.AdbException("uiautomator dump: " + said.strip());
      }
      xml = adb.run(left(limit, start), "exec-out", "cat", DUMP_PATH).text();
    }
    return Hierarchy.fromUiAutomatorXml(xml);
  }

  private final Object dumpTurn = new Object();

  /** What is left of limitMillis since start (System.nanoTime), at least 1 ms. */
  private static long left(long limitMillis, long start) {
    return Math.max(1, limitMillis - (System.nanoTime() - start) / 1_000_000);
  }

  @Override
  public void recentLogs(RecentLogsRequest req, StreamObserver<LogEntries> out) {
    serve(out, limit -> {
      long start = System.nanoTime();
      long offset = clock.offsetMillis(limit);
      String text;
      long since = req.getSinceUnixMillis();
      long deviceSince = since + offset; // the host's time on the device's clock
      if (since > 0 && deviceSince > 0) {
        text = adb.run(left(limit, start), "logcat", "-d", "-v", "epoch", "-t",
            String.format("%d.%03d", deviceSince / 1000, deviceSince % 1000)).text();
      } else {
        text = adb.run(left(limit, start), "logcat", "-d", "-v", "epoch").text();
      }
      return LogEntries.newBuilder()
          .addAllEntries(Logcat.parse(text, since, req.getLevelAtLeast(), offset)).build();
    });
  }

  @Override
  public void waitForIdle(Duration req, StreamObserver<Empty> out) {
    serve(out, limit -> {
      long budget = Math.min(limit, Math.max(1, req.getMillis()));
      long deadline = System.nanoTime() + budget * 1_000_000;
      String previous = null;
      while (true) {
        long left = (deadline - System.nanoTime()) / 1_000_000;
        if (left <= 0) break;
        // The host has gone on (its deadline passed, or it cancelled): dump no more.
        if (Context.current().isCancelled()) throw Status.CANCELLED.asRuntimeException();
        String now;
        try {
          now = dump(left).json;
        } catch (Adb.AdbException | IllegalArgumentException e) {
          now = null; // mid-transition dumps may fail; try again while time is left
        }
        if (now != null && now.equals(previous)) return EMPTY;
        previous = now;
        Thread.sleep(Math.min(IDLE_PAUSE_MS, Math.max(0, (deadline - System.nanoTime()) / 1_000_000)));
      }
      throw Status.DEADLINE_EXCEEDED.withDescription("screen did not settle within "
          + req.getMillis() + "ms").asRuntimeException();
    });
  }

  @Override
  public void health(Empty req, StreamObserver<HealthStatus> out) {
    boolean ready;
    try {
      String devices = adb.run(Math.min(limitMillis(), 5000), "devices").text();
      String chosen = adb.device();
      if (chosen != null) {
        ready = "device".equals(deviceState(devices, chosen));
      } else {
        // Started without a device named: the first ready one, from now on
        // named in every command.
        String serial = firstDevice(devices);
        ready = serial != null;
        if (ready) adb.useDevice(serial);
      }
    } catch (Adb.AdbException e) {
      ready = false;
    }
    out.onNext(HealthStatus.newBuilder().setReady(ready).setVersion(Main.VERSION)
        .setPlatform("android").build());
    out.onCompleted();
  }

  /**
   * The first serial that `adb devices` lists in the "device" state, or null. Lines of adb's own
   * ("* daemon started successfully") name no device.
   */
  static String firstDevice(String devices) {
    for (String line : devices.split("\n")) {
      String t = line.strip();
      String[] f = t.split("\\s+");
      if (t.startsWith("List of devices") || t.startsWith("*") || f.length < 2) continue;
      if (f[1].equals("device")) return f[0];
    }
    return null;
  }

  /** The state that `adb devices` lists for serial ("device", "offline", ...), or null. */
  static String deviceState(String devices, String serial) {
    for (String line : devices.split("\n")) {
      String t = line.strip();
      String[] f = t.split("\\s+");
      if (t.startsWith("List of devices") || t.startsWith("*") || f.length < 2) continue;
      if (f[0].equals(serial)) return f[1];
    }
    return null;
  }

  @Override
  public void metrics(MetricsRequest req, StreamObserver<MetricsResponse> out) {
    serve(out, limit -> {
      String pkg = req.getBundleId();
      String mem = adb.shell(limit, "dumpsys", "meminfo", pkg).text();
      String cpu = adb.shell(limit, "dumpsys", "cpuinfo").text();
      return MetricsResponse.newBuilder()
          .setCpuPercent(DeviceMetrics.cpuPercent(cpu, pkg))
          .setHeapBytes(DeviceMetrics.heapBytes(mem, pkg))
          .setTotalMemoryBytes(DeviceMetrics.totalBytes(mem, pkg))
          .build();
    });
  }
}
