// Text forms. Printability for Quote comes from ICU's general categories
// (letters, marks, numbers, punctuation, symbols and the ASCII space are
// printable), so the quoted form tracks the Unicode tables instead of a
// hand-kept list.
#include "base/text.h"

#include <unicode/uchar.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "base/utf8.h"

namespace marrowtide {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Appends, back to front, the low prec digits of v as a fraction (trailing
// zeros dropped, '.' first unless nothing is left) and returns v without them.
uint64_t FormatFraction(std::string& rev, uint64_t v, int prec) {
  // Turns true at the first nonzero digit from the right, which drops trailing zeros but keeps
  // inner ones. For v = 1500 and prec = 3, two zeros are skipped, "5" and "." are appended, and 1
  // is returned.
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const char digit = static_cast<char>('0' + v % 10);
    print = print || digit != '0';
    if (print) rev.push_back(digit);
    v /= 10;
  }
  if (print) rev.push_back('.');
  return v;
}

// Appends the digits last one first, to match the reversed buffer. The loop runs at least once, so
// zero gives "0".
void FormatInt(std::string& rev, uint64_t v) {
  do {
    rev.push_back(static_cast<char>('0' + v % 10));
    v /= 10;
  } while (v > 0);
}

// The quoting of duration errors: ASCII kept (with " and \ escaped), every
// other byte written as \xHH.
std::string QuoteBytes(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x80 || c < 0x20) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += static_cast<char>(c);
  }
  out += '"';
  return out;
}

}  // namespace

