/*
 * Pins down the exact output, error wording and edge cases of the text functions. Some tests walk
 * reference pairs from a JSON file, fetched by section through Vectors; others carry their own
 * tables of inputs and results. Formatters and parsers are also run against each other, so a
 * change to one side alone shows up as a failed round trip. Tests of local time change TZ, which
 * belongs to the whole process, so they hold a ScopedTimeZone while they format and must not run
 * beside other threads that use local time.
 */
#include "base/text.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <simdjson.h>

namespace marrowtide {
namespace {

using std::chrono::nanoseconds;

// Reference pairs kept in testdata/text-forms.json.
simdjson::dom::element Vectors(std::string_view section) {
  // Both statics must outlive the call: the element returned points into memory the parser owns,
  // and another load on this parser would invalidate it. The file is read once, on the first call,
  // from a path relative to the working directory; a failed load throws at the conversion to
  // element.
  static simdjson::dom::parser parser;
  static simdjson::dom::element root = parser.load("testdata/text-forms.json");
  return root[section];
}

std::string FromHex(std::string_view hex) {
  std::string out;
  // Takes two digits per byte, so "c3a9" gives the bytes c3 and a9. Writing the bound as i + 1
  // keeps empty input from wrapping around and drops an odd last digit.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

// Sets TZ for one test and puts the previous value back afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    // tzset then makes the C library take up the new zone.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was not set at all, which the destructor restores with unsetenv; a TZ set to an
  // empty text is a different state and is put back as such.
  std::optional<std::string> old_;
};

TEST(FormatDuration, MatchesReferenceVectors) {
  for (auto c : Vectors("duration_text").get_array()) {
    const int64_t nanos = int64_t(c["nanos"]);
    EXPECT_EQ(FormatDuration(nanoseconds(nanos)), std::string_view(c["text"])) << nanos;
  }
}

TEST(ParseDuration, MatchesReferenceVectors) {
  for (auto c : Vectors("duration_parse").get_array()) {
    const std::string in{std::string_view(c["in"])};
    auto got = ParseDuration(in);
    if (bool(c["ok"])) {
      ASSERT_TRUE(got.has_value()) << in << ": " << got.error().message();
      EXPECT_EQ(got->count(), int64_t(c["nanos"])) << in;
    } else {
      ASSERT_FALSE(got.has_value()) << in;
      EXPECT_EQ(got.error().message(), std::string_view(c["error"])) << in;
    }
  }
}

TEST(ParseDuration, RoundTripsItsOwnText) {
  // The fourth value is -26h3m4.000000005s, a negative with every unit and a tiny fraction. The
  // minimum has a magnitude of 2^63, one more than the maximum, so a parser that builds a positive
  // int64_t and negates it last would fail here.
  for (int64_t n : {int64_t{1}, int64_t{999'999}, int64_t{1'500'000'000}, int64_t{-93784000000005},
                    std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}) {
    auto back = ParseDuration(FormatDuration(nanoseconds(n)));
    ASSERT_TRUE(back.has_value()) << n;
    EXPECT_EQ(back->count(), n);
  }
}

TEST(ParseDuration, ErrorCases) {
  struct Case {
    std::string in, error;
  } cases[] = {
      {".s", R"(time: invalid duration ".s")"},
      {"-", R"(time: invalid duration "-")"},
      {"1.5", R"(time: missing unit in duration "1.5")"},
      {"s", R"(time: invalid duration "s")"},
      {"1h-1m", R"(time: unknown unit "h-" in duration "1h-1m")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
      // Non-ASCII bytes of the input are written as \x escapes.
      {"1\xc3\xa9", R"(time: unknown unit "\xc3\xa9" in duration "1\xc3\xa9")"},
  };
  // A sign counts only at the front, so in "1h-1m" the unit runs on to the next digit and reads
  // "h-". "3000000h" is well formed but comes to 1.08e19 ns, above the int64_t limit of about
  // 9.22e18, and gets the same message as bad syntax.
  for (const auto& c : cases) {
    auto got = ParseDuration(c.in);
    ASSERT_FALSE(got.has_value()) << c.in;
    EXPECT_EQ(got.error().message(), c.error);
  }
}

TEST(Quote, MatchesReferenceVectors) {
  for (auto c : Vectors("quote").get_array()) {
    // The inputs are kept as hex because a JSON text cannot carry bytes that are invalid UTF-8.
    const std::string in = FromHex(std::string_view(c["in_hex"]));
    EXPECT_EQ(Quote(in), std::string_view(c["out"])) << std::string_view(c["in_hex"]);
  }
}

TEST(Quote, EscapesOtherNonPrintables) {
  EXPECT_EQ(Quote("\v\f\b"), R"("\v\f\b")");
  EXPECT_EQ(Quote("\xc2\xad"), R"("\u00ad")");            // soft hyphen (format)
  EXPECT_EQ(Quote("\xee\x80\x80"), R"("\ue000")");        // private use
  EXPECT_EQ(Quote("\xed\xa0\x80"), R"("\xed\xa0\x80")");  // encoded surrogate
  // A decoder that reports bad bytes as U+FFFD must still tell them from a real U+FFFD of three
  // valid bytes, or this one would be escaped.
  EXPECT_EQ(Quote("\xef\xbf\xbd"), "\"\xef\xbf\xbd\"");   // U+FFFD itself is printable
  EXPECT_EQ(Quote("\xf0\x9f"), R"("\xf0\x9f")");          // truncated sequence
}

TEST(EscapeControl, NoLineOrTerminalControlGetsThrough) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"plain text, \"quoted\" and \\ kept", "plain text, \"quoted\" and \\ kept"},
      {"a\nstep index=99 forged", R"(a\nstep index=99 forged)"},
      {"\x1b[2J\r\t", R"(\x1b[2J\r\t)"},
      {std::string_view("nul\0end", 7), R"(nul\x00end)"},
      {"del\x7f", R"(del\x7f)"},
      {"csi\xc2\x9b" "31m", R"(csi\u009b31m)"},          // C1 control, 8-bit CSI
      {"caf\xc3\xa9 \xc2\xa0nbsp", "caf\xc3\xa9 \xc2\xa0nbsp"},  // other UTF-8 stays
      {"cut\xc2", "cut\xc2"},                          // a lone lead byte is not C1
  };
  // The table's nul case gives its length, 7, since a plain literal would end at the zero byte.
  // The CSI literal is split in two because \x would otherwise take the digits 31 as its own.
  for (const auto& c : cases) EXPECT_EQ(EscapeControl(c.in), c.want) << Quote(c.in);
  EXPECT_EQ(EscapeControl("line 1\nline\x1b 2", true), "line 1\nline\\x1b 2");
}

