package dev.marrowtide.sidecar;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;

/**
 * Runs adb (found on PATH; the host puts the SDK's platform-tools there) with an argument vector,
 * never through a host shell, each run bounded by a time limit after which adb is killed.
 *
 * <p>Arguments that adb hands to the device's shell ({@code adb shell ...}) are joined there by
 * adb and read by the device's sh; {@link #quote} makes each one a single literal word so that
 * text from a spec can never become shell syntax on the device.
 *
 * <p>Thread-safe: every call starts its own process.
 */
class Adb {
  /** The output of one finished adb run. */
  static final class Result {
    final int exitCode;
    final byte[] stdout;
    final String stderr;

    Result(int exitCode, byte[] stdout, String stderr) {
      this.exitCode = exitCode;
      this.stdout = stdout;
      this.stderr = stderr;
    }

    String text() {
      return new String(stdout, StandardCharsets.UTF_8);
    }
  }

  /** adb failed to start, exited non-zero, or ran past its limit. */
  static final class AdbException extends Exception {
    AdbException(String message) {
      super(message);
    }
  }

  private final String adb;
  // The device every command goes to (adb -s SERIAL) once chosen; null
  // until then. The host names it in ANDROID_SERIAL; without one, Health
  // picks the first ready device.
  private volatile String serial;

  Adb() {
    this("adb");
  }

  Adb(String adb) {
    this.adb = adb;
  }

  /** Sends every later command to this device (adb -s SERIAL). */
  void useDevice(String serial) {
    this.serial = serial;
  }

  String device() {
    return serial;
  }

  /**
   * Runs adb with args; fails on a non-zero exit, with adb's own complaint (its standard error,
   * or else the first line of its output) in the message.
   */
  Result run(long timeoutMillis, String... args) throws AdbException {
    Result r = runAllowingFailure(timeoutMillis, args);
    if (r.exitCode != 0) {
      String err = oneLine(r.stderr);
      if (err.isEmpty()) err = firstLine(r.text());
      throw new AdbException(commandLine(args) + ": exit status " + r.exitCode
          + (err.isEmpty() ? "" : ": " + err));
    }
    return r;
  }

  /** "adb -s SERIAL args..." as run, for messages. */
  String commandLine(String... args) {
    String s = serial;
    return "adb " + (s == null ? "" : "-s " + s + " ") + String.join(" ", args);
  }

  /** The non-empty lines of text, trimmed and joined by "; " (adb's complaints span lines). */
  static String oneLine(String text) {
    StringBuilder b = new StringBuilder();
    for (String line : text.split("\n")) {
      String t = line.strip();
      if (t.isEmpty()) continue;
      if (b.length() > 0) b.append("; ");
      b.append(t);
    }
    return b.toString();
  }

  /** Runs `adb shell` with each word quoted for the device's shell. */
  Result shell(long timeoutMillis, String... words) throws AdbException {
    List<String> args = new ArrayList<>();
    args.add("shell");
    for (String w : words) args.add(quote(w));
    return run(timeoutMillis, args.toArray(new String[0]));
  }

  /** Runs adb -s SERIAL (once a device is chosen) with args, whatever its exit status. */
  Result runAllowingFailure(long timeoutMillis, String... args) throws AdbException {
    List<String> argv = new ArrayList<>();
    argv.add(adb);
    String s = serial;
    if (s != null) {
      argv.add("-s");
      argv.add(s);
    }
    argv.addAll(Arrays.asList(args));
    return exec(timeoutMillis, argv, args);
  }

  /** Runs the whole argument vector; args (without adb and -s) name it in messages. */
  Result exec(long timeoutMillis, List<String> argv, String[] args) throws AdbException {
    Process p;
    try {
      p = new ProcessBuilder(argv).redirectInput(ProcessBuilder.Redirect.PIPE).start();
    } catch (IOException e) {
      throw new AdbException("start adb: " + e.getMessage());
    }
    try {
      p.getOutputStream().close();
    } catch (IOException ignored) {
      // adb reads no input; a failed close changes nothing.
    }
    Drain out = new Drain(p.getInputStream());
    Drain err = new Drain(p.getErrorStream());
    out.start();
    err.start();
    try {
      if (!p.waitFor(Math.max(1, timeoutMillis), TimeUnit.MILLISECONDS)) {
        p.destroyForcibly();
        p.waitFor(2, TimeUnit.SECONDS);
        throw new AdbException(commandLine(args) + ": no answer within " + timeoutMillis + "ms");
      }
      out.join(2000);
      err.join(2000);
    } catch (InterruptedException e) {
      p.destroyForcibly();
      Thread.currentThread().interrupt();
      throw new AdbException(commandLine(args) + ": interrupted");
    }
    return new Result(p.exitValue(), out.bytes(),
        new String(err.bytes(), StandardCharsets.UTF_8));
  }

  /** One word for the device's sh: single-quoted, with embedded quotes escaped. */
  static String quote(String word) {
    if (!word.isEmpty() && word.matches("[A-Za-z0-9_./:=,@%+-]+")) return word;
    return "'" + word.replace("'", "'\\''") + "'";
  }

  private static String firstLine(String s) {
    s = s.strip();
    int nl = s.indexOf('\n');
    return nl < 0 ? s : s.substring(0, nl);
  }

  /** Reads a stream to its end on a thread of its own, so a full pipe never stalls adb. */
  private static final class Drain extends Thread {
    private final InputStream in;
    private final ByteArrayOutputStream buf = new ByteArrayOutputStream();

    Drain(InputStream in) {
      this.in = in;
      setDaemon(true);
    }

    @Override
    public void run() {
      byte[] chunk = new byte[65536];
      try {
        int n;
        while ((n = in.read(chunk)) > 0) {
          synchronized (buf) {
            buf.write(chunk, 0, n);
          }
        }
      } catch (IOException ignored) {
        // The process went away; what was read so far is the output.
      }
    }

    byte[] bytes() {
      synchronized (buf) {
        return buf.toByteArray();
      }
    }
  }
}