// Makes control characters visible for display. Bytes of other multi-byte characters match none of
// the cases and pass through unchanged, as does a backslash.
std::string EscapeControl(std::string_view s, bool keep_newlines) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    bool c1 = c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
              static_cast<unsigned char>(s[i + 1]) <= 0x9F;
    if (c1) {
      unsigned char low = static_cast<unsigned char>(s[++i]);
      out += "\\u00";
      out += kHex[low >> 4];
      out += kHex[low & 0xF];
    } else if (c == '\n') {
      out += keep_newlines ? "\n" : "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

namespace {

Error InvalidDuration(std::string_view orig) {
  return Error("time: invalid duration " + QuoteBytes(orig));
}

// Returns 0 for an unknown unit, which ParseDuration must test before dividing by the result.
uint64_t UnitNanos(std::string_view unit) {
  if (unit == "ns") return 1;
  // Both the micro sign U+00B5 and the Greek letter mu U+03BC are accepted; they look alike but
  // differ in bytes.
  if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") return 1000;
  if (unit == "ms") return 1000 * 1000;
  if (unit == "s") return 1000 * 1000 * 1000;
  if (unit == "m") return 60ull * 1000 * 1000 * 1000;
  if (unit == "h") return 3600ull * 1000 * 1000 * 1000;
  return 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// 2^63 is the magnitude of the smallest int64_t, one more than the largest. Parsing works on
// magnitudes up to this value and settles the sign at the end.
constexpr uint64_t kSignBit = uint64_t{1} << 63;

// Consumes [0-9]*; false on overflow past 2^63.
bool LeadingInt(std::string_view& s, uint64_t& x) {
  size_t i = 0;
  x = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    // Checked before multiplying, so that x * 10 plus a digit stays within 64 unsigned bits. The
    // second check then refuses anything above 2^63, while 2^63 itself passes because a negative
    // duration may need it.
    if (x > kSignBit / 10) return false;
    x = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (x > kSignBit) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Consumes [0-9]* after a decimal point; digits beyond what fits are
// dropped, which only loses precision below a nanosecond.
void LeadingFraction(std::string_view& s, uint64_t& x, double& scale) {
  size_t i = 0;
  x = 0;
  scale = 1;
  bool overflow = false;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    // Digits past the limit are still consumed, so that the unit comes next in s. Neither x nor
    // scale changes for them, which keeps x / scale the value of the digits kept: "25" gives 25
    // and 100.
    if (overflow) continue;
    if (x > (kSignBit - 1) / 10) {
      overflow = true;
      continue;
    }
    const uint64_t y = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (y > kSignBit) {
      overflow = true;
      continue;
    }
    x = y;
    scale *= 10;
  }
  s.remove_prefix(i);
}

bool IsPrintable(char32_t r) {
  if (r < 0x100) {
    // Latin-1 is decided without ICU. The ASCII space is printable, while 0x7F to 0xA0, which
    // includes the no-break space, and the soft hyphen 0xAD are not.
    return (r >= 0x20 && r <= 0x7E) || (r >= 0xA1 && r != 0xAD);
  }
  switch (u_charType(static_cast<UChar32>(r))) {
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_UNASSIGNED:
      return false;
    default:
      return true;
  }
}

void AppendEscapedRune(std::string& out, char32_t r) {
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < ' ' || r == 0x7F) {
    out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
  } else if (r < 0x10000) {
    out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
  } else {
    out += fmt::format("\\U{:08x}", static_cast<unsigned>(r));
  }
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the end; January and February belong
  // to the year before.
  y -= m <= 2;
  // An era is 400 years, or 146097 days, after which the calendar repeats. The adjustment makes
  // the division round down for negative years, so that yoe stays within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // (153 * n + 2) / 5 gives the days before the nth month after March: 0, 31, 61, 92 and so on.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01. For 1970-01-01 the terms are 4 *
  // 146097 = 584388 and doe = 135080, which add up to 719468 and give day 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
  int64_t year;
  unsigned month, day, hour, minute, second;
};

// The inverse of DaysFromCivil, with the time of day split off first.
Civil CivilFromSeconds(int64_t secs) {
  int64_t days = secs / 86400;
  int64_t rem = secs % 86400;
  // Division truncates toward zero, so instants before 1970 need a step back: -1 becomes day -1
  // with 86399 seconds left, which is 1969-12-31 23:59:59.
  if (rem < 0) rem += 86400, --days;
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365: one per 1460 days, less the century years,
  // with the last term holding the final day of the era in year 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts from March, so 0 to 9 are March to December and 10 and 11 are January and February,
  // which move on to the next calendar year in the line below.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
  return {y, m, d, static_cast<unsigned>(rem / 3600), static_cast<unsigned>(rem % 3600 / 60),
          static_cast<unsigned>(rem % 60)};
}

bool IsLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// The month must be 1 to 12, since it indexes the table; ParseRFC3339 checks it before calling.
// February 2000 has 29 days, February 1900 has 28.
unsigned DaysIn(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// The local zone's offset from UTC, in seconds, at the given instant.
long LocalOffsetSeconds(int64_t unix_secs) {
  // localtime_r need not read the TZ setting by itself, so it is loaded here. An instant that
  // cannot be converted counts as UTC.
  tzset();
  const auto t = static_cast<time_t>(unix_secs);
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return tm.tm_gmtoff;
}

// Reads exactly n digits at s[pos..]; false when any is not a digit.
bool ReadDigits(std::string_view s, size_t pos, size_t n, unsigned& out) {
  // A text that is too short fails here, so callers may pass a position without checking the
  // length. After a failure, out may be unset or hold only part of the number.
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (!IsDigit(s[i])) return false;
    out = out * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return true;
}

}  // namespace

// Below one second a single unit is chosen, so 1500 ns gives "1.5µs"; from one second on, the form
// is hours, minutes and seconds with leading zero units left out.
std::string FormatDuration(Duration d) {
  const int64_t n = d.count();
  // Two's complement negation in unsigned arithmetic also covers INT64_MIN.
  uint64_t u = n < 0 ? ~static_cast<uint64_t>(n) + 1 : static_cast<uint64_t>(n);
  std::string rev;  // built back to front
  rev.push_back('s');
  if (u < 1000ull * 1000 * 1000) {
    int prec;
    // Zero has no unit prefix to choose, so it is returned before the buffer is used.
    if (u == 0) return "0s";
    if (u < 1000) {
      prec = 0;
      rev.push_back('n');
    } else if (u < 1000 * 1000) {
      prec = 3;
      rev += "\xb5\xc2";  // U+00B5 micro sign, reversed
    } else {
      prec = 6;
      rev.push_back('m');
    }
    u = FormatFraction(rev, u, prec);
    FormatInt(rev, u);
  } else {
    // Nine digits take u from nanoseconds to whole seconds; each later division moves to the next
    // larger unit. For 5400 seconds the parts are 0s, then 30m, then 1h, which read in reverse as
    // "1h30m0s".
    u = FormatFraction(rev, u, 9);
    FormatInt(rev, u % 60);
    u /= 60;
    if (u > 0) {
      rev.push_back('m');
      FormatInt(rev, u % 60);
      u /= 60;
      if (u > 0) {
        rev.push_back('h');
        FormatInt(rev, u);
      }
    }
  }
  if (n < 0) rev.push_back('-');
  return std::string(rev.rbegin(), rev.rend());
}

// Adds up number and unit pairs such as "1h30m", in any order, with repeats allowed. One optional
// sign covers the whole text. Errors quote the original text, sign included.
Result<Duration> ParseDuration(std::string_view s) {
  const std::string_view orig = s;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the only number that needs no unit; "+0" and "-0" reach this too, as the sign is
  // already removed.
  if (s == "0") return Duration(0);
  if (s.empty()) return std::unexpected(InvalidDuration(orig));
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return std::unexpected(InvalidDuration(orig));
    uint64_t v = 0, f = 0;
    double scale = 1;
    const size_t before_int = s.size();
    if (!LeadingInt(s, v)) return std::unexpected(InvalidDuration(orig));
    const bool pre = before_int != s.size();
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      const size_t before_frac = s.size();
      LeadingFraction(s, f, scale);
      post = before_frac != s.size();
    }
    // One side of the point is enough, so "1.s" and ".5s" are valid and ".s" is not.
    if (!pre && !post) return std::unexpected(InvalidDuration(orig));
    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !IsDigit(s[i])) ++i;
    // No unit follows: either the text ended or a second point came next, as in "1.2.3s".
    if (i == 0) {
      return MakeError("time: missing unit in duration " + QuoteBytes(orig));
    }
    const std::string_view unit_text = s.substr(0, i);
    s.remove_prefix(i);
    const uint64_t unit = UnitNanos(unit_text);
    if (unit == 0) {
      return MakeError("time: unknown unit " + QuoteBytes(unit_text) + " in duration " +
                       QuoteBytes(orig));
    }
    // Guarantees that v * unit stays within 2^63. For hours, v may be at most 2562047.
    if (v > kSignBit / unit) return std::unexpected(InvalidDuration(orig));
    v *= unit;
    // For "1.5h", v is already 3600000000000; f = 5 and scale = 10 add 5 * 360000000000 and make
    // 5400000000000.
    if (f > 0) {
      // A double keeps fractions of an hour exact to the nanosecond.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kSignBit) return std::unexpected(InvalidDuration(orig));
    }
    total += v;
    if (total > kSignBit) return std::unexpected(InvalidDuration(orig));
  }
  // Negating in unsigned arithmetic lets a total of exactly 2^63 become the smallest duration. The
  // same total without a minus sign does not fit and is refused below.
  if (neg) return Duration(static_cast<int64_t>(~total + 1));
  if (total > kSignBit - 1) return std::unexpected(InvalidDuration(orig));
  return Duration(static_cast<int64_t>(total));
}