TEST(FormatList, JoinsWithSpacesInBrackets) {
  EXPECT_EQ(FormatList({}), "[]");
  EXPECT_EQ(FormatList({"a"}), "[a]");
  // Items are neither quoted nor escaped, so "b c" looks like two items and an empty one leaves
  // only its space; the text cannot be split back into the list.
  EXPECT_EQ(FormatList({"a", "b c", ""}), "[a b c ]");
}

WallTime FromUnixNanos(int64_t n) { return WallTime(nanoseconds(n)); }

TEST(FormatRFC3339Nano, MatchesReferenceVectorsInUtcAndLocalZones) {
  for (auto c : Vectors("time_text").get_array()) {
    const int64_t nanos = int64_t(c["unix_nanos"]);
    const int64_t offset = int64_t(c["offset_seconds"]);
    const std::string_view want = c["rfc3339nano"];
    if (offset == 0) {
      EXPECT_EQ(FormatRFC3339Nano(FromUnixNanos(nanos)), want);
    }
    // POSIX TZ offsets count west of Greenwich, so +02:00 is "<XYZ>-2:00".
    const int64_t west = -offset;
    // An offset of 19800 (+05:30) gives west = -19800 and "<XYZ>-5:30". The sign is written apart
    // from the absolute values, and seconds are dropped, so reference offsets must be whole
    // minutes.
    const std::string tz = fmt::format("<XYZ>{}{}:{:02d}", west < 0 ? "-" : "+",
                                       std::abs(west) / 3600, std::abs(west) % 3600 / 60);
    ScopedTimeZone zone(tz.c_str());
    EXPECT_EQ(FormatRFC3339Nano(FromUnixNanos(nanos), /*utc=*/false), want) << tz;
  }
}

