package dev.marrowtide.sidecar;

import java.util.ArrayList;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * Memory and processor use of one app from `dumpsys meminfo PKG` and `dumpsys cpuinfo`.
 *
 * <p>An app may run several processes (the main one, named like the package, and others named
 * "PKG:suffix"). All three figures cover all of them: cpuinfo's percentages are added up, and
 * so are the heap and the total PSS of every meminfo block whose process belongs to the app.
 */
final class DeviceMetrics {
  // "** MEMINFO in pid 4242 [com.example.app] **" opens each process's block.
  private static final Pattern BLOCK_HEADER =
      Pattern.compile("^\\*\\* MEMINFO in pid \\d+ \\[([^\\]]*)\\] \\*\\*", Pattern.MULTILINE);
  private static final Pattern SUMMARY_HEAP =
      Pattern.compile("^\\s*(Java|Native) Heap:\\s+(\\d+)", Pattern.MULTILINE);
  private static final Pattern TOTAL_PSS =
      Pattern.compile("TOTAL(?: PSS)?:?\\s+(\\d+)", Pattern.MULTILINE);
  private static final Pattern TABLE_HEAP =
      Pattern.compile("^\\s*(Native|Dalvik) Heap\\s+(\\d+)", Pattern.MULTILINE);

  private DeviceMetrics() {}

  /** Heap bytes (Java + native) of the app's processes; 0 when not found. */
  static long heapBytes(String meminfo, String pkg) {
    long kb = 0;
    for (String block : appBlocks(meminfo, pkg)) {
      long blockKb = sum(SUMMARY_HEAP, block);
      if (blockKb == 0) blockKb = sum(TABLE_HEAP, block);
      kb += blockKb;
    }
    return kb * 1024;
  }

  /** Total PSS in bytes of the app's processes; 0 when not found. */
  static long totalBytes(String meminfo, String pkg) {
    long kb = 0;
    for (String block : appBlocks(meminfo, pkg)) {
      // The table's TOTAL row comes first; the summary's TOTAL PSS repeats it.
      Matcher m = TOTAL_PSS.matcher(block);
      if (m.find()) kb += Long.parseLong(m.group(1));
    }
    return kb * 1024;
  }

  /**
   * The meminfo blocks of the app's processes. Output without block headers (older releases
   * print a single process without one) is one block.
   */
  static List<String> appBlocks(String meminfo, String pkg) {
    List<String> blocks = new ArrayList<>();
    Matcher m = BLOCK_HEADER.matcher(meminfo);
    if (!m.find()) {
      blocks.add(meminfo);
      return blocks;
    }
    while (true) {
      String process = m.group(1);
      int from = m.start();
      boolean more = m.find();
      int to = more ? m.start() : meminfo.length();
      if (belongsTo(process, pkg)) blocks.add(meminfo.substring(from, to));
      if (!more) return blocks;
    }
  }

  private static boolean belongsTo(String process, String pkg) {
    return process.equals(pkg) || process.startsWith(pkg + ":");
  }

  /**
   * The percentages of cpuinfo lines naming the app's processes ("12% 345/pkg: ..."). A process
   * that started during the sample window is marked "+" before its figure, one that ended "-";
   * both used the processor within the window and count.
   */
  static double cpuPercent(String cpuinfo, String pkg) {
    Pattern p = Pattern.compile(
        "^\\s*[+-]?([\\d.]+)% \\d+/" + Pattern.quote(pkg) + "(?::[^\\s:]+)?:", Pattern.MULTILINE);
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
