/*
 * Tests how the test and inspect command lines become options, which messages a bad one returns
 * and what reaches the error stream. The words are passed as a vector, with a string stream
 * standing in for the error output. Three outcomes are kept apart: a parse problem is both
 * returned and written with the usage listing, a validation failure is only returned, and a URL
 * hint is written although parsing succeeds. Some cases go on through RunSettings to see the
 * values a run would get.
 */
#include "cli/options.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace marrowtide::cli {
namespace {

using Args = std::vector<std::string>;

// Mixes the accepted spellings: one dash or two, and a value after an equals sign or as the next
// word. The word extra ends flag parsing, so --spec=ignored behind it is not read as a flag and
// spec stays s.ts.
TEST(ParseTestArgs, FillsEveryOption) {
  std::ostringstream err;
  auto opts = ParseTestArgs(Args{"--spec", "s.ts", "-bundle-id=https://app.test/", "--platform",
                                 "web", "-avd", "Pixel", "--device", "emulator-5556",
                                 "--duration=2h45m", "-seed", "0x10",
                                 "--output", "/tmp/r", "extra", "--spec=ignored"},
                            err);
  // The streamed part is evaluated only when the assertion fails, so error() is not called on a
  // result that holds a value.
  ASSERT_TRUE(opts.has_value()) << opts.error().message();
  EXPECT_EQ(opts->spec, "s.ts");
  EXPECT_EQ(opts->bundle_id, "https://app.test/");
  EXPECT_EQ(opts->platform, "web");
  EXPECT_EQ(opts->avd, "Pixel");
  EXPECT_EQ(opts->device, "emulator-5556");
  // 2h45m is 2 * 60 + 45 = 165 minutes.
  EXPECT_EQ(opts->duration, std::chrono::minutes(165));
  // The 0x prefix selects base 16, so 0x10 reads as 16.
  EXPECT_EQ(opts->seed, 16);
  EXPECT_EQ(opts->output, "/tmp/r");
  EXPECT_EQ(err.str(), "");
}

// Parses twice: first with nothing but the required flags to see the defaults, then with these
// flags changed.
TEST(ParseTestArgs, TheFlagsThatShapeHowARunEnds) {
  std::ostringstream err;
  auto plain = ParseTestArgs(Args{"--spec=s", "--bundle-id=b"}, err);
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->fail_on_violation);
  EXPECT_FALSE(plain->stop_on_violation);
  EXPECT_EQ(plain->max_steps, 0);
  EXPECT_EQ(plain->progress, "lines");
  EXPECT_EQ(plain->junit, "");
  // No flag was given, so this is the default set in RegisterSpecMemoryFlag, not the 0 the struct
  // starts with.
  EXPECT_EQ(plain->spec_memory_mib, 1024);
  auto all = ParseTestArgs(Args{"--spec=s", "--bundle-id=b", "--fail-on-violation", "-stop-on-violation",
                                "--max-steps", "200", "--progress=bar", "--junit", "out/j.xml",
                                "--spec-memory-limit", "256"},
                           err);
  ASSERT_TRUE(all.has_value()) << all.error().message();
  EXPECT_TRUE(all->fail_on_violation);
  EXPECT_TRUE(all->stop_on_violation);
  EXPECT_EQ(all->max_steps, 200);
  EXPECT_EQ(all->progress, "bar");
  EXPECT_EQ(all->junit, "out/j.xml");
  EXPECT_EQ(all->spec_memory_mib, 256);
  EXPECT_EQ(RunSettings(*all).spec_memory_mib, 256);
  EXPECT_EQ(err.str(), "");
}