TEST(FormatRFC3339Nano, InstantsBeforeTheEpoch) {
  // One nanosecond before the epoch belongs to the previous second and day, so the split into days
  // and seconds has to round down; division toward zero would land in 1970.
  EXPECT_EQ(FormatRFC3339Nano(FromUnixNanos(-1)), "1969-12-31T23:59:59.999999999Z");
  EXPECT_EQ(FormatRFC3339Nano(FromUnixNanos(-86'400'000'000'000)), "1969-12-31T00:00:00Z");
  EXPECT_EQ(FormatRFC3339Nano(FromUnixNanos(951'782'400'000'000'000)), "2000-02-29T00:00:00Z");
}

TEST(ParseRFC3339, ReadsBackEveryReferenceForm) {
  for (auto c : Vectors("time_text").get_array()) {
    const std::string in{std::string_view(c["rfc3339nano"])};
    auto got = ParseRFC3339(in);
    ASSERT_TRUE(got.has_value()) << in << ": " << got.error().message();
    EXPECT_EQ(got->time_since_epoch().count(), int64_t(c["unix_nanos"])) << in;
  }
}

// Former bug: instants outside what 64-bit nanoseconds hold (about
// 1677-09-21 to 2262-04-11) overflowed signed arithmetic; the zero time
// 0001-01-01T00:00:00Z read back as a day in 2181. They are held at the
// first or last instant instead.
TEST(ParseRFC3339, InstantsOutsideTheRangeAreHeldAtItsEnds) {
  const WallTime first = WallTime::min(), last = WallTime::max();
  struct Case {
    const char* in;
    WallTime want;
  } cases[] = {
      {"0001-01-01T00:00:00Z", first},
      {"0000-01-01T00:00:00+23:59", first},
      {"1677-09-21T00:12:43.145224191Z", first},
      {"1677-09-21T00:12:43.145224192Z", first},
      {"1677-09-21T00:12:43.145224193Z", first + nanoseconds(1)},
      {"1677-09-21T01:12:43.145224192+01:00", first},
      {"2262-04-11T23:47:16.854775806Z", last - nanoseconds(1)},
      {"2262-04-11T23:47:16.854775807Z", last},
      {"2262-04-11T23:47:16.854775808Z", last},
      {"2262-04-11T23:47:16.854775807-00:01", last},
      {"2262-04-12T00:47:16.854775807+01:00", last},
      {"9999-12-31T23:59:59.999999999-23:59", last},
  };
  // The limit applies to the instant after the offset is taken off, not to the written fields.
  // 2262-04-12T00:47:16.854775807+01:00 looks too late yet is exactly the last instant, while
  // 2262-04-11T23:47:16.854775807-00:01 looks in range and lies a minute past it.
  for (const Case& c : cases) {
    auto got = ParseRFC3339(c.in);
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().message();
    EXPECT_EQ(got->time_since_epoch().count(), c.want.time_since_epoch().count()) << c.in;
  }
}

TEST(FormatRFC3339Nano, FirstAndLastInstantsInAnyZone) {
  EXPECT_EQ(FormatRFC3339Nano(WallTime::min()), "1677-09-21T00:12:43.145224192Z");
  EXPECT_EQ(FormatRFC3339Nano(WallTime::max()), "2262-04-11T23:47:16.854775807Z");
  // Adding 14 hours to the maximum as 64-bit nanoseconds would overflow, so the offset must be
  // applied in a coarser or wider form. The minimum with a western offset is the same case at the
  // other end.
  EXPECT_EQ(FormatRFC3339NanoInZone(WallTime::max(), 14 * 3600),
            "2262-04-12T13:47:16.854775807+14:00");
  EXPECT_EQ(FormatRFC3339NanoInZone(WallTime::min(), -(9 * 3600 + 30 * 60)),
            "1677-09-20T14:42:43.145224192-09:30");
  EXPECT_EQ(FormatRFC3339NanoInZone(FromUnixNanos(0), 0), "1970-01-01T00:00:00Z");
  ScopedTimeZone zone("<XYZ>-14:00");
  EXPECT_EQ(FormatRFC3339Nano(WallTime::max(), /*utc=*/false), "2262-04-12T13:47:16.854775807+14:00");
}

TEST(ParseRFC3339, RejectsMalformedInstants) {
  for (const char* in : {"", "2026-01-02", "2026-01-02T03:04:05", "2026-01-02 03:04:05Z",
                         "2026-13-02T03:04:05Z", "2025-02-29T03:04:05Z", "2026-01-02T24:00:00Z",
                         "2026-01-02T03:04:05.Z", "2026-01-02T03:04:05+0200",
                         "2026-01-02T03:04:05Zjunk"}) {
    auto got = ParseRFC3339(in);
    ASSERT_FALSE(got.has_value()) << in;
    // Only the quoted input and the prefix are fixed; the reason after the colon may be reworded
    // without breaking this test.
    EXPECT_TRUE(got.error().message().starts_with("parsing time " + Quote(in) + ": "))
        << got.error().message();
  }
}

// --- zoned times ---------------------------------------------------------------

TEST(ZonedTime, KeepsTheOffsetItWasWrittenIn) {
  // The fractions here have no trailing zeros, since the formatter trims them: ".50" would come
  // back as ".5" and fail the comparison.
  const char* forms[] = {
      "2024-05-01T12:00:00Z",
      "2024-05-01T14:00:00.5+02:00",
      "2024-05-01T06:30:00.123456789-05:30",
      "1999-12-31T23:59:59.000000001+14:00",
  };
  for (const char* form : forms) {
    auto t = ParseZonedTime(form);
    ASSERT_TRUE(t) << form << ": " << t.error().message();
    EXPECT_EQ(FormatZonedTime(*t), form);
  }
  auto a = ParseZonedTime("2024-05-01T14:00:00+02:00");
  auto b = ParseZonedTime("2024-05-01T12:00:00Z");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->instant, b->instant);
  EXPECT_NE(*a, *b);  // the same instant, written differently
  // The default instant is the 1970 epoch, so it is the zero flag, not the instant, that selects
  // the year 1 text.
  EXPECT_EQ(FormatZonedTime(ZonedTime{}), "0001-01-01T00:00:00Z");
}

TEST(ZonedTime, LocalWritesAsFormatRFC3339NanoInTheHostZone) {
  // A named zone needs the host's time zone database, unlike the POSIX rules used above, which
  // spell out their offset.
  ScopedTimeZone tz("Asia/Kolkata");
  WallTime t{std::chrono::seconds(1714564800) + nanoseconds(250'000'000)};
  EXPECT_EQ(FormatZonedTime(ZonedTime::Local(t)), FormatRFC3339Nano(t, /*utc=*/false));
  EXPECT_EQ(FormatZonedTime(ZonedTime::Local(t)), "2024-05-01T17:30:00.25+05:30");
  EXPECT_EQ(FormatZonedTime(ZonedTime::Utc(t)), "2024-05-01T12:00:00.25Z");
}

TEST(ParseZonedTime, Errors) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"yesterday", R"(parsing time "yesterday": not in RFC 3339 form)"},
      {"2024-05-01T12:00:00+0200", R"(parsing time "2024-05-01T12:00:00+0200": )"},
  };
  for (const auto& c : cases) {
    auto t = ParseZonedTime(c.text);
    ASSERT_FALSE(t) << c.text;
    EXPECT_TRUE(t.error().message().starts_with(c.want)) << t.error().message();
  }
}

