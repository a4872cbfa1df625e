// The program's text forms, one implementation each:
//  - durations in the notation 5m0s, 1m30s, 1.5s, 250ms, 1.5µs, 800ns, 0s;
//  - %q quoting (double quotes, backslash escapes, \x for invalid UTF-8,
//    \u/\U for non-printable runes, printable Unicode kept);
//  - %v of a list of texts: [a b c];
//  - RFC 3339 instants with trimmed nanoseconds.
#pragma once

#include <chrono>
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

// %v of a list of texts: "[a b c]".
std::string FormatList(const std::vector<std::string>& items);

// 2024-05-01T12:00:00.5Z (UTC) or with the local zone's offset
// (2024-05-01T14:00:00.5+02:00); trailing zeros of the fraction trimmed.
std::string FormatRFC3339Nano(WallTime t, bool utc = true);

// Parses RFC 3339 with optional fraction and zone offset.
Result<WallTime> ParseRFC3339(std::string_view s);

}  // namespace marrowtide
