// The real program end to end: `marrowtide test --platform web` on the demo
// todo app in headless Chromium, with a fixed seed, must find the planted
// bugs, name them at the end, exit as asked and leave a complete run
// directory; an interrupted run must still end cleanly.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <thread>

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
#include "testrun/testing/processes.h"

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

// With seed 7 the three bugs show at steps 17, 30 and 71. The run is
// bounded by its steps, so what it finds does not depend on the machine's
// speed; the duration is only a safety cap (a few steps a second, as on a
// loaded machine or in the sanitizer build, still get there).
constexpr const char* kMaxSteps = "100";
constexpr const char* kDuration = "3m0s";

TEST(DemoRun, FindsThePlantedBugsAndLeavesACompleteRunDirectory) {
  auto out_dir = MakeTempDir("mt-demo-e2e-");
  ASSERT_TRUE(out_dir);
  fs::path src = SourceDir();
  std::string url = "file://" + (src / "examples/todo/index.html").string();
  fs::path junit = *out_dir / "junit.xml";
  auto run = RunProcess(Context().WithTimeout(std::chrono::minutes(4)),
                        {.argv = {MT_PROGRAM, "test", "--platform", "web", "--spec",
                                  (src / "examples/todo/spec.ts").string(), "--bundle-id", url,
                                  "--duration", kDuration, "--max-steps", kMaxSteps, "--seed", "7",
                                  "--output", (*out_dir / "runs").string(), "--fail-on-violation",
                                  "--junit", junit.string()},
                         .dir = src.string()});
  ASSERT_TRUE(run) << run.error().message();
  // Status 3: properties were violated and the run was asked to fail for it.
  ASSERT_EQ(run->status.code, 3) << run->out << run->err;
  EXPECT_EQ(run->err,
            "error: 3 properties violated: [active_filter_hides_done no_uncaught_exception "
            "counter_matches_list]\n");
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
  EXPECT_THAT(out, HasSubstr(std::string("\nrun complete: ") + kMaxSteps + " steps in "));
  EXPECT_THAT(out, HasSubstr("violation record(s):\n"));
  EXPECT_THAT(out, Not(HasSubstr("forwarded localabstract")));

  // The end block names every planted bug with the step where it shows and
  // the action that led there, and says how to see the run again; the
  // property that holds is never named.
  EXPECT_THAT(out, HasSubstr(
      "\nviolated properties:\n"
      "  active_filter_hides_done: first at step 17, after tap \"Toggle water plants\" (#toggle-2) at step 16\n"
      "  no_uncaught_exception: first at step 52, after tap \"Add\" (#add) at step 51; TypeError: "));
  EXPECT_THAT(out, HasSubstr(
      "  counter_matches_list: first at step 62, after tap \"Remove water plants\" (#remove-2) at step 61\n"));
  EXPECT_THAT(out, HasSubstr("\nreproduce: " + fs::canonical(MT_PROGRAM).string() +
                             " test --platform web --spec " + (src / "examples/todo/spec.ts").string() +
                             " --bundle-id " + url + " --seed 7 --duration " + kDuration +
                             " --max-steps " + kMaxSteps + "\n"));
  EXPECT_THAT(out, Not(HasSubstr("draft_clears_after_enter")));

  // The JUnit file: four cases, three failing.
  auto junit_text = ReadFile(junit);
  ASSERT_TRUE(junit_text) << junit_text.error().message();
  EXPECT_THAT(*junit_text, HasSubstr(R"(<testsuite name="spec.ts" tests="4" failures="3" errors="0")"));
  EXPECT_THAT(*junit_text, HasSubstr(R"(<testcase name="draft_clears_after_enter" classname="marrowtide.spec")"));

  // One run directory with a finished meta.json.
  std::vector<fs::path> runs;
  for (const auto& e : fs::directory_iterator(*out_dir / "runs")) runs.push_back(e.path());
  ASSERT_EQ(runs.size(), 1u);
  fs::path dir = runs[0];
  simdjson::dom::parser parser;
  auto meta = parser.load((dir / "meta.json").string());
  ASSERT_FALSE(meta.error());
  EXPECT_EQ(int64_t(meta["seed"]), 7);
  EXPECT_EQ(std::string_view(meta["platform"]), "web");
  EXPECT_FALSE(meta["ended_at"].error()) << "meta.json has no ended_at";
  EXPECT_EQ(std::string_view(meta["outcome"]["status"]), "completed");
  EXPECT_EQ(meta["outcome"]["violated"].get_array().size(), 3u);
  EXPECT_THAT(out, HasSubstr("\ninspect:   " + fs::canonical(MT_PROGRAM).string() + " inspect " +
                             fs::absolute(dir).string() + "\n"));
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
  EXPECT_EQ(expected - 1, std::stoll(kMaxSteps)) << "the run ends at its step limit";
  std::error_code ec;
  fs::remove_all(*out_dir, ec);
}