TEST(ParseTestArgs, DefaultsAndWhatPassesValidation) {
  std::ostringstream err;
  // Several lists sit at the edge of what is accepted: ios, which the help does not name; one
  // nanosecond, the smallest positive duration; and 2562047h, the largest whole number of hours
  // that fits in signed 64-bit nanoseconds (the limit is about 2562047.79 hours).
  for (const Args& args : {Args{"--spec=s", "--bundle-id=b"},
                           Args{"--spec=s", "--bundle-id=b", "--platform=ios"},
                           Args{"--spec=s", "--bundle-id=b", "--duration=1ns"},
                           Args{"--spec=s", "--bundle-id=b", "--duration=2562047h"},
                           // Web pages are http, https or file URLs, in any case.
                           Args{"--spec=s", "--bundle-id=http://localhost:3000/", "--platform=web"},
                           Args{"--spec=s", "--bundle-id=HTTPS://example.test", "--platform=web"},
                           Args{"--spec=s", "--bundle-id=file:///tmp/a.html", "--platform=web"},
                           // Other platforms take application ids, not URLs.
                           Args{"--spec=s", "--bundle-id=ftp://x", "--platform=android"}}) {
    auto opts = ParseTestArgs(args, err);
    ASSERT_TRUE(opts.has_value()) << ::testing::PrintToString(args) << opts.error().message();
    EXPECT_EQ(opts->avd, "");
    EXPECT_EQ(opts->device, "");
    EXPECT_EQ(opts->seed, 0);
    EXPECT_EQ(opts->output, "./runs");
  }
  auto plain = ParseTestArgs(Args{"--spec=s", "--bundle-id=b"}, err);
  EXPECT_EQ(plain->platform, "android");
  EXPECT_EQ(plain->duration, std::chrono::minutes(5));
  // One stream is shared by all the parses above, so a hint or usage text from any of them would
  // show here.
  EXPECT_EQ(err.str(), "");
}

TEST(ParseTestArgs, AUrlForAnotherPlatformGetsAHint) {
  struct Case {
    Args args;
    std::string hint;
  };
  const std::string web = "; web apps run with --platform web";
  for (const Case& c : std::vector<Case>{
           {{"--spec=s", "--bundle-id=http://localhost:3000/"},
            "hint: --bundle-id \"http://localhost:3000/\" is a URL" + web +
                " (this run uses --platform android)\n"},
           {{"--spec=s", "--bundle-id=FILE:///tmp/a.html", "--platform=ios"},
            "hint: --bundle-id \"FILE:///tmp/a.html\" is a URL" + web +
                " (this run uses --platform ios)\n"},
           {{"--spec=s", "--bundle-id=https://a.test", "--platform=web"}, ""},
           {{"--spec=s", "--bundle-id=com.example.app"}, ""},
           {{"--spec=s", "--bundle-id=ftp://x"}, ""},
       }) {
    std::ostringstream err;
    auto opts = ParseTestArgs(c.args, err);
    ASSERT_TRUE(opts.has_value()) << ::testing::PrintToString(c.args);
    // The third argument, where a case has one, is --platform=NAME. The prefix is 11 characters
    // long, so substr(11) of --platform=ios gives ios. The hint must not turn the platform into
    // web.
    EXPECT_EQ(opts->platform, c.args.size() > 2 ? c.args[2].substr(11) : "android");
    // The whole stream is compared, so a case with an empty hint also proves that nothing was
    // printed.
    EXPECT_EQ(err.str(), c.hint) << ::testing::PrintToString(c.args);
  }
}

