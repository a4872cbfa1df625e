package dev.marrowtide.sidecar;

import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * How far the device's clock is ahead of this machine's, read once per run. Log lines carry the
 * device's time while the host asks for lines "since" a time on its own clock; with the offset
 * the two are compared on one clock, so a skewed device neither loses lines nor repeats them.
 *
 * <p>The reading ({@code adb shell date +%s.%N}) is taken between two readings of this
 * machine's clock; a difference no larger than that window (plus the device's precision) is not
 * a measurable skew and counts as none. Thread-safe.
 */
final class DeviceClock {
  private static final Pattern DATE = Pattern.compile("^(\\d+)(?:\\.(\\d+))?");

  private final Adb adb;
  private Long offsetMillis; // guarded by this; null until read

  DeviceClock(Adb adb) {
    this.adb = adb;
  }

  /**
   * Device time minus host time in milliseconds, read on the first call that succeeds. A failed
   * reading gives 0 for this call and is tried again on the next.
   */
  synchronized long offsetMillis(long limitMillis) {
    if (offsetMillis != null) return offsetMillis;
    long before = System.currentTimeMillis();
    String said;
    try {
      said = adb.shell(limitMillis, "date", "+%s.%N").text();
    } catch (Adb.AdbException e) {
      return 0;
    }
    long after = System.currentTimeMillis();
    Long offset = offset(said, before, after);
    if (offset == null) return 0;
    offsetMillis = offset;
    if (offset != 0) {
      System.err.printf("marrowtide-sidecar: the device's clock is %.3fs %s the host's; log"
          + " times are moved onto the host's clock%n", Math.abs(offset) / 1000.0,
          offset > 0 ? "ahead of" : "behind");
    }
    return offset;
  }

  /**
   * The offset that a `date +%s.%N` output read between the host times before and after gives,
   * or null when the output is not a time. Toolbox's date (before Android 6) knows no %N and
   * prints whole seconds; those count as the middle of their second.
   */
  static Long offset(String dateOutput, long hostBefore, long hostAfter) {
    Matcher m = DATE.matcher(dateOutput.strip());
    if (!m.find()) return null;
    long device;
    long precision;
    try {
      device = Long.parseLong(m.group(1)) * 1000;
      String frac = m.group(2);
      if (frac != null) {
        device += Long.parseLong((frac + "00").substring(0, 3));
        precision = 1;
      } else {
        device += 500;
        precision = 500;
      }
    } catch (NumberFormatException e) {
      return null;
    }
    long host = hostBefore + (hostAfter - hostBefore) / 2;
    long uncertainty = (hostAfter - hostBefore + 1) / 2 + precision;
    long offset = device - host;
    return Math.abs(offset) <= uncertainty ? 0L : offset;
  }
}