// Works one character at a time. Printable ones are copied, and the rest are escaped by code
// point. The loop depends on Decode reporting a size of at least 1, or it would not advance.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    const utf8::Rune r = utf8::Decode(s);
    const std::string_view bytes = s.substr(0, r.size);
    s.remove_prefix(r.size);
    // Checked first, because for an invalid sequence only the raw byte is meaningful. It is
    // written as \xHH, which sets it apart from a genuine U+FFFD in the text.
    if (!r.valid) {
      const auto c = static_cast<unsigned char>(bytes[0]);
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else if (r.value == '"' || r.value == '\\') {
      out += '\\';
      out += bytes;
    } else if (IsPrintable(r.value)) {
      out += bytes;
    } else {
      AppendEscapedRune(out, r.value);
    }
  }
  out += '"';
  return out;
}

// Items are joined by one space and are not quoted, so an item with a space in it looks like two.
// No items give "[]".
std::string FormatList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  out += ']';
  return out;
}

namespace {

// Whole seconds and the nanoseconds past them (0 to 999999999).
std::pair<int64_t, int64_t> SplitSeconds(WallTime t) {
  const int64_t nanos = t.time_since_epoch().count();
  int64_t secs = nanos / 1'000'000'000;
  int64_t frac = nanos % 1'000'000'000;
  // Keeps the fraction positive before 1970: -1 ns becomes second -1 plus 999999999 ns.
  if (frac < 0) frac += 1'000'000'000, --secs;
  return {secs, frac};
}

}  // namespace

std::string FormatRFC3339Nano(WallTime t, bool utc) {
  // The offset is looked up for the instant being written, not for now, so a summer time shows the
  // summer offset even in winter.
  return FormatRFC3339NanoInZone(t, utc ? 0 : LocalOffsetSeconds(SplitSeconds(t).first));
}