TEST(ParseTestArgs, ValidationErrorsPrintNoListing) {
  // The empty list lacks both required flags and yields the --spec message, since that check comes
  // first. The two memory limits sit just outside the range: 1073741824 is 2^30, so 1073741825 is
  // one too many.
  struct Case {
    Args args;
    std::string error;
  } cases[] = {
      {{"--bundle-id=b"}, "--spec is required"},
      {{}, "--spec is required"},
      {{"--spec=s"}, "--bundle-id is required"},
      {{"--spec=s", "--bundle-id="}, "--bundle-id is required"},
      {{"--spec=s", "--bundle-id=b", "--platform=Android"},
       "unsupported platform: \"Android\" (android, web)"},
      {{"--spec=s", "--bundle-id=b", "--platform="}, "unsupported platform: \"\" (android, web)"},
      {{"--spec=s", "--bundle-id=b", "--platform", "we\"b\n"},
       "unsupported platform: \"we\\\"b\\n\" (android, web)"},
      // Former bug: these were found only once the browser had started
      // (and, for the duration, the run directory had been written).
      {{"--spec=s", "--bundle-id=b", "--duration=0s"}, "--duration must be positive (got 0s)"},
      {{"--spec=s", "--bundle-id=b", "--duration=-1s"}, "--duration must be positive (got -1s)"},
      {{"--spec=s", "--bundle-id=ftp://x", "--platform=web"},
       "--bundle-id must be an http, https or file URL for --platform web (got \"ftp://x\")"},
      {{"--spec=s", "--bundle-id=javascript:alert(1)", "--platform=web"},
       "--bundle-id must be an http, https or file URL for --platform web "
       "(got \"javascript:alert(1)\")"},
      {{"--spec=s", "--bundle-id=localhost:3000", "--platform=web"},
       "--bundle-id must be an http, https or file URL for --platform web (got \"localhost:3000\")"},
      {{"--spec=s", "--bundle-id=index.html", "--platform=web"},
       "--bundle-id must be an http, https or file URL for --platform web (got \"index.html\")"},
      {{"--spec=s", "--bundle-id=http:", "--platform=web"},
       "--bundle-id must be an http, https or file URL for --platform web (got \"http:\")"},
      {{"--spec=s", "--bundle-id=b", "--max-steps=-1"}, "--max-steps must not be negative: -1"},
      {{"--spec=s", "--bundle-id=b", "--spec-memory-limit=-1"},
       "--spec-memory-limit must be between 0 (no limit) and 1073741824 MiB (got -1)"},
      {{"--spec=s", "--bundle-id=b", "--spec-memory-limit=1073741825"},
       "--spec-memory-limit must be between 0 (no limit) and 1073741824 MiB (got 1073741825)"},
      {{"--spec=s", "--bundle-id=b", "--progress=dots"}, "unsupported progress: \"dots\" (lines, bar)"},
      {{"--spec=s", "--bundle-id=http://a.test/", "--platform=web", "--allow-origin=a.test"},
       "--allow-origin: origin \"a.test\": want http(s)://HOST[:PORT]"},
      {{"--spec=s", "--bundle-id=http://a.test/", "--platform=web",
        "--allow-origin=https://b.test", "--allow-origin=https://b.test/login"},
       "--allow-origin: origin \"https://b.test/login\": want http(s)://HOST[:PORT]"},
      {{"--spec=s", "--serve=site", "--bundle-id=http://127.0.0.1:3000/"},
       "with --serve, --bundle-id names a page inside \"site\" (such as app/index.html), not a "
       "URL (got \"http://127.0.0.1:3000/\")"},
      {{"--spec=s", "--serve=site", "--platform=ios"},
       "--serve makes a web run: use --platform web"},
  };
  for (const auto& c : cases) {
    std::ostringstream err;
    auto opts = ParseTestArgs(c.args, err);
    ASSERT_FALSE(opts.has_value()) << c.error;
    EXPECT_EQ(opts.error().message(), c.error);
    // The stream must stay empty: the usage listing belongs to parse problems, and the caller gets
    // a validation failure through the result alone.
    EXPECT_EQ(err.str(), "");
  }
}

