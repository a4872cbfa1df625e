package dev.marrowtide.sidecar;

import java.util.regex.Matcher;
import java.util.regex.Pattern;

/** Memory and processor use of one app from `dumpsys meminfo PKG` and `dumpsys cpuinfo`. */
final class DeviceMetrics {
  private static final Pattern SUMMARY_HEAP =
      Pattern.compile("^\\s*(Java|Native) Heap:\\s+(\\d+)", Pattern.MULTILINE);
  private static final Pattern TOTAL_PSS =
      Pattern.compile("TOTAL(?: PSS)?:?\\s+(\\d+)", Pattern.MULTILINE);
  private static final Pattern TABLE_HEAP =
      Pattern.compile("^\\s*(Native|Dalvik) Heap\\s+(\\d+)", Pattern.MULTILINE);

  private DeviceMetrics() {}

  /** Heap bytes (Java + native) from meminfo; 0 when not found. */
  static long heapBytes(String meminfo) {
    long kb = sum(SUMMARY_HEAP, meminfo);
    if (kb == 0) kb = sum(TABLE_HEAP, meminfo);
    return kb * 1024;
  }

  /** Total PSS in bytes from meminfo; 0 when not found. */
  static long totalBytes(String meminfo) {
    Matcher m = TOTAL_PSS.matcher(meminfo);
    return m.find() ? Long.parseLong(m.group(1)) * 1024 : 0;
  }

  /** The percentages of cpuinfo lines naming the package's processes ("12% 345/pkg: ..."). */
  static double cpuPercent(String cpuinfo, String pkg) {
    Pattern p = Pattern.compile(
        "^\\s*([\\d.]+)% \\d+/" + Pattern.quote(pkg) + "(?::[\\w.]+)?:", Pattern.MULTILINE);
    Matcher m = p.matcher(cpuinfo);
    double total = 0;
    while (m.find()) total += Double.parseDouble(m.group(1));
    return total;
  }

  private static long sum(Pattern p, String text) {
    Matcher m = p.matcher(text);
    long total = 0;
    while (m.find()) total += Long.parseLong(m.group(2));
    return total;
  }
}