// --- small text helpers -------------------------------------------------------

TEST(HexValue, ReadsEitherCaseAndRefusesOtherCharacters) {
  EXPECT_EQ(HexValue("0"), 0);
  EXPECT_EQ(HexValue("d83D"), 0xD83D);
  EXPECT_EQ(HexValue("FFFF"), 0xFFFF);
  // No digits gives 0, not -1, so a caller that needs a certain number of digits must check the
  // length itself.
  EXPECT_EQ(HexValue(""), 0);
  EXPECT_EQ(HexValue("12g4"), -1);
  EXPECT_EQ(HexValue("-1"), -1);
}

TEST(EqualFold, IgnoresOnlyAsciiCase) {
  EXPECT_TRUE(EqualFold("Content-Type", "content-TYPE"));
  EXPECT_TRUE(EqualFold("", ""));
  EXPECT_FALSE(EqualFold("Content-Type", "Content-Typ"));
  EXPECT_FALSE(EqualFold("a", "b"));
  EXPECT_FALSE(EqualFold("\xc3\xa9", "\xc3\x89"));  // é and É: not ASCII
  // These two differ only in bit 0x20, as do the last bytes of é and É above, so a comparison that
  // just masks that bit would wrongly call them equal.
  EXPECT_FALSE(EqualFold("[", "{"));                 // '[' is 'Z' + 1, not a letter
}

