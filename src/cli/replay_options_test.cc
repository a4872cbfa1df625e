/*
 * Passes argument lists to ParseReplayArgs and ParseShrinkArgs and checks the parsed options, the
 * defaults and the exact wording of errors. Each parser returns either options or an error, and
 * also takes a stream, which stays empty on a plain success and receives the usage listing for -h.
 * Refused inputs sit in tables of arguments and expected message, so a new rule is one new row.
 */
#include "cli/replay_options.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace marrowtide::cli {
namespace {

using Args = std::vector<std::string>;
using namespace std::chrono_literals;

TEST(ParseReplayArgs, ARunDirectoryBeforeOrAfterTheFlags) {
  // The rows differ in where the directory stands and in how flags are spelled: one dash or two,
  // the value as the next argument or after "=". Both must give the same options, so they share
  // the checks.
  for (const Args& args : {Args{"runs/x", "--times", "3", "--output=o"},
                           Args{"--times=3", "-output", "o", "runs/x"}}) {
    std::ostringstream err;
    auto opts = ParseReplayArgs(args, err);
    ASSERT_TRUE(opts) << opts.error().message();
    EXPECT_EQ(opts->run_dir, "runs/x");
    EXPECT_EQ(opts->times, 3);
    EXPECT_EQ(opts->output, "o");
    EXPECT_EQ(opts->actions, "");
    EXPECT_EQ(opts->spec_memory_mib, 1024);
    EXPECT_EQ(err.str(), "");
  }
}

TEST(ParseReplayArgs, AnActionFileWithItsTarget) {
  std::ostringstream err;
  auto opts = ParseReplayArgs(Args{"--actions", "repro.json", "--spec", "s.ts", "--bundle-id", "file:///a.html",
                                   "--platform", "web"},
                              err);
  ASSERT_TRUE(opts) << opts.error().message();
  EXPECT_EQ(opts->actions, "repro.json");
  EXPECT_EQ(opts->spec, "s.ts");
  EXPECT_EQ(opts->bundle_id, "file:///a.html");
  EXPECT_EQ(opts->platform, "web");
  EXPECT_EQ(opts->times, 1);
  EXPECT_EQ(opts->output, "");
  // Only the three flags that belong together are given, so the platform falls back to android.
  auto android = ParseReplayArgs(Args{"--actions=a", "--spec=s", "--bundle-id=b"}, err);
  ASSERT_TRUE(android);
  EXPECT_EQ(android->platform, "android");
}

TEST(ParseReplayArgs, Errors) {
  // Messages are compared whole, so rewording one in the parser means changing its row. The rows
  // also fix finer points: platform names are case-sensitive ("Web" is refused), and errors from
  // flag parsing name the flag with one dash however it was typed.
  const std::pair<Args, const char*> cases[] = {
      {{}, "replay needs a run directory or --actions FILE"},
      {{"runs/x", "--actions", "a.json"}, "replay takes a run directory or --actions FILE, not both"},
      {{"runs/x", "runs/y"}, "replay takes one run directory (got [runs/x runs/y])"},
      {{"runs/x", "--times", "0"}, "--times must be at least 1 (got 0)"},
      {{"runs/x", "--spec", "s.ts"}, "--spec and --bundle-id go with --actions: a run directory names its own"},
      {{"--actions", "a.json", "--bundle-id", "b"}, "--spec is required with --actions"},
      {{"--actions", "a.json", "--spec", "s"}, "--bundle-id is required with --actions"},
      {{"--actions=a", "--spec=s", "--bundle-id=b", "--platform=Web"}, "unsupported platform: \"Web\" (android, web)"},
      {{"runs/x", "--times", "x"}, "invalid value \"x\" for flag -times: parse error"},
      {{"runs/x", "--spec-memory-limit", "-1"},
       "--spec-memory-limit must be between 0 (no limit) and 1073741824 MiB (got -1)"},
      {{"--frobnicate"}, "flag provided but not defined: -frobnicate"},
  };
  for (const auto& [args, want] : cases) {
    std::ostringstream err;
    auto opts = ParseReplayArgs(args, err);
    // A case that parses has no error to read, so this ends the test, while a wrong message below
    // lets the remaining rows run.
    ASSERT_FALSE(opts) << ::testing::PrintToString(args);
    EXPECT_EQ(opts.error().message(), want) << ::testing::PrintToString(args);
  }
}

TEST(ParseShrinkArgs, FlagsAndDefaults) {
  std::ostringstream err;
  // A limit of 0 is accepted and kept as 0, which stands for no limit; it is not replaced by the
  // default of 1024.
  auto opts = ParseShrinkArgs(Args{"runs/x", "--property", "p", "--times=2", "--budget", "90s", "--workers", "4",
                                   "--spec-memory-limit", "0"},
                              err);
  ASSERT_TRUE(opts) << opts.error().message();
  EXPECT_EQ(opts->run_dir, "runs/x");
  EXPECT_EQ(opts->property, "p");
  EXPECT_EQ(opts->times, 2);
  EXPECT_EQ(opts->budget, 90s);
  EXPECT_EQ(opts->workers, 4);
  EXPECT_EQ(opts->spec_memory_mib, 0);
  // The same stream serves both parses, so the check at the end covers the two of them.
  auto plain = ParseShrinkArgs(Args{"runs/x"}, err);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->property, "");
  EXPECT_EQ(plain->times, 1);
  EXPECT_EQ(plain->budget, 10min);
  EXPECT_EQ(plain->workers, 1);
  EXPECT_EQ(plain->spec_memory_mib, 1024);
  EXPECT_EQ(err.str(), "");
}

