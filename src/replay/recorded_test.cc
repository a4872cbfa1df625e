/*
 * Checks the reading of run directories against small ones written on the spot, and the path
 * helpers against plain strings. The fixture gives each test its own directory, and the shared
 * metadata and five-line trace serve as the good input that the error cases then remove or spoil
 * one part at a time. A last test makes sure that reading changes nothing on disk.
 */
#include "replay/recorded.h"

#include <filesystem>
#include <tuple>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/testing/temp_dir.h"

namespace marrowtide::replay {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using verifier::Action;

constexpr const char* kMeta = R"({
  "seed": 7,
  "spec_path": "examples/todo/spec.ts",
  "bundle_sha256": "0000000000000000000000000000000000000000000000000000000000000000",
  "platform": "web",
  "bundle_id": "file:///app/index.html",
  "started_at": "2026-01-02T03:00:00Z",
  "ended_at": "2026-01-02T03:00:20Z",
  "marrowtide_version": "0.0.1"
})";

// Five steps: a point tap on an element (its selector travels along), a
// selector tap, a step with no action, typing, and the last step.
constexpr const char* kTrace =
    R"({"step":1,"timestamp":"2026-01-02T03:00:00Z","action":{"kind":"Tap","x":40,"y":88,"selector":"descPrefix:Toggle ","tap_point":{"x":40,"y":88}}})"
    "\n"
    R"({"step":2,"timestamp":"2026-01-02T03:00:01Z","action":{"kind":"Tap","selector":"id:add","resolved_bounds":{"x":10,"y":20,"width":30,"height":40},"tap_point":{"x":25,"y":40}},"violations":["b"]})"
    "\n"
    R"({"step":3,"timestamp":"2026-01-02T03:00:02Z","violations":["b","a"]})"
    "\n"
    R"({"step":4,"timestamp":"2026-01-02T03:00:03Z","action":{"kind":"InputText","text":"tea #","selector":"id:new-todo"},"violations":["c","b","a"]})"
    "\n"
    R"({"step":5,"timestamp":"2026-01-02T03:00:04Z","action":{"kind":"Swipe","from_x":1,"from_y":2,"to_x":3,"to_y":4,"duration_millis":300},"violations":["a","b","c"]})"
    "\n";

class RecordedRunTest : public ::testing::Test {
 protected:
  // Returns void because ASSERT_TRUE needs that; a failure leaves this helper only, not the test
  // that called it.
  void Write(const std::string& name, const std::string& text) {
    ASSERT_TRUE(WriteFile(dir_ / name, text));
  }
  // Must stay above dir_: members are initialized in the order of declaration, and dir_ takes its
  // path from this one.
  marrowtide::testing::TempDir temp_{"recorded-test"};
  const fs::path dir_ = temp_.path();
};

TEST_F(RecordedRunTest, ReadsTheActionsInOrderAndWhereEachPropertyFirstFailed) {
  Write("meta.json", kMeta);
  Write("trace.jsonl", kTrace);
  auto run = ReadRecordedRun(dir_);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->meta.seed, 7);
  EXPECT_EQ(run->meta.bundle_id, "file:///app/index.html");
  EXPECT_EQ(run->step_count, 5);
  // The first tap keeps its point along with its selector. The second was recorded with a resolved
  // tap_point of (25, 40), but its x and y stay 0, so a replay has to look up the selector again.
  EXPECT_THAT(run->actions,
              ElementsAre(Action{.kind = "Tap", .on = "descPrefix:Toggle ", .x = 40, .y = 88},
                          Action{.kind = "Tap", .on = "id:add"},
                          Action{.kind = "InputText", .on = "id:new-todo", .text = "tea #"},
                          Action{.kind = "Swipe", .from_x = 1, .from_y = 2, .to_x = 3, .to_y = 4,
                                 .duration_millis = 300}));
  // Step 3 performed no action, so its number is missing here and the third action belongs to step
  // 4.
  EXPECT_THAT(run->action_steps, ElementsAre(1, 2, 4, 5));
  // Property b is listed from step 2 on and keeps 2, although step 3 names it before a.
  EXPECT_EQ(run->first_violation, (std::map<std::string, int64_t>{{"a", 3}, {"b", 2}, {"c", 4}}));
  // Ordered by first step, 2, 3, 4, not by name as in the map above.
  EXPECT_THAT(run->violated, ElementsAre("b", "a", "c"));
  // What can have led to the state of a step: the actions of earlier steps.
  EXPECT_EQ(run->ActionsBefore(1).size(), 0u);
  // A step's own action does not count: only the action of step 1 comes before step 2.
  EXPECT_EQ(run->ActionsBefore(2).size(), 1u);
  EXPECT_EQ(run->ActionsBefore(4).size(), 2u);
  // A step past the end of the trace is no error and gives the whole list.
  EXPECT_EQ(run->ActionsBefore(99).size(), 4u);
}

