/*
 * Drives Run from a word list to its result without running a real command. RunWith puts the
 * program name in front, passes the bodies from FakeCommands and collects the error text and both
 * streams in an Outcome. The real parsers still run, so the tests cover parsing and dispatch
 * together. A fake stores the options it was given, which lets a test check both what a body
 * received and, when the optional is still empty, that it was not reached.
 */
#include "cli/dispatch.h"

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/version.h"

namespace marrowtide::cli {
namespace {

using Args = std::vector<std::string>;

// Commands that record what they were given and print a marker.
struct FakeCommands {
  // An optional that is still empty means the body was not called. Nothing resets these fields, so
  // a test that expects no call needs a fake whose field has not been filled earlier.
  std::optional<TestOptions> test;
  std::optional<InspectOptions> inspect;
  std::optional<ReplayOptions> replay;
  std::optional<ShrinkOptions> shrink;
  std::optional<ReportOptions> report;
  int doctor_calls = 0;
  int doctor_web_calls = 0;
  std::optional<std::vector<std::string>> init;

  // The functions capture this, so the FakeCommands must outlive the Commands it returns, and
  // calls made through them change this object.
  Commands Get() {
    return {
        .test =
            [this](const TestOptions& o, std::ostream& out) {
              test = o;
              out << "test ran\n";
              return Ok();
            },
        .doctor =
            [this](std::ostream& out) {
              ++doctor_calls;
              out << "doctor ran\n";
              // The one fake that fails. Its error tells a call of the plain checks apart from the
              // web ones, which succeed, and shows that a body's error passes through Run.
              return Status(MakeError("doctor failed"));
            },
        .inspect =
            [this](const InspectOptions& o, std::ostream& out, std::ostream&) {
              inspect = o;
              out << "inspect ran\n";
              return Ok();
            },
        .replay =
            [this](const ReplayOptions& o, std::ostream& out) {
              replay = o;
              out << "replay ran\n";
              return Ok();
            },
        .shrink =
            [this](const ShrinkOptions& o, std::ostream& out) {
              shrink = o;
              out << "shrink ran\n";
              return Ok();
            },
        .report =
            [this](const ReportOptions& o, std::ostream& out) {
              report = o;
              out << "report ran\n";
              return Ok();
            },
        .doctor_web =
            [this](std::ostream& out) {
              ++doctor_web_calls;
              out << "web doctor ran\n";
              return Ok();
            },
        .init =
            [this](std::span<const std::string> args, std::ostream& out) {
              // The span only views the caller's words, so they are copied here to remain readable
              // after Run returns.
              init.emplace(args.begin(), args.end());
              out << "init ran\n";
              return Ok();
            },
    };
  }
};

struct Outcome {
  std::string error;  // empty on success
  std::string out, err;
};

// The words are taken by value because the program name is inserted in front of them; an empty
// list therefore reaches Run as one word.
Outcome RunWith(FakeCommands& fakes, Args words) {
  words.insert(words.begin(), "marrowtide");
  std::ostringstream out, err;
  const Status st = Run(words, out, err, fakes.Get());
  // Success becomes an empty error, so one string comparison covers both results in the tests.
  return {st ? "" : st.error().message(), out.str(), err.str()};
}

// The twelve lines of the first release stay byte for byte (390 bytes);
// later commands are lines of their own in the command list.
TEST(Run, UsageTextKeepsItsFirstTwelveLinesAndListsLaterCommands) {
  // A copy, because the later lines are cut out of it until only the first release's text remains.
  std::string text(kUsage);
  const std::string added =
      "  replay   Replay a run or a saved action list from a clean app.\n"
      "  shrink   Shrink a failing run to a minimal list of actions.\n"
      "  report   Write a static report of a run that opens without a server.\n";
  const std::string init_line =
      "  init     Write a spec project (package.json, tsconfig.json, spec.ts) into a directory.\n";
  size_t init_at = text.find(init_line);
  // Must stop the test here: erase with npos as its position would throw.
  ASSERT_NE(init_at, std::string::npos);
  text.erase(init_at, init_line.size());
  size_t at = text.find(added);
  ASSERT_NE(at, std::string::npos);
  // Joins what stands before and after the three added lines, which follow one another in the
  // usage text and so can go in one cut.
  std::string first = text.substr(0, at) + text.substr(at + added.size());
  // Compared before the text itself, so a stray byte also shows up as a plain difference in
  // length.
  EXPECT_EQ(first.size(), 390u);
  EXPECT_EQ(first,
            "marrowtide is a property-based UI fuzzer for mobile apps.\n"
            "\n"
            "Usage:\n"
            "  marrowtide <command> [flags]\n"
            "\n"
            "Commands:\n"
            "  test     Run a spec against an app for a fixed duration.\n"
            "  inspect  Serve a local web UI for browsing runs/.\n"
            "  doctor   Check that the host environment is ready to run marrowtide.\n"
            "  version  Print the marrowtide version.\n"
            "\n"
            "Run \"marrowtide <command> -h\" for command-specific flags.\n");
}

TEST(Run, HelpAndVersion) {
  // Built from Version() so that the test holds for whatever version is compiled in.
  const std::string version = std::string(Version()) + "\n";
  // The first case has no command at all and still gets the usage text. The cases with further
  // words show that whatever follows help or --version is not looked at, not even an undefined
  // flag such as --bogus.
  struct Case {
    Args words;
    std::string out;
  } cases[] = {
      {{}, std::string(kUsage)},
      {{"help"}, std::string(kUsage)},
      {{"help", "test", "--bogus"}, std::string(kUsage)},
      {{"-h"}, std::string(kUsage)},
      {{"--help"}, std::string(kUsage)},
      {{"version"}, version},
      {{"-v"}, version},
      {{"--version", "extra"}, version},
  };
  for (const auto& c : cases) {
    FakeCommands fakes;
    const Outcome got = RunWith(fakes, c.words);
    EXPECT_EQ(got.error, "") << ::testing::PrintToString(c.words);
    EXPECT_EQ(got.out, c.out) << ::testing::PrintToString(c.words);
    // Requested help is output, not a complaint, so the error stream stays empty.
    EXPECT_EQ(got.err, "");
  }
}

TEST(Run, UnknownCommandsAreQuoted) {
  // Near misses are refused: -version has one dash where --version needs two, and -V and Test
  // differ from known words only in case. The last case holds a quote, a backslash and a newline,
  // each of which must come back escaped so that the message stays on one line.
  struct Case {
    std::string word, error;
  } cases[] = {
      {"frobnicate", R"(unknown command: "frobnicate" (try 'marrowtide help'))"},
      {"-version", R"(unknown command: "-version" (try 'marrowtide help'))"},
      {"-V", R"(unknown command: "-V" (try 'marrowtide help'))"},
      {"Test", R"(unknown command: "Test" (try 'marrowtide help'))"},
      {"", R"(unknown command: "" (try 'marrowtide help'))"},
      {"a\"b\\\n", R"(unknown command: "a\"b\\\n" (try 'marrowtide help'))"},
  };
  for (const auto& c : cases) {
    FakeCommands fakes;
    const Outcome got = RunWith(fakes, {c.word});
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "");
  }
}

TEST(Run, TestCommandGetsParsedOptions) {
  FakeCommands fakes;
  // 0x10 checks that the seed is read as hexadecimal, giving 16, and the trailing word "more" that
  // the parser accepts a positional word here.
  const Outcome got =
      RunWith(fakes, {"test", "--spec", "s.ts", "--bundle-id", "b", "--seed", "0x10", "more"});
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.out, "test ran\n");
  // ASSERT rather than EXPECT, since the lines below read through the optional.
  ASSERT_TRUE(fakes.test.has_value());
  EXPECT_EQ(fakes.test->seed, 16);
  EXPECT_EQ(fakes.test->spec, "s.ts");
}