TEST(ParseShrinkArgs, Errors) {
  // In the second row "2" is taken as the value of --workers, not as the run directory. A budget
  // of "0" parses without a unit and is then refused as not positive, while "10" without a unit
  // does not parse at all. 1073741825 is one past the largest limit.
  const std::pair<Args, const char*> cases[] = {
      {{}, "shrink needs a run directory"},
      {{"--workers", "2"}, "shrink needs a run directory"},
      {{"runs/x", "--workers", "0"}, "--workers must be at least 1 (got 0)"},
      {{"runs/x", "--times", "-1"}, "--times must be at least 1 (got -1)"},
      {{"runs/x", "--budget", "0"}, "--budget must be positive (got 0s)"},
      {{"runs/x", "--budget", "10"}, "invalid value \"10\" for flag -budget: parse error"},
      {{"runs/x", "extra"}, "shrink takes one run directory (got [runs/x extra])"},
      {{"runs/x", "--spec-memory-limit", "1073741825"},
       "--spec-memory-limit must be between 0 (no limit) and 1073741824 MiB (got 1073741825)"},
  };
  for (const auto& [args, want] : cases) {
    std::ostringstream err;
    auto opts = ParseShrinkArgs(args, err);
    ASSERT_FALSE(opts) << ::testing::PrintToString(args);
    EXPECT_EQ(opts.error().message(), want) << ::testing::PrintToString(args);
  }
}

TEST(ParseShrinkArgs, TheListingNamesEveryFlag) {
  std::ostringstream err;
  // Help comes back as an error, so a caller has to tell it from a real failure; the listing
  // itself goes to the stream.
  auto opts = ParseShrinkArgs(Args{"-h"}, err);
  ASSERT_FALSE(opts);
  EXPECT_EQ(opts.error().message(), "flag: help requested");
  // The flags come in alphabetical order, and the whole text is compared: a new flag, a reworded
  // help line or a changed default must be repeated here.
  EXPECT_EQ(err.str(),
            "Usage of shrink:\n"
            "  -avd string\n"
            "    \tAndroid AVD name to boot if no device is connected\n"
            "  -budget duration\n"
            "    \tstop shrinking after this long and keep the shortest list so far (default 10m0s)\n"
            "  -device string\n"
            "    \tadb serial of the device to use; without it $ANDROID_SERIAL, else the first ready device\n"
            "  -output string\n"
            "    \toutput directory for the shrunk run (default: beside the run)\n"
            "  -property string\n"
            "    \tproperty to shrink for (default: the first one the run violated)\n"
            "  -spec-memory-limit int\n"
            "    \tmemory in MiB the program may hold while the spec's JavaScript runs; past it the run fails (0 = no limit) (default 1024)\n"
            "  -times int\n"
            "    \treplays per candidate; it fails when one of them violates the property (default 1)\n"
            "  -workers int\n"
            "    \tcandidates replayed at once, one browser each (web) (default 1)\n");
}

}  // namespace
}  // namespace marrowtide::cli
