// Replay and shrink end to end in a real headless Chromium, with the real
// bundler and spec engine, on a tiny counter page (testdata/counter.html)
// whose bug needs three of a recorded run's six actions.
#include <filesystem>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/testing/string_writer.h"
#include "base/testing/temp_dir.h"
#include "replay/action_file.h"
#include "replay/replay_run.h"
#include "shrink/shrink_run.h"
#include "trace/records.h"

namespace marrowtide::shrink {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

using StringOut = marrowtide::testing::StringWriter;

// The path is resolved against the working directory, so the tests must run from the directory
// that holds testdata.
std::string PageUrl() { return "file://" + fs::absolute("testdata/counter.html").string(); }

// A recorded run: noise, inc, noise, inc, noise, double; the step after
// "double" at a count of 2 violates the property.
std::string RecordedTrace(bool with_violation) {
  // The two "inc" taps bring the count to 2 and "double" then triggers the bug. The three "noise"
  // taps are what shrinking has to remove.
  const char* taps[] = {"noise", "inc", "noise", "inc", "noise", "double"};
  std::string out;
  for (int i = 0; i < 6; ++i) {
    // Doubled braces are literal braces to fmt. Steps count from 1 while the seconds digit is i
    // itself, which stays a single digit for six actions.
    out += fmt::format(R"({{"step":{},"timestamp":"2026-01-02T03:00:0{}Z","action":{{"kind":"Tap","selector":"id:{}"}}}})",
                       i + 1, i, taps[i]);
    out += "\n";
  }
  // Step 7 carries no action: it is the state seen after the sixth tap. A violation there
  // therefore has six actions before it, the number the shrink tests expect.
  out += with_violation ? R"({"step":7,"timestamp":"2026-01-02T03:00:07Z","violations":["shown_matches_count"]})"
                        : R"({"step":7,"timestamp":"2026-01-02T03:00:07Z"})";
  return out + "\n";
}

// Gives each test a temporary root with one recorded run in it. A test calls Record to fill that
// run, then compares Original before and after, and uses NewRuns to find what the code under test
// wrote beside it.
class ReplayShrinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runs_ = root_ / "runs";
    original_ = runs_ / "20260102-030000";
    fs::create_directories(original_);
  }

  // Writes the two files that make up the recorded run. The bundle id is the page to open and the
  // spec path is made absolute, so neither depends on where the run directory lies.
  void Record(const std::string& bundle_id, bool with_violation,
              const std::string& spec = "testdata/counter_spec.ts") {
    trace::Meta meta{.seed = 7,
                     .spec_path = fs::absolute(spec).string(),
                     .bundle_sha256 = std::string(64, '0'),
                     .platform = "web",
                     .bundle_id = bundle_id,
                     .started_at = ZonedTime::Utc(WallTime(std::chrono::sys_days(std::chrono::year(2026) / 1 / 2))),
                     .marrowtide_version = "0.0.1"};
    ASSERT_TRUE(WriteFile(original_ / "meta.json", *trace::EncodeMetaIndented(meta)));
    ASSERT_TRUE(WriteFile(original_ / "trace.jsonl", RecordedTrace(with_violation)));
  }

  // Every file of the original run, with its contents.
  std::map<std::string, std::string> Original() {
    // Keys are paths relative to the run, so comparing two of these maps shows a file that was
    // added, removed or changed. Directories without files do not show up.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(original_)) {
      if (e.is_regular_file()) files[e.path().lexically_relative(original_).string()] = *ReadFile(e.path());
    }
    return files;
  }

  // The run directories beside the original.
  std::vector<fs::path> NewRuns() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(runs_)) {
      if (e.path() != original_) out.push_back(e.path());
    }
    // Directory iteration has no fixed order, so the paths are sorted to give a stable result.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Must be declared before root_: members are initialised in declaration order, and root_ takes
  // its value from temp_.
  marrowtide::testing::TempDir temp_{"replay-shrink-test"};
  const fs::path root_ = temp_.path();
  fs::path runs_, original_;
};