// The offset is added in whole seconds, apart from the nanoseconds, so that
// the first and last instants in any zone stay within range.
std::string FormatRFC3339NanoInZone(WallTime t, long offset) {
  const auto [secs, frac] = SplitSeconds(t);
  const Civil c = CivilFromSeconds(secs + offset);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", c.year, c.month,
                                c.day, c.hour, c.minute, c.second);
  if (frac != 0) {
    // Padding to nine digits keeps leading zeros: 5000000 gives "005000000", which is cut to
    // ".005". Since frac is not 0, the trimming stops at a nonzero digit.
    std::string digits = fmt::format("{:09d}", frac);
    while (digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  const long minutes = offset / 60;
  if (offset == 0) {
    out += 'Z';
  } else {
    // The sign is written apart, so the division works on a positive number: -12600 seconds are
    // -210 minutes and print as "-03:30".
    const long abs_minutes = minutes < 0 ? -minutes : minutes;
    out += fmt::format("{}{:02d}:{:02d}", minutes < 0 ? '-' : '+', abs_minutes / 60,
                       abs_minutes % 60);
  }
  return out;
}

Result<WallTime> ParseRFC3339(std::string_view s) {
  auto fail = [&](std::string_view why) {
    return MakeError(fmt::format("parsing time {}: {}", Quote(s), why));
  };
  unsigned year, month, day, hour, minute, second;
  // The length test comes before the first s[...] access. Twenty is the 19 characters up to the
  // seconds plus at least one for the zone.
  if (!ReadDigits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' ||
      !ReadDigits(s, 5, 2, month) || s[7] != '-' || !ReadDigits(s, 8, 2, day) ||
      s[10] != 'T' || !ReadDigits(s, 11, 2, hour) || s[13] != ':' ||
      !ReadDigits(s, 14, 2, minute) || s[16] != ':' || !ReadDigits(s, 17, 2, second)) {
    return fail("not in RFC 3339 form");
  }
  // The month must be checked before the day, because DaysIn uses it as an index.
  if (month < 1 || month > 12) return fail("month out of range");
  if (day < 1 || day > DaysIn(year, month)) return fail("day out of range");
  if (hour > 23) return fail("hour out of range");
  if (minute > 59) return fail("minute out of range");
  if (second > 59) return fail("second out of range");
  size_t pos = 19;
  int64_t frac = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int digits = 0;
    for (; pos < s.size() && IsDigit(s[pos]); ++pos, ++digits) {
      // Digits after the ninth are read but dropped, so the fraction is cut and not rounded.
      if (digits < 9) frac = frac * 10 + (s[pos] - '0');
    }
    if (digits == 0) return fail("missing fraction digits");
    // Scales a short fraction up to nanoseconds: ".5" has one digit and is multiplied by ten eight
    // times, giving 500000000.
    for (; digits < 9; ++digits) frac *= 10;
  }
  int64_t offset = 0;
  const std::string_view zone = s.substr(pos);
  if (zone == "Z") {
    offset = 0;
  } else {
    unsigned zh, zm;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') ||
        !ReadDigits(zone, 1, 2, zh) || zone[3] != ':' || !ReadDigits(zone, 4, 2, zm)) {
      return fail("bad zone offset");
    }
    if (zh > 23 || zm > 59) return fail("zone offset out of range");
    // Seconds east of UTC, subtracted below to reach UTC: 01:00 at +02:00 is 23:00 on the day
    // before.
    offset = static_cast<int64_t>(zh * 3600 + zm * 60) * (zone[0] == '-' ? -1 : 1);
  }
  // Four-digit years keep the seconds far inside 64 bits; their
  // nanoseconds may not fit, and are then held at the nearest end.
  int64_t secs = DaysFromCivil(year, month, day) * 86400 +
                 static_cast<int64_t>(hour * 3600 + minute * 60 + second) - offset;
  // The earliest instant is -9223372037 s plus 145224192 ns, and that many seconds alone overflow
  // as nanoseconds. Moved by one second, it becomes -9223372036 s minus 854775808 ns, which fits
  // at both steps.
  if (secs < 0 && frac > 0) secs += 1, frac -= 1'000'000'000;  // so the product fits at the start
  int64_t nanos;
  if (__builtin_mul_overflow(secs, int64_t{1'000'000'000}, &nanos) ||
      __builtin_add_overflow(nanos, frac, &nanos)) {
    return secs < 0 ? WallTime::min() : WallTime::max();
  }
  return WallTime(std::chrono::nanoseconds(nanos));
}

}  // namespace marrowtide

namespace marrowtide {

namespace {

// The zone offset at the end of an RFC 3339 text, in seconds east of UTC.
Result<int> ParseZoneOffset(std::string_view text) {
  if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) return 0;
  if (text.size() < 6) return Errorf("parsing time {}: missing zone offset", Quote(text));
  std::string_view zone = text.substr(text.size() - 6);
  auto digit = [&](size_t i) { return zone[i] >= '0' && zone[i] <= '9'; };
  if ((zone[0] != '+' && zone[0] != '-') || !digit(1) || !digit(2) || zone[3] != ':' ||
      !digit(4) || !digit(5)) {
    return Errorf("parsing time {}: bad zone offset", Quote(text));
  }
  int hours = (zone[1] - '0') * 10 + (zone[2] - '0');
  int minutes = (zone[4] - '0') * 10 + (zone[5] - '0');
  // "-03:30" gives 3 * 3600 + 30 * 60 = 12600, returned as -12600.
  int seconds = hours * 3600 + minutes * 60;
  return zone[0] == '-' ? -seconds : seconds;
}

}  // namespace