TEST(Run, TestCommandProblemsStopBeforeRunning) {
  // Two kinds of problem are covered. Help and a malformed flag value make the flag set print to
  // err, while a missing or unsupported option is only returned as the error. With both required
  // options absent, --spec is the one named, which fixes the order of those checks.
  struct Case {
    Args words;
    std::string error;
    std::string err_start;  // what the flag set printed, if anything
  } cases[] = {
      {{"test", "-h"}, "flag: help requested", "Usage of test:\n  -allow-origin ORIGIN\n"},
      {{"test", "--duration", "90", "--spec=s", "--bundle-id=b"},
       "invalid value \"90\" for flag -duration: parse error",
       "invalid value \"90\" for flag -duration: parse error\nUsage of test:\n"},
      {{"test", "--bundle-id=b"}, "--spec is required", ""},
      {{"test"}, "--spec is required", ""},
      {{"test", "--spec=s"}, "--bundle-id is required", ""},
      {{"test", "--spec=s", "--bundle-id=b", "--platform=Android"},
       "unsupported platform: \"Android\" (android, web)", ""},
  };
  for (const auto& c : cases) {
    FakeCommands fakes;
    const Outcome got = RunWith(fakes, c.words);
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(got.out, "");
    if (c.err_start.empty()) {
      EXPECT_EQ(got.err, "");
    } else {
      // Only the start is compared, so the rest of the flag listing can grow without changing this
      // test.
      EXPECT_TRUE(got.err.starts_with(c.err_start)) << got.err;
    }
    // The body must not have started, whichever way parsing failed.
    EXPECT_FALSE(fakes.test.has_value());
  }
}