// Replays the recorded run twice and checks the printed summary, the untouched original and the
// metadata of both new runs.
TEST_F(ReplayShrinkTest, ReplaysFromACleanAppEachTimeIntoRunsThatNameTheOriginal) {
  Record(PageUrl(), true);
  auto before = Original();
  auto out = std::make_shared<StringOut>();
  auto st = replay::ReplayRun(Context().WithTimeout(std::chrono::minutes(2)),
                              {.run_dir = original_, .times = 2}, out);
  ASSERT_TRUE(st) << st.error().message() << "\n" << out->text();
  std::string text = out->text();
  // A differing bundle is only a warning: the call above has already been seen to succeed.
  EXPECT_THAT(text, HasSubstr("warning: the spec's bundle differs from the one the run used"));
  // The count lives in localStorage: only cleared storage lets the second
  // replay reach the bug again.
  EXPECT_THAT(text, HasSubstr("  shown_matches_count: 2/2 (original step 7; replays at 7 7)\n")) << text;
  EXPECT_EQ(Original(), before);

  std::vector<fs::path> runs = NewRuns();
  // One run directory per replay, so two for .times = 2.
  ASSERT_EQ(runs.size(), 2u) << text;
  for (const auto& r : runs) {
    auto meta = trace::DecodeMeta(*ReadFile(r / "meta.json"));
    ASSERT_TRUE(meta) << meta.error().message();
    EXPECT_EQ(meta->replay_of, original_.string());
    EXPECT_FALSE(meta->started_at.zero);
    ASSERT_TRUE(meta->ended_at.has_value());
    // Greater or equal, since a start and an end may fall on the same clock reading.
    EXPECT_GE(meta->ended_at->instant, meta->started_at.instant);
    EXPECT_TRUE(fs::exists(r / "screenshots" / "step-00001.png")) << r;
  }
}

// A replay runs its spec under the same memory limit as a test run (the
// spec of the web pages' memory test hoards from its third step on).
TEST_F(ReplayShrinkTest, AReplayStopsAtTheSpecMemoryLimit) {
  // The trace has no violation here, because the test is about the replay ending in an error and
  // not about finding a bug again.
  Record(PageUrl(), false, "../../test/web/memory_hog/spec.ts");
  auto out = std::make_shared<StringOut>();
  auto st = replay::ReplayRun(Context().WithTimeout(std::chrono::minutes(2)),
                              {.run_dir = original_, .spec_memory_mib = 256}, out);
  ASSERT_FALSE(st) << out->text();
  // The two checks leave out the text between them, which holds the memory reached and can vary
  // from run to run.
  EXPECT_THAT(st.error().message(),
              HasSubstr("property \"hoards\": script stopped: the program's memory reached "));
  EXPECT_THAT(st.error().message(), HasSubstr("past the limit of 256 MiB (--spec-memory-limit)"));
}

