package dev.marrowtide.sidecar;

import dev.marrowtide.sidecar.driverpb.LogEntry;
import java.util.ArrayList;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/** Lines of `adb logcat -v epoch`, filtered by time and minimum level. */
final class Logcat {
  // "1700000000.123  1234  1234 E Tag     : message"
  private static final Pattern LINE = Pattern.compile(
      "^\\s*(\\d+)\\.(\\d{1,9})\\s+\\d+\\s+\\d+\\s+([VDIWEF])\\s+(.*?)\\s*: ?(.*)$");
  private static final String LEVELS = "VDIWEF";

  private Logcat() {}

  /** Rank of a level letter (V=0 .. F=5); -1 for anything else. */
  static int rank(String level) {
    return level.length() == 1 ? LEVELS.indexOf(level.charAt(0)) : -1;
  }

  /** The lines at or after sinceMillis whose level is at least minLevel ("" = all), in order. */
  static List<LogEntry> parse(String text, long sinceMillis, String minLevel) {
    return parse(text, sinceMillis, minLevel, 0);
  }

  /**
   * As above for a device whose clock is deviceOffsetMillis ahead of the host's: each line's
   * time is moved onto the host's clock before it is compared with sinceMillis (a host time)
   * and returned.
   */
  static List<LogEntry> parse(String text, long sinceMillis, String minLevel,
      long deviceOffsetMillis) {
    int min = minLevel.isEmpty() ? 0 : rank(minLevel);
    List<LogEntry> out = new ArrayList<>();
    if (min < 0) return out; // an unknown level letter matches nothing
    for (String line : text.split("\n")) {
      Matcher m = LINE.matcher(line.stripTrailing());
      if (!m.matches()) continue; // headers such as "--------- beginning of main"
      String frac = (m.group(2) + "000").substring(0, 3);
      long millis = Long.parseLong(m.group(1)) * 1000 + Long.parseLong(frac) - deviceOffsetMillis;
      String level = m.group(3);
      if (millis < sinceMillis || rank(level) < min) continue;
      out.add(LogEntry.newBuilder().setUnixMillis(millis).setLevel(level)
          .setTag(m.group(4)).setMessage(m.group(5)).build());
    }
    return out;
  }
}
