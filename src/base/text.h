// The program's text forms, one implementation each:
//  - durations in the notation 5m0s, 1m30s, 1.5s, 250ms, 1.5µs, 800ns, 0s;
//  - %q quoting (double quotes, backslash escapes, \x for invalid UTF-8,
//    \u/\U for non-printable runes, printable Unicode kept);
//  - %v of a list of texts: [a b c];
//  - RFC 3339 instants with trimmed nanoseconds, with or without their zone;
//  - small repairs and comparisons of text (hex digits, ASCII case,
//    invalid UTF-8, lone surrogate escapes in JSON text).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace marrowtide {

using WallClock = std::chrono::system_clock;
using WallTime = std::chrono::time_point<WallClock, std::chrono::nanoseconds>;

// 5m0s, 1h0m0s, 1.5s, 250ms, 1.5µs, 800ns, 0s, -1.5s.
std::string FormatDuration(Duration d);

// Parses a signed sequence of decimal numbers with units (ns, us, µs, μs,
// ms, s, m, h), e.g. "300ms", "-1.5h", "2h45m"; "0" needs no unit.
// Errors read like: time: invalid duration "90"  /  time: missing unit in duration "90"
Result<Duration> ParseDuration(std::string_view s);

// %q of a text.
std::string Quote(std::string_view s);

// The text with every control character written as an escape: C0 and DEL
// as \n, \r, \t or \x1b, the C1 range (U+0080 to U+009F) as \u009b.
// Everything else, backslashes and other UTF-8 included, stays. For
// printing text that came from outside (an app, a page, a peer) on a line
// of its own: it can neither end the line nor steer a terminal. With
// keep_newlines, a newline stays (a message of several lines, such as a
// bundler's diagnostics, that still must not steer the terminal).
std::string EscapeControl(std::string_view s, bool keep_newlines = false);

// %v of a list of texts: "[a b c]".
std::string FormatList(const std::vector<std::string>& items);

// 2024-05-01T12:00:00.5Z (UTC) or with the local zone's offset
// (2024-05-01T14:00:00.5+02:00); trailing zeros of the fraction trimmed.
std::string FormatRFC3339Nano(WallTime t, bool utc = true);
// The same in a given zone offset (east of UTC; 0 writes Z).
std::string FormatRFC3339NanoInZone(WallTime t, long offset_seconds);

// Parses RFC 3339 with optional fraction and zone offset. An instant
// before WallTime::min() or after WallTime::max() (the years 1678 to 2261
// fit whole) is held at that end.
Result<WallTime> ParseRFC3339(std::string_view s);

// An instant with the zone offset it is written in, so that a time read
// from a file is written back the same way. A default ZonedTime is the zero
// time of a field a file left out, written as 0001-01-01T00:00:00Z.
inline constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";
struct ZonedTime {
  WallTime instant{};
  int offset_seconds = 0;  // east of UTC
  bool zero = true;

  static ZonedTime Utc(WallTime t);
  // With the host zone's offset at t.
  static ZonedTime Local(WallTime t);
  bool operator==(const ZonedTime&) const = default;
};

// RFC 3339 with an optional fraction of up to nine digits and Z or ±hh:mm.
// Errors: parsing time "<text>": <why>.
Result<ZonedTime> ParseZonedTime(std::string_view text);
// RFC 3339, fraction trimmed, Z for a zero offset.
std::string FormatZonedTime(const ZonedTime& t);

// The value of a run of hex digits (either case), or -1 when one is not.
int HexValue(std::string_view digits);

// ASCII case-insensitive equality (HTTP header names, host names, keys).
bool EqualFold(std::string_view a, std::string_view b);

// The text with its first letter in lower case when it is an ASCII capital
// (library messages read as the tail of ours).
std::string LowerFirst(std::string text);

// The text with every byte that is not part of a valid UTF-8 sequence
// replaced by U+FFFD, one replacement per byte.
std::string ReplaceInvalidUtf8(std::string_view s);

// JSON text may hold unpaired surrogate escapes (a JavaScript string cut in
// the middle of an emoji, written as a lone \uD83D), which simdjson refuses.
// Each lone one becomes \ufffd, as a lenient JSON reader decodes it; proper
// pairs and all other text stay as they are.
void ReplaceLoneSurrogates(std::string& json);

// The length of the longest prefix of text, at most max bytes, that ends on
// a UTF-8 character boundary.
size_t CharBoundaryBefore(std::string_view text, size_t max);
// Cuts s to at most max bytes on a character boundary and marks the cut
// with "…"; false when s already fit.
bool CutWithEllipsis(std::string& s, size_t max);

}  // namespace marrowtide