TEST_F(RecordedRunTest, AnEmptyTraceIsARunWithNothingToReplay) {
  Write("meta.json", kMeta);
  // The file exists but has no lines, which is a valid run; an absent trace.jsonl is an error, as
  // the next test shows.
  Write("trace.jsonl", "");
  auto run = ReadRecordedRun(dir_);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->step_count, 0);
  EXPECT_TRUE(run->actions.empty());
  EXPECT_TRUE(run->violated.empty());
}

TEST_F(RecordedRunTest, ErrorsNameTheRunAndTheFault) {
  std::string name = "run \"" + dir_.string() + "\": ";
  struct Case {
    const char* what;
    std::optional<std::string> meta, trace;
    std::string want;  // after the run's name; "..." ends a prefix
  } cases[] = {
      {"no meta.json", std::nullopt, kTrace, "no meta.json"},
      {"no trace", kMeta, std::nullopt, "no trace.jsonl"},
      {"meta.json not JSON", "{", kTrace, "meta.json: decode meta: ..."},
      {"torn last line", kMeta, std::string(kTrace) + R"({"step":6,"timestamp":"2026-01-02T03:0)",
       "trace.jsonl line 6 is torn (it ends without a line feed)"},
      {"whole line without its line feed", kMeta,
       std::string(kTrace) + R"({"step":6,"timestamp":"2026-01-02T03:00:05Z"})",
       "trace.jsonl line 6 is torn (it ends without a line feed)"},
      {"a line that is not a step", kMeta, std::string(kTrace) + "garbage\n", "trace.jsonl line 6: decode step: ..."},
      {"an action of the wrong type", kMeta,
       R"({"step":1,"timestamp":"2026-01-02T03:00:00Z","action":{"kind":"Tap","x":"40"}})" "\n",
       "trace.jsonl line 1: decode step: ..."},
  };
  for (const auto& c : cases) {
    // Wiped for each case, so that a file written by the previous one cannot stand in for one that
    // this case leaves out.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    if (c.meta) Write("meta.json", *c.meta);
    if (c.trace) Write("trace.jsonl", *c.trace);
    auto run = ReadRecordedRun(dir_);
    ASSERT_FALSE(run) << c.what;
    // A trailing "..." marks a message whose rest is the decoder's own wording; its three
    // characters are cut off and only the prefix is compared.
    if (c.want.ends_with("...")) {
      EXPECT_THAT(run.error().message(), ::testing::StartsWith(name + c.want.substr(0, c.want.size() - 3)))
          << c.what;
    } else {
      EXPECT_EQ(run.error().message(), name + c.want) << c.what;
    }
  }
  auto missing = ReadRecordedRun(dir_ / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "run \"" + (dir_ / "nope").string() + "\": not a directory");
}

TEST(RunPaths, CleanedAndBeside) {
  // Each row holds the path as given, its cleaned form and the directory beside it. In the last
  // three the cleaned path has no parent, which turns into ".".
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"runs/20260101-120000", "runs/20260101-120000", "runs"},
      {"runs/20260101-120000/", "runs/20260101-120000", "runs"},
      {"runs/./20260101-120000//", "runs/20260101-120000", "runs"},
      {"/abs/runs/x/", "/abs/runs/x", "/abs/runs"},
      {"x", "x", "."},
      {"x/", "x", "."},
      {"./x", "x", "."},
  };
  for (const auto& [given, clean, beside] : cases) {
    EXPECT_EQ(CleanRunPath(given).string(), clean) << given;
    // Gets the raw path, not the cleaned one, because BesideRun does its own cleaning.
    EXPECT_EQ(BesideRun(given).string(), beside) << given;
  }
}

TEST_F(RecordedRunTest, ReadingLeavesTheRunDirectoryAsItWas) {
  Write("meta.json", kMeta);
  Write("trace.jsonl", kTrace);
  // Taken after the files are written, so only the read lies between the two timestamps. The
  // contents are compared as well, since a coarse clock could hide a quick rewrite.
  auto before = fs::last_write_time(dir_ / "trace.jsonl");
  ASSERT_TRUE(ReadRecordedRun(dir_));
  EXPECT_EQ(fs::last_write_time(dir_ / "trace.jsonl"), before);
  EXPECT_EQ(*ReadFile(dir_ / "trace.jsonl"), kTrace);
  EXPECT_EQ(*ReadFile(dir_ / "meta.json"), kMeta);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before the comparison; an
  // extra file left by reading would show up here.
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("meta.json", "trace.jsonl"));
}

}  // namespace
}  // namespace marrowtide::replay