// --serve makes the run a web run of a page of the folder; --bundle-id is
// then that page, the index when left out.
TEST(ParseTestArgs, ServeTakesAPagePathAndMakesAWebRun) {
  struct Case {
    Args args;
    std::string url;
  };
  // No server runs here, so the addresses carry port 0. The first case leaves --platform at its
  // android default and must still end up as web; the second drops the page's leading slash and
  // keeps its query.
  for (const Case& c : std::vector<Case>{
           {{"--spec=s", "--serve=site"}, "http://127.0.0.1:0/"},
           {{"--spec=s", "--serve=site", "--platform=web", "--bundle-id=/app/index.html?x=1"},
            "http://127.0.0.1:0/app/index.html?x=1"},
       }) {
    std::ostringstream err;
    auto opts = ParseTestArgs(c.args, err);
    ASSERT_TRUE(opts.has_value()) << opts.error().message();
    testrun::Settings s = RunSettings(*opts);
    EXPECT_EQ(s.platform, "web");
    EXPECT_EQ(s.bundle_id, c.url);
    EXPECT_EQ(err.str(), "");
  }
  std::ostringstream err;
  auto opts = ParseTestArgs(Args{"--spec=s", "--bundle-id=http://a.test/", "--platform=web",
                                 "--allow-origin", "https://b.test", "--allow-origin=HTTP://C.test:80"},
                            err);
  ASSERT_TRUE(opts.has_value()) << opts.error().message();
  EXPECT_EQ(RunSettings(*opts).allow_origins,
            (std::vector<std::string>{"https://b.test", "HTTP://C.test:80"}));
}

TEST(ParseTestArgs, ParseProblemsComeBeforeValidation) {
  std::ostringstream err;
  // 90 has no unit, so it does not read as a duration. --spec is missing too, but parsing fails
  // before that check is reached.
  auto opts = ParseTestArgs(Args{"--duration", "90"}, err);
  ASSERT_FALSE(opts.has_value());
  EXPECT_EQ(opts.error().message(), "invalid value \"90\" for flag -duration: parse error");
  EXPECT_TRUE(err.str().starts_with(
      "invalid value \"90\" for flag -duration: parse error\nUsage of test:\n"));
}

TEST(ParseInspectArgs, FlagsAndOnePositional) {
  std::ostringstream err;
  auto none = ParseInspectArgs(Args{}, err);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->directory, "");
  EXPECT_EQ(none->port, 0);
  EXPECT_FALSE(none->no_open);
  EXPECT_FALSE(none->dev);

  // The directory has to stand last, as parsing ends at the first positional word;
  // ParseInspectArgs does not take a leading one off first.
  auto full = ParseInspectArgs(Args{"-port", "8080", "-no-open", "--dev", "runs/R"}, err);
  ASSERT_TRUE(full.has_value()) << full.error().message();
  EXPECT_EQ(full->port, 8080);
  EXPECT_TRUE(full->no_open);
  EXPECT_TRUE(full->dev);
  EXPECT_EQ(full->directory, "runs/R");
  EXPECT_EQ(err.str(), "");
}

TEST(ParseInspectArgs, Errors) {
  const std::string kTooMany =
      "inspect takes at most one positional argument (run or runs directory)";
  struct Case {
    Args args;
    std::string error;
    // Says whether the usage text must be in the stream: true for trouble met while parsing, a
    // request for help included, and false for too many positional words, which are counted after
    // parsing has succeeded.
    bool listing;
  } cases[] = {
      {{"a", "b"}, kTooMany, false},
      // Flags after the positional argument are positional too.
      {{"a", "-port", "1"}, kTooMany, false},
      {{"-h"}, "flag: help requested", true},
      {{"-port", "x"}, "invalid value \"x\" for flag -port: parse error", true},
  };
  for (const auto& c : cases) {
    std::ostringstream err;
    auto opts = ParseInspectArgs(c.args, err);
    ASSERT_FALSE(opts.has_value()) << c.error;
    EXPECT_EQ(opts.error().message(), c.error);
    EXPECT_EQ(err.str().find("Usage of inspect:\n") != std::string::npos, c.listing) << c.error;
  }
}

}  // namespace
}  // namespace marrowtide::cli