TEST(Run, DoctorIgnoresFurtherWordsAndItsErrorIsReturned) {
  FakeCommands fakes;
  const Outcome got = RunWith(fakes, {"doctor", "--whatever"});
  EXPECT_EQ(fakes.doctor_calls, 1);
  EXPECT_EQ(got.error, "doctor failed");
  // The output written before the failure is kept; the error does not replace it.
  EXPECT_EQ(got.out, "doctor ran\n");
}

// Only --platform web picks the web checks; android and ios keep the
// described ones, and a platform doctor does not know is named.
TEST(Run, DoctorPlatformPicksTheChecks) {
  // The two counts say which body ran. Where both are 0, the platform was refused before either
  // one started: "tv" is not a known name, and a --platform at the end has no value to take.
  struct Case {
    Args words;
    int android, web;
    std::string error;
  } cases[] = {
      {{"doctor"}, 1, 0, "doctor failed"},
      {{"doctor", "--platform", "android"}, 1, 0, "doctor failed"},
      {{"doctor", "-platform=ios"}, 1, 0, "doctor failed"},
      {{"doctor", "--platform", "web"}, 0, 1, ""},
      {{"doctor", "--platform=web"}, 0, 1, ""},
      {{"doctor", "--platform", "tv"}, 0, 0, "doctor: unknown platform \"tv\" (android, ios or web)"},
      {{"doctor", "--platform"}, 0, 0, "doctor: flag needs an argument: -platform"},
  };
  for (const Case& c : cases) {
    FakeCommands fakes;
    const Outcome got = RunWith(fakes, c.words);
    EXPECT_EQ(fakes.doctor_calls, c.android) << ::testing::PrintToString(c.words);
    EXPECT_EQ(fakes.doctor_web_calls, c.web) << ::testing::PrintToString(c.words);
    EXPECT_EQ(got.error, c.error) << ::testing::PrintToString(c.words);
  }
}

TEST(Run, InitGetsItsWords) {
  FakeCommands fakes;
  // The space checks that the word arrives whole and is not split again.
  const Outcome got = RunWith(fakes, {"init", "my specs"});
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.out, "init ran\n");
  EXPECT_EQ(fakes.init, (std::vector<std::string>{"my specs"}));
}

