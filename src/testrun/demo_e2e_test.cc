// The real program end to end: `marrowtide test --platform web` on the demo
// todo app in headless Chromium, with a fixed seed, must find the planted
// bugs, exit 0 and leave a complete run directory.
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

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
using ::testing::StartsWith;

fs::path SourceDir() { return fs::path(std::getenv("MT_SOURCE_DIR")); }

bool IsPNG(const fs::path& p) {
  auto data = ReadFile(p);
  return data && data->size() > 24 && data->compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
}

// With seed 7 the three bugs show at steps 17, 30 and 71; the run is long
// enough to get there at a few steps a second, as on a machine busy with
// builds (or in the sanitizer build).
constexpr const char* kDuration = "30s";

TEST(DemoRun, FindsThePlantedBugsAndLeavesACompleteRunDirectory) {
  auto out_dir = MakeTempDir("mt-demo-e2e-");
  ASSERT_TRUE(out_dir);
  fs::path src = SourceDir();
  std::string url = "file://" + (src / "examples/todo/index.html").string();
  auto run = RunProcess(Context().WithTimeout(std::chrono::minutes(3)),
                        {.argv = {MT_PROGRAM, "test", "--platform", "web", "--spec",
                                  (src / "examples/todo/spec.ts").string(), "--bundle-id", url,
                                  "--duration", kDuration, "--seed", "7", "--output",
                                  out_dir->string()},
                         .dir = src.string()});
  ASSERT_TRUE(run) << run.error().message();
  ASSERT_EQ(run->status.code, 0) << run->out << run->err;
  const std::string& out = run->out;

  // The console lines, in order.
  std::istringstream lines(out);
  std::string line;
  std::vector<std::string> all;
  while (std::getline(lines, line)) all.push_back(line);
  ASSERT_GE(all.size(), 8u) << out;
  EXPECT_THAT(all[0], StartsWith("bundled spec: "));
  EXPECT_THAT(out, HasSubstr("launched " + url + "; waiting for SDK to connect (60s timeout)\n"));
  EXPECT_THAT(out, HasSubstr("SDK connected: platform=web app=file:// sdk="));
  EXPECT_THAT(out, HasSubstr("spec loaded into verifier\n"));
  EXPECT_THAT(out, HasSubstr(std::string("running for ") + kDuration + " (seed=7)\n"));
  EXPECT_THAT(out, HasSubstr("\nrun complete: "));
  EXPECT_THAT(out, HasSubstr("violation record(s):\n"));
  EXPECT_THAT(out, Not(HasSubstr("forwarded localabstract")));

  // Every planted bug was found, and the property that holds was never violated.
  for (const char* name : {"counter_matches_list", "active_filter_hides_done", "no_uncaught_exception"}) {
    EXPECT_THAT(out, HasSubstr(name));
  }
  EXPECT_THAT(out, Not(HasSubstr("draft_clears_after_enter")));

  // One run directory with a finished meta.json.
  std::vector<fs::path> runs;
  for (const auto& e : fs::directory_iterator(*out_dir)) runs.push_back(e.path());
  ASSERT_EQ(runs.size(), 1u);
  fs::path dir = runs[0];
  simdjson::dom::parser parser;
  auto meta = parser.load((dir / "meta.json").string());
  ASSERT_FALSE(meta.error());
  EXPECT_EQ(int64_t(meta["seed"]), 7);
  EXPECT_EQ(std::string_view(meta["platform"]), "web");
  EXPECT_FALSE(meta["ended_at"].error()) << "meta.json has no ended_at";
  // The same version as `marrowtide version` prints.
  auto version = RunProcess(Context().WithTimeout(std::chrono::seconds(30)),
                            {.argv = {MT_PROGRAM, "version"}});
  ASSERT_TRUE(version) << version.error().message();
  EXPECT_EQ(std::string(std::string_view(meta["marrowtide_version"])) + "\n", version->out);

  // One line per step, numbered from 1, each with before and after screenshots.
  std::ifstream trace(dir / "trace.jsonl");
  int64_t expected = 1;
  std::vector<int64_t> with_action;
  std::string tl;
  simdjson::dom::parser line_parser;
  while (std::getline(trace, tl)) {
    auto step = line_parser.parse(tl);
    ASSERT_FALSE(step.error()) << tl;
    ASSERT_EQ(int64_t(step["step"]), expected);
    EXPECT_TRUE(IsPNG(dir / "screenshots" / fmt::format("step-{:05d}.png", expected)));
    if (!step["action"].error()) with_action.push_back(expected);
    ++expected;
  }
  // Every action has its after picture; the last step's may be missing when
  // the run ended before it could be taken.
  if (!with_action.empty() && with_action.back() == expected - 1) with_action.pop_back();
  for (int64_t n : with_action) {
    EXPECT_TRUE(IsPNG(dir / "screenshots" / fmt::format("step-{:05d}-after.png", n))) << n;
  }
  EXPECT_GT(expected, 5) << "too few steps";
  std::error_code ec;
  fs::remove_all(*out_dir, ec);
}

}  // namespace
}  // namespace marrowtide::testrun