// Follows one shrink from the recorded run to its action file, then replays that file to show that
// it stands on its own.
TEST_F(ReplayShrinkTest, ShrinksToTheThreeActionsThatMatterAndWritesAnActionFile) {
  Record(PageUrl(), true);
  auto before = Original();
  auto out = std::make_shared<StringOut>();
  // Named with a trailing slash, the run still gets its shrunk run beside it.
  auto st = ShrinkRun(Context().WithTimeout(std::chrono::minutes(3)),
                      {.run_dir = original_.string() + "/", .workers = 2}, out, false);
  ASSERT_TRUE(st) << st.error().message() << "\n" << out->text();
  std::string text = out->text();
  // The message shows the path as it was given, slash included, whereas shrunk_from below is
  // compared with the path without it.
  EXPECT_THAT(text, HasSubstr("shrinking " + original_.string() +
                              "/ for shown_matches_count: first violated at step 7, 6 actions before it"));
  EXPECT_THAT(text, HasSubstr("shrunk shown_matches_count from 6 to 3 action(s)")) << text;
  EXPECT_THAT(text, HasSubstr("(1-minimal: removing any one action loses the violation)"));
  // Both "inc" taps stay, since with either one gone the count is not 2 when "double" comes.
  EXPECT_THAT(text, HasSubstr("  1. tap id:inc\n  2. tap id:inc\n  3. tap id:double\n"));
  // Step 4 is the state after the third action, just as step 7 follows the sixth action in the
  // recording.
  EXPECT_THAT(text, HasSubstr("final replay violates shown_matches_count at step 4"));
  EXPECT_EQ(Original(), before);

  std::vector<fs::path> runs = NewRuns();
  // Just one new directory: the final replay writes a run, and the candidate replays leave none
  // beside the original.
  ASSERT_EQ(runs.size(), 1u) << text;
  auto meta = trace::DecodeMeta(*ReadFile(runs[0] / "meta.json"));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->shrunk_from, original_.string());
  auto file = replay::ReadActionFile(runs[0] / "actions.json");
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file->property, "shown_matches_count");
  EXPECT_EQ(file->actions.size(), 3u);

  // The file replays as a regression test: the violation shows every time.
  auto again = std::make_shared<StringOut>();
  // The spec path comes from the action file, but the page is passed again in the target. The
  // output goes outside runs_.
  auto violated = replay::ReplayActionFile(
      Context().WithTimeout(std::chrono::minutes(2)),
      {.actions_file = runs[0] / "actions.json",
       .target = {.spec = file->spec_path, .bundle_id = PageUrl(), .platform = "web"},
       .times = 2,
       .output = root_ / "again"},
      again);
  ASSERT_TRUE(violated) << violated.error().message();
  // The value says whether the violation showed, apart from the status, which says whether the
  // replays could be carried out.
  EXPECT_TRUE(*violated);
  EXPECT_THAT(again->text(), HasSubstr("  shown_matches_count: 2/2 (replays at 4 4)\n"));
}

// The three cases stop ShrinkRun at successive stages: before bundling, when the property is
// chosen, and at the first replay of the full list. All of them come before the final replay, so
// no new run directory may appear.
TEST_F(ReplayShrinkTest, ErrorsNameTheInputAndLeaveTheRunAlone) {
  struct Case {
    const char* what;
    std::string bundle_id;
    bool violation;
    ShrinkSettings settings;
    std::string want;
  } cases[] = {
      {"no violation", PageUrl(), false, {}, "run \"" + original_.string() + "\": no violation to shrink"},
      {"unknown property", PageUrl(), true, {.property = "nope"},
       "the spec \"" + fs::absolute("testdata/counter_spec.ts").string() +
           "\" defines no property \"nope\" (it has: [shown_matches_count])"},
      {"an app that no longer launches", "file:///nonexistent/counter.html", true, {},
       "replay the 6 actions before step 7: launch app: page load error net::ERR_FILE_NOT_FOUND"},
  };
  for (auto& c : cases) {
    // The cases share one run directory, so each records its own trace and metadata there before
    // taking the snapshot to compare with.
    Record(c.bundle_id, c.violation);
    auto before = Original();
    c.settings.run_dir = original_;
    auto out = std::make_shared<StringOut>();
    auto st = ShrinkRun(Context().WithTimeout(std::chrono::minutes(1)), c.settings, out, false);
    ASSERT_FALSE(st) << c.what;
    // The whole message is compared, not a part of it, so a change of wording in ShrinkRun or in
    // the layers below it shows up here.
    EXPECT_EQ(st.error().message(), c.want) << c.what;
    EXPECT_EQ(Original(), before) << c.what;
    EXPECT_TRUE(NewRuns().empty()) << c.what;
  }
}

}  // namespace
}  // namespace marrowtide::shrink