// A spec whose property holds: --fail-on-violation leaves the status at 0.
TEST(DemoRun, AHoldingSpecExitsZeroWithFailOnViolation) {
  auto out_dir = MakeTempDir("mt-demo-holds-");
  ASSERT_TRUE(out_dir);
  fs::path src = SourceDir();
  auto run = RunProcess(Context().WithTimeout(std::chrono::minutes(3)),
                        {.argv = {MT_PROGRAM, "test", "--platform", "web", "--spec",
                                  (src / "src/testrun/testdata/holds.ts").string(), "--bundle-id",
                                  "file://" + (src / "examples/todo/index.html").string(), "--duration",
                                  "2m", "--max-steps", "5", "--seed", "7", "--output", out_dir->string(),
                                  "--fail-on-violation"},
                         .dir = src.string()});
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->status.code, 0) << run->out << run->err;
  EXPECT_THAT(run->out, HasSubstr("\nrun complete: 5 steps in "));
  EXPECT_THAT(run->out, HasSubstr("no violations.\n"));
  EXPECT_THAT(run->out, Not(HasSubstr("violated properties:")));
  EXPECT_EQ(run->err, "");
  std::error_code ec;
  fs::remove_all(*out_dir, ec);
}

using testing::Descendants;
using testing::Running;

// SIGINT (as Ctrl-C sends) or SIGTERM in the middle of a real web run: the
// step finishes, the run is summed up and cleaned up, meta.json records the
// end and the interruption, no browser process is left, and the exit status
// says which signal it was.
TEST(DemoRun, AnInterruptedRunEndsCleanly) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
    auto out_dir = MakeTempDir("mt-demo-interrupt-");
    ASSERT_TRUE(out_dir);
    fs::path src = SourceDir();
    auto proc = Process::Start(
        {.argv = {MT_PROGRAM, "test", "--platform", "web", "--spec", (src / "examples/todo/spec.ts").string(),
                  "--bundle-id", "file://" + (src / "examples/todo/index.html").string(), "--duration", "5m",
                  "--seed", "7", "--output", out_dir->string()},
         .dir = src.string(),
         .merge_stderr = true});
    ASSERT_TRUE(proc) << proc.error().message();
    std::string out;
    std::thread reader([&out, fd = (*proc)->stdout_fd()] {
      char buf[4096];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    });
    // Wait until the loop has written a few steps.
    fs::path trace;
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "no steps";
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(*out_dir, ec)) trace = e.path() / "trace.jsonl";
      auto text = trace.empty() ? Result<std::string>(std::string()) : ReadFile(trace);
      if (text && std::count(text->begin(), text->end(), '\n') >= 3) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::set<pid_t> browser = Descendants((*proc)->pid());
    EXPECT_FALSE(browser.empty()) << "the browser runs below the program";
    ASSERT_EQ(::kill((*proc)->pid(), sig), 0);
    auto status = (*proc)->Wait(Context().WithTimeout(std::chrono::minutes(1)));
    reader.join();
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(status->code, 128 + sig) << out;

    EXPECT_THAT(out, HasSubstr("\nrun interrupted: "));
    EXPECT_THAT(out, HasSubstr(sig == SIGINT ? "error: interrupted by SIGINT\n" : "error: interrupted by SIGTERM\n"));
    simdjson::dom::parser parser;
    auto meta = parser.load((trace.parent_path() / "meta.json").string());
    ASSERT_FALSE(meta.error());
    EXPECT_FALSE(meta["ended_at"].error()) << "meta.json has no ended_at";
    EXPECT_EQ(std::string_view(meta["outcome"]["status"]), "interrupted");
    // The last step was finished: its line is whole and its picture taken.
    auto text = ReadFile(trace);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->back(), '\n');
    int64_t steps = std::count(text->begin(), text->end(), '\n');
    EXPECT_TRUE(IsPNG(trace.parent_path() / "screenshots" / fmt::format("step-{:05d}.png", steps)));
    // Nothing of the browser is left.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (pid_t p : browser) {
      while (Running(p) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      EXPECT_FALSE(Running(p)) << "process " << p << " outlived the run";
    }
    std::error_code ec;
    fs::remove_all(*out_dir, ec);
  }
}

}  // namespace
}  // namespace marrowtide::testrun