TEST(Run, InspectCommandGetsParsedOptions) {
  FakeCommands fakes;
  // These flags use one dash, while other tests use two; both spellings are accepted.
  Outcome got = RunWith(fakes, {"inspect", "-port", "0", "-no-open", "runs/R"});
  EXPECT_EQ(got.error, "");
  ASSERT_TRUE(fakes.inspect.has_value());
  EXPECT_TRUE(fakes.inspect->no_open);
  EXPECT_EQ(fakes.inspect->directory, "runs/R");

  // A fresh fake is needed because the first one already holds options from the successful call.
  FakeCommands two;
  got = RunWith(two, {"inspect", "a", "b"});
  EXPECT_EQ(got.error, "inspect takes at most one positional argument (run or runs directory)");
  EXPECT_FALSE(two.inspect.has_value());
}

TEST(Run, ReplayAndShrinkGetTheirParsedOptions) {
  FakeCommands fakes;
  // The flag follows the positional word here, so parsing must not stop at the first word that is
  // not a flag.
  auto o = RunWith(fakes, {"replay", "runs/x", "--times", "2"});
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.out, "replay ran\n");
  ASSERT_TRUE(fakes.replay);
  EXPECT_EQ(fakes.replay->run_dir, "runs/x");
  EXPECT_EQ(fakes.replay->times, 2);

  o = RunWith(fakes, {"shrink", "runs/x", "--workers=4"});
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.out, "shrink ran\n");
  ASSERT_TRUE(fakes.shrink);
  EXPECT_EQ(fakes.shrink->workers, 4);

  // One fake serves both refusals, since neither call may fill any of its fields.
  FakeCommands unused;
  o = RunWith(unused, {"shrink"});
  EXPECT_EQ(o.error, "shrink needs a run directory");
  EXPECT_FALSE(unused.shrink);
  o = RunWith(unused, {"replay", "--bogus"});
  // The undefined flag is named with one dash although it was typed with two.
  EXPECT_EQ(o.error, "flag provided but not defined: -bogus");
  EXPECT_FALSE(unused.replay);
}

// The run directory before or after -o; both are required.
TEST(Run, ReportGetsItsRunAndOutputDirectory) {
  struct Case {
    Args words;
    std::string error;  // empty: the command ran
    std::string run_dir, output;
  };
  // The second case keeps the trailing slash of "runs/x/", so the path is passed on as typed. In
  // the last one the message lists all the words after the command, flags included.
  const Case cases[] = {
      {{"report", "runs/x", "-o", "out"}, "", "runs/x", "out"},
      {{"report", "-o=out", "runs/x/"}, "", "runs/x/", "out"},
      {{"report", "-o", "out"}, "report needs a run directory", "", ""},
      {{"report", "runs/x"}, "report needs -o DIR, the directory to write it into", "", ""},
      {{"report", "runs/x", "runs/y", "-o", "out"}, "report takes one run directory (got [runs/x runs/y -o out])", "", ""},
  };
  for (const Case& c : cases) {
    FakeCommands fakes;
    auto o = RunWith(fakes, c.words);
    // Reading words[1] relies on each case having at least two words.
    EXPECT_EQ(o.error, c.error) << c.words[1];
    if (!c.error.empty()) {
      EXPECT_FALSE(fakes.report) << c.words[1];
      // A refused case has no options to compare, and the ASSERT below would fail on the empty
      // optional.
      continue;
    }
    EXPECT_EQ(o.out, "report ran\n");
    ASSERT_TRUE(fakes.report);
    EXPECT_EQ(fakes.report->run_dir, c.run_dir);
    EXPECT_EQ(fakes.report->output, c.output);
  }
}

}  // namespace
}  // namespace marrowtide::cli
