// The real program on the small pages of test/web, in headless Chromium:
// what a run records must be faithful to the page.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <simdjson.h>

#include "base/files.h"
#include "base/process.h"

namespace marrowtide::testrun {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

fs::path SourceDir() { return fs::path(std::getenv("MT_SOURCE_DIR")); }
fs::path WebPage(std::string_view page) { return SourceDir() / "test" / "web" / page; }

struct PageRun {
  std::string out;
  fs::path dir;  // the run directory
};

// One `marrowtide test --platform web` run of test/web/<page>/ with its
// spec; extra arguments go last.
PageRun RunPage(std::string_view page, std::string_view duration, std::string_view seed,
            std::vector<std::string> extra = {}) {
  auto out_dir = MakeTempDir("mt-web-e2e-");
  EXPECT_TRUE(out_dir);
  if (!out_dir) return {};
  std::vector<std::string> argv = {MT_PROGRAM,
                                   "test",
                                   "--platform",
                                   "web",
                                   "--spec",
                                   (WebPage(page) / "spec.ts").string(),
                                   "--bundle-id",
                                   "file://" + (WebPage(page) / "index.html").string(),
                                   "--duration",
                                   std::string(duration),
                                   "--seed",
                                   std::string(seed),
                                   "--output",
                                   out_dir->string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  auto run = RunProcess(Context().WithTimeout(std::chrono::minutes(2)),
                        {.argv = argv, .dir = SourceDir().string()});
  EXPECT_TRUE(run) << run.error().message();
  if (!run) return {};
  EXPECT_EQ(run->status.code, 0) << run->out << run->err;
  PageRun r{.out = run->out + run->err};
  for (const auto& e : fs::directory_iterator(*out_dir)) r.dir = e.path();
  return r;
}

// The trace's lines, each parsed into its own document.
std::vector<simdjson::dom::element> TraceLines(const fs::path& dir,
                                               std::vector<simdjson::dom::parser>& parsers) {
  std::ifstream trace(dir / "trace.jsonl");
  std::vector<std::string> lines;
  for (std::string line; std::getline(trace, line);) lines.push_back(line);
  parsers = std::vector<simdjson::dom::parser>(lines.size());
  std::vector<simdjson::dom::element> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    simdjson::dom::element e;
    EXPECT_FALSE(parsers[i].parse(lines[i]).get(e)) << lines[i];
    out.push_back(e);
  }
  return out;
}

std::string Screenshot(const fs::path& dir, int64_t step, bool after) {
  auto data = ReadFile(dir / "screenshots" /
                       fmt::format("step-{:05d}{}.png", step, after ? "-after" : ""));
  return data ? *data : "";
}

// A page that writes a counter into an element every millisecond and
// publishes it: the hierarchy, the snapshot and both pictures of every step
// show one state. (The driver's own test has the page that also writes its
// URL every millisecond.)
TEST(WebPages, EveryStepShowsOneStateOfARunningPage) {
  PageRun run = RunPage("counter", "5s", "3");
  ASSERT_FALSE(run.dir.empty());
  EXPECT_THAT(run.out, HasSubstr("no violations."));
  // An idle wait that runs out is no failure worth a line.
  EXPECT_THAT(run.out, Not(HasSubstr("warn:")));
  std::vector<simdjson::dom::parser> parsers;
  auto steps = TraceLines(run.dir, parsers);
  ASSERT_GE(steps.size(), 3u);
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i + 1);
    std::string_view count;
    ASSERT_FALSE(steps[i].at_pointer("/snapshots/count").get_string().get(count));
    std::string hierarchy = simdjson::minify(steps[i]["hierarchy"]);
    EXPECT_THAT(hierarchy,
                HasSubstr(R"("resourceId":"count","text":")" + std::string(count) + R"(")"));
    // The picture after an action is the next step's own picture.
    if (i + 1 < steps.size()) {
      std::string after = Screenshot(run.dir, int64_t(i + 1), true);
      EXPECT_FALSE(after.empty());
      EXPECT_TRUE(after == Screenshot(run.dir, int64_t(i + 2), false));
    }
  }
}

// A page that renders everything a moment late, after delays that differ
// from run to run, with buttons that a hover reveals: the same seed gives
// the same actions.
TEST(WebPages, TheSameSeedGivesTheSameActionsOnAnAsynchronousPage) {
  std::vector<std::vector<std::string>> actions;
  for (int i = 0; i < 2; ++i) {
    PageRun run = RunPage("async_list", "5s", "11");
    ASSERT_FALSE(run.dir.empty());
    std::vector<simdjson::dom::parser> parsers;
    std::vector<std::string> these;
    for (auto step : TraceLines(run.dir, parsers)) {
      auto action = step["action"];
      these.push_back(action.error() ? "none" : std::string(simdjson::minify(action)));
    }
    actions.push_back(these);
  }
  size_t common = std::min(actions[0].size(), actions[1].size());
  ASSERT_GE(common, 8u);
  actions[0].resize(common);
  actions[1].resize(common);
  EXPECT_EQ(actions[0], actions[1]);
}

// A button below the fold and the second of two buttons with the same text:
// each tap reaches the button it names, after scrolling it into view, and
// the trace records the point used and the element hit.
TEST(WebPages, TapsReachTheElementTheyName) {
  PageRun run = RunPage("tap_targets", "4s", "5");
  ASSERT_FALSE(run.dir.empty());
  EXPECT_THAT(run.out, HasSubstr("no violations."));
  std::vector<simdjson::dom::parser> parsers;
  auto steps = TraceLines(run.dir, parsers);
  ASSERT_GE(steps.size(), 3u);
  std::string hits = simdjson::minify(steps.back().at_pointer("/snapshots/hits"));
  EXPECT_TRUE(hits.starts_with(R"(["far","B")")) << hits;
  for (size_t i = 0; i + 1 < steps.size(); ++i) {
    SCOPED_TRACE(i + 1);
    auto action = steps[i]["action"];
    ASSERT_FALSE(action.error());
    std::string_view hit_id;
    ASSERT_FALSE(action.at_pointer("/hit/id").get_string().get(hit_id))
        << simdjson::minify(action);
    EXPECT_EQ(hit_id, i % 2 == 0 ? "far" : "b");
    int64_t y = 0;
    ASSERT_FALSE(action.at_pointer("/tap_point/y").get_int64().get(y));
    EXPECT_GT(y, 0);
    EXPECT_LT(y, 800);  // inside the viewport, where the tap was made
  }
}

}  // namespace
}  // namespace marrowtide::testrun