TEST(LowerFirst, LowersOnlyALeadingCapital) {
  EXPECT_EQ(LowerFirst("The JSON"), "the JSON");
  EXPECT_EQ(LowerFirst("already"), "already");
  EXPECT_EQ(LowerFirst(""), "");
  EXPECT_EQ(LowerFirst("[x"), "[x");
}

TEST(ReplaceInvalidUtf8, OneReplacementPerInvalidByte) {
  EXPECT_EQ(ReplaceInvalidUtf8("plain \u00e9 \U0001F600"), "plain \u00e9 \U0001F600");
  // The literal is split because b is a hex digit and would be read as part of \xff.
  EXPECT_EQ(ReplaceInvalidUtf8("a\xff"
                               "b"),
            "a\uFFFDb");
  EXPECT_EQ(ReplaceInvalidUtf8("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");  // encoded surrogate
  EXPECT_EQ(ReplaceInvalidUtf8("\xc0\xaf"), "\uFFFD\uFFFD");            // overlong
  EXPECT_EQ(ReplaceInvalidUtf8("\xf0\x9f\x98"), "\uFFFD\uFFFD\uFFFD");  // cut short
}

TEST(ReplaceLoneSurrogates, RepairsOnlyUnpairedEscapes) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      // Untouched.
      {R"({"a":"plain"})", R"({"a":"plain"})"},
      {R"("\ud83d\ude00")", R"("\ud83d\ude00")"},  // a proper pair
      {R"("\u00e9\n\"")", R"("\u00e9\n\"")"},
      {R"("\\ud83d")", R"("\\ud83d")"},  // an escaped backslash, then text
      // Repaired.
      {R"("ab\ud83d")", R"("ab\ufffd")"},                      // high surrogate at the end
      {R"("\ud83dx")", R"("\ufffdx")"},                        // high surrogate, no low one
      {R"("\ude00")", R"("\ufffd")"},                          // low surrogate alone
      {R"("\uD83D\uD83D\uDE00")", R"("\ufffd\uD83D\uDE00")"},  // two highs, one pair
      {R"("\\\ud83d")", R"("\\\ufffd")"},                      // escaped backslash, then a lone one
      // Truncated escapes are left for the parser to refuse.
      {R"("\ud8)", R"("\ud8)"},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    ReplaceLoneSurrogates(s);
    EXPECT_EQ(s, c.want) << c.in;
  }
}

}  // namespace
}  // namespace marrowtide