ZonedTime ZonedTime::Utc(WallTime t) { return {.instant = t, .offset_seconds = 0, .zero = false}; }

ZonedTime ZonedTime::Local(WallTime t) {
  // Rounds down, so that an instant before 1970 with a fraction falls in the second that contains
  // it.
  int64_t secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  return {.instant = t, .offset_seconds = static_cast<int>(LocalOffsetSeconds(secs)),
          .zero = false};
}

Result<ZonedTime> ParseZonedTime(std::string_view text) {
  // The zero time, as FormatZonedTime writes it: it lies before the
  // instants a WallTime holds.
  if (text == kZeroTime) return ZonedTime{};
  // The instant alone loses the zone it was written in, so the offset is read from the text a
  // second time and kept beside it.
  auto instant = ParseRFC3339(text);
  if (!instant) return std::unexpected(instant.error());
  auto offset = ParseZoneOffset(text);
  if (!offset) return std::unexpected(offset.error());
  return ZonedTime{.instant = *instant, .offset_seconds = *offset, .zero = false};
}

std::string FormatZonedTime(const ZonedTime& t) {
  // The zero time has its own fixed text; its instant and offset are not looked at.
  if (t.zero) return std::string(kZeroTime);
  return FormatRFC3339NanoInZone(t.instant, t.offset_seconds);
}

// Returns -1 when a character is not a hex digit and 0 for an empty text. The result is an int, so
// pass at most seven digits; ReplaceLoneSurrogates passes four.
int HexValue(std::string_view digits) {
  int v = 0;
  for (char c : digits) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Folds only ASCII letters and compares all other bytes exactly. Folding never changes the length
// here, so differing sizes settle the answer at once.
bool EqualFold(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string LowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

std::string ReplaceInvalidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  while (!s.empty()) {
    utf8::Rune r = utf8::Decode(s);
    if (r.valid) {
      out.append(s.substr(0, r.size));
    } else {
      // The UTF-8 bytes of U+FFFD. One is written for each invalid piece that Decode reports,
      // however many bytes it covers.
      out.append("\xEF\xBF\xBD");
    }
    s.remove_prefix(r.size);
  }
  return out;
}

// Hand-written: no JSON library offers this repair, and it is a single pass
// over the escapes.
void ReplaceLoneSurrogates(std::string& json) {
  if (json.find("\\u") == std::string::npos) return;
  auto escape_at = [&](size_t i) {  // the escape's value when json[i..] is \uXXXX
    // Also covers positions near or past the end, so the lookahead at i + 6 needs no check of its
    // own.
    if (i + 6 > json.size() || json[i] != '\\' || json[i + 1] != 'u') return -1;
    return HexValue(std::string_view(json).substr(i + 2, 4));
  };
  for (size_t i = 0; i + 1 < json.size(); ++i) {
    if (json[i] != '\\') continue;
    if (json[i + 1] != 'u') {
      ++i;  // another escape, \\ included
      continue;
    }
    int v = escape_at(i);
    if (v >= 0xD800 && v <= 0xDBFF) {
      int low = escape_at(i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 11;  // a proper pair
        continue;
      }
    }
    // Reached by a high surrogate without its partner or by a low one on its own. Four digits
    // replace four, so the length and later positions do not change.
    if (v >= 0xD800 && v <= 0xDFFF) json.replace(i + 2, 4, "fffd");
    i += 5;
  }
}

// Gives the longest cut of at most max bytes that does not split a UTF-8 character.
size_t CharBoundaryBefore(std::string_view text, size_t max) {
  if (text.size() <= max) return text.size();
  // text[end] is the first byte that would be dropped. While it is a continuation byte, the cut
  // lies inside a character and moves back: "aé" with max 2 is cut to 1.
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

// Returns whether anything was cut. The ellipsis is added after the cut and takes three bytes in
// UTF-8, so the result may be up to max + 3 bytes long.
bool CutWithEllipsis(std::string& s, size_t max) {
  if (s.size() <= max) return false;
  s.resize(CharBoundaryBefore(s, max));
  s += "…";
  return true;
}

}  // namespace marrowtide
