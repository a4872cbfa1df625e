// The real program on the small pages of test/web, in headless Chromium:
// what a run records must be faithful to the page.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <simdjson.h>

#include "base/files.h"
#include "base/process.h"
#include "base/text.h"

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
std::vector<std::string> PageArgv(std::string_view page, std::string_view duration,
                                  std::string_view seed, const fs::path& out_dir) {
  return {MT_PROGRAM,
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
                                   out_dir.string()};
}

PageRun RunPage(std::string_view page, std::string_view duration, std::string_view seed,
            std::vector<std::string> extra = {}) {
  auto out_dir = MakeTempDir("mt-web-e2e-");
  EXPECT_TRUE(out_dir);
  if (!out_dir) return {};
  std::vector<std::string> argv = PageArgv(page, duration, seed, *out_dir);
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

// A page whose every tap opens a window: the run closes each one, says so,
// and keeps its pace (with the windows left open, every step waited a
// second or more for its pictures).
TEST(WebPages, WindowsThePageOpensAreClosedAndDoNotHoldTheRunBack) {
  PageRun run = RunPage("popup", "10s", "1");
  ASSERT_FALSE(run.dir.empty());
  EXPECT_THAT(run.out, HasSubstr("closed a window the page opened"));
  std::vector<simdjson::dom::parser> parsers;
  auto steps = TraceLines(run.dir, parsers);
  EXPECT_GE(steps.size(), 12u);
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i + 1);
    int64_t open = -1;
    ASSERT_FALSE(steps[i].at_pointer("/snapshots/still_open").get_int64().get(open));
    // The window of the last tap may be closing as the step is taken.
    EXPECT_LE(open, 1);
  }
}

// A page whose snapshot outgrows the agent frame: the run goes on (it
// ended with "read state: EOF"), each such step carries a marker in place
// of the snapshot, and the other snapshots stay. On a machine busy with
// other tests the page can take longer than the agent's bound to hand
// over its state; that step records the failure instead (and is no
// finding of this test), the others still show the cut.
TEST(WebPages, AStatePastTheFrameLimitIsCutAndTheRunGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
  // Moving 17 MiB through the sanitized program, while many tests run at
  // once, can take longer than the run's 5 s bound for a snapshot, which
  // then ends the run. The unsanitized run of this test and, under the
  // sanitizers, WebAgentTest.AStatePastTheFrameLimitIsCutToFit cover it.
  GTEST_SKIP() << "too slow under the sanitizers";
#endif
  PageRun run = RunPage("big_state", "6s", "1");
  ASSERT_FALSE(run.dir.empty());
  EXPECT_THAT(run.out, HasSubstr("web agent cut the state to fit the frame limit"));
  std::vector<simdjson::dom::parser> parsers;
  auto steps = TraceLines(run.dir, parsers);
  ASSERT_GE(steps.size(), 2u);
  EXPECT_EQ(simdjson::minify(steps[0].at_pointer("/snapshots/dump")), R"("small")");
  size_t cut = 0;
  for (size_t i = 1; i < steps.size(); ++i) {
    SCOPED_TRACE(i + 1);
    std::string_view message;
    if (!steps[i].at_pointer("/exceptions/0/message").get_string().get(message) &&
        message.starts_with("collect page state: ")) {
      continue;
    }
    EXPECT_EQ(simdjson::minify(steps[i].at_pointer("/snapshots/dump")),
              R"({"__marrowtideOmitted":"snapshot of 17825794 bytes exceeds the 16777216-byte frame limit"})");
    int64_t taps = 0;
    EXPECT_FALSE(steps[i].at_pointer("/snapshots/taps").get_int64().get(taps));
    EXPECT_EQ(taps, int64_t(i));
    ++cut;
  }
  EXPECT_GE(cut, 1u);
}

// The processes below root, from /proc.
std::vector<pid_t> Descendants(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& e : fs::directory_iterator("/proc")) {
    pid_t pid = static_cast<pid_t>(std::atoi(e.path().filename().c_str()));
    if (pid <= 0) continue;
    auto stat = ReadFile(e.path() / "stat");
    if (!stat) continue;
    // "pid (comm) state ppid ...": the name may hold anything but ')'.
    size_t close = stat->rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat->c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    children.emplace(ppid, pid);
  }
  std::vector<pid_t> out;
  std::vector<pid_t> todo = {root};
  while (!todo.empty()) {
    pid_t p = todo.back();
    todo.pop_back();
    for (auto [it, end] = children.equal_range(p); it != end; ++it) {
      out.push_back(it->second);
      todo.push_back(it->second);
    }
  }
  return out;
}

size_t TraceLineCount(const fs::path& out_dir) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(out_dir)) {
    std::ifstream trace(e.path() / "trace.jsonl");
    for (std::string line; std::getline(trace, line);) ++n;
  }
  return n;
}

// The renderer of a running page is killed: the run ends within seconds
// (it stalled for 40 s before, then blamed a selector), names the crash,
// and its last step records it among the exceptions.
TEST(WebPages, ACrashedPageEndsTheRunAtOnceAndIsRecorded) {
  auto out_dir = MakeTempDir("mt-web-e2e-");
  ASSERT_TRUE(out_dir);
  auto proc = Process::Start({.argv = PageArgv("counter", "2m", "3", *out_dir),
                              .dir = SourceDir().string(),
                              .merge_stderr = true});
  ASSERT_TRUE(proc) << proc.error().message();
  std::string out;
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = read((*proc)->stdout_fd(), buf, sizeof buf)) > 0;) out.append(buf, n);
  });
  auto waited = std::chrono::steady_clock::now();
  while (TraceLineCount(*out_dir) < 3 &&
         std::chrono::steady_clock::now() - waited < std::chrono::seconds(60)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  int killed = 0;
  for (pid_t pid : Descendants((*proc)->pid())) {
    auto cmdline = ReadFile(fs::path("/proc") / std::to_string(pid) / "cmdline");
    if (cmdline && cmdline->find("--type=renderer") != std::string::npos) {
      killed += kill(pid, SIGKILL) == 0;
    }
  }
  auto crashed = std::chrono::steady_clock::now();
  auto status = (*proc)->Wait(Context().WithTimeout(std::chrono::seconds(90)));
  auto took = std::chrono::steady_clock::now() - crashed;
  reader.join();
  ASSERT_GT(killed, 0) << out;
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(status->code, 1) << out;
  EXPECT_LT(took, std::chrono::seconds(20)) << out;
  EXPECT_THAT(out, HasSubstr("page crashed")) << out;
  EXPECT_THAT(out, Not(HasSubstr("did not return any nodes")));

  fs::path dir;
  for (const auto& e : fs::directory_iterator(*out_dir)) dir = e.path();
  std::vector<simdjson::dom::parser> parsers;
  auto steps = TraceLines(dir, parsers);
  ASSERT_GE(steps.size(), 3u);
  std::string last = simdjson::minify(steps.back()["exceptions"]);
  EXPECT_THAT(last, HasSubstr(R"({"class":"PageCrashed","message":"page crashed")"));
  // The run's outcome names it too.
  auto meta = ReadFile(dir / "meta.json");
  ASSERT_TRUE(meta);
  EXPECT_THAT(*meta, HasSubstr(R"("status": "aborted")"));
  EXPECT_THAT(*meta, HasSubstr("page crashed\""));
}

// A spec that allocates without end (it grew the program to 6 GB in 13 s)
// fails the run soon after the memory limit with a message that names the
// limit; the steps before are recorded and no browser is left behind.
TEST(WebPages, ASpecThatAllocatesWithoutEndFailsAtTheMemoryLimit) {
  auto out_dir = MakeTempDir("mt-web-e2e-");
  ASSERT_TRUE(out_dir);
  std::vector<std::string> argv = PageArgv("memory_hog", "2m", "1", *out_dir);
  argv.insert(argv.end(), {"--spec-memory-limit", "256"});
  auto proc = Process::Start({.argv = argv, .dir = SourceDir().string(), .merge_stderr = true});
  ASSERT_TRUE(proc) << proc.error().message();
  pid_t pid = (*proc)->pid();
  std::string out;
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = read((*proc)->stdout_fd(), buf, sizeof buf)) > 0;) out.append(buf, n);
  });
  // The program's memory, and the processes it started, while it runs.
  std::atomic<bool> ended{false};
  uint64_t peak_mib = 0;
  std::set<pid_t> started;
  std::thread watcher([&] {
    while (!ended) {
      if (auto statm = ReadFile(fs::path("/proc") / std::to_string(pid) / "statm")) {
        uint64_t size = 0, resident = 0;
        if (std::sscanf(statm->c_str(), "%lu %lu", &size, &resident) == 2) {
          peak_mib = std::max(peak_mib, resident * uint64_t(sysconf(_SC_PAGESIZE)) >> 20);
        }
      }
      for (pid_t child : Descendants(pid)) started.insert(child);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  auto start = std::chrono::steady_clock::now();
  auto status = (*proc)->Wait(Context().WithTimeout(std::chrono::seconds(90)));
  auto took = std::chrono::steady_clock::now() - start;
  ended = true;
  watcher.join();
  reader.join();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(status->code, 1) << out;
  EXPECT_LT(took, std::chrono::seconds(60)) << out;
  EXPECT_THAT(out, HasSubstr(R"(property "hoards": script stopped: the program's memory reached )"))
      << out;
  EXPECT_THAT(out, HasSubstr(" MiB, past the limit of 256 MiB (--spec-memory-limit)")) << out;
  EXPECT_LT(peak_mib, 256u + 128u) << out;
  EXPECT_FALSE(started.empty());
  for (pid_t child : started) EXPECT_NE(kill(child, 0), 0) << "process " << child << " is left";

  fs::path dir;
  for (const auto& e : fs::directory_iterator(*out_dir)) dir = e.path();
  std::vector<simdjson::dom::parser> parsers;
  auto steps = TraceLines(dir, parsers);
  EXPECT_GE(steps.size(), 2u) << out;
  auto meta = ReadFile(dir / "meta.json");
  ASSERT_TRUE(meta);
  EXPECT_THAT(*meta, HasSubstr(R"("status": "aborted")"));
}

// A page that logs more between two steps than is kept: the step's logs
// hold at most the window and a note of what was dropped. (A flood makes
// steps slow on a busy machine: the run is bounded by steps, not time.)
TEST(WebPages, AConsoleFloodKeepsABoundedWindowAndSaysWhatWentMissing) {
  PageRun run = RunPage("console_flood", "2m", "1", {"--max-steps", "4"});
  ASSERT_FALSE(run.dir.empty());
  std::vector<simdjson::dom::parser> parsers;
  auto steps = TraceLines(run.dir, parsers);
  ASSERT_EQ(steps.size(), 4u) << run.out;
  // Step 1 comes before the first flood.
  EXPECT_TRUE(steps[0]["violations"].error()) << simdjson::minify(steps[0]);
  std::string last = simdjson::minify(steps.back()["violations"]);
  EXPECT_EQ(last, R"(["no_lines_dropped"])") << run.out;
}

// A page that loads only over http, served with --serve: its module and
// its JSON arrive, and the link to another site is turned back and
// recorded on the step after the tap.
TEST(WebPages, AServedFolderLoadsOverHttpAndTheRunStaysInIt) {
  // The last --bundle-id wins: with --serve it names the page in the folder.
  PageRun run = RunPage("served", "6s", "5",
                        {"--serve", WebPage("served").string(), "--bundle-id", "index.html"});
  ASSERT_FALSE(run.dir.empty());
  EXPECT_THAT(run.out, HasSubstr("serving " + WebPage("served").string() + " at http://127.0.0.1:"));
  EXPECT_THAT(run.out, HasSubstr("no violations."));
  EXPECT_THAT(run.out, HasSubstr("navigation out of the app turned back"));
  std::vector<simdjson::dom::parser> parsers;
  auto steps = TraceLines(run.dir, parsers);
  ASSERT_GE(steps.size(), 3u);
  int turned = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i + 1);
    std::string_view out;
    ASSERT_FALSE(steps[i].at_pointer("/snapshots/out").get_string().get(out));
    EXPECT_EQ(out, "hello from data.json");
    simdjson::dom::array back;
    if (!steps[i]["turned_back"].get_array().get(back)) {
      for (auto url : back) {
        EXPECT_EQ(std::string_view(url), "http://127.0.0.1:9/about");
        ++turned;
      }
    }
  }
  EXPECT_GE(turned, 1);
}

// A form that Enter sends reloads the page while the step's pictures are
// taken: no step may wait out the browser's 30 s for one.
TEST(WebPages, ANavigationDuringACaptureDoesNotStallTheRun) {
  PageRun run = RunPage("submit", "8s", "2");
  ASSERT_FALSE(run.dir.empty());
  std::vector<simdjson::dom::parser> parsers;
  auto steps = TraceLines(run.dir, parsers);
  ASSERT_GE(steps.size(), 3u);
  int enters = 0;
  std::optional<ZonedTime> previous;
  for (auto step : steps) {
    std::string_view key;
    if (!step.at_pointer("/action/key").get_string().get(key) && key == "enter") ++enters;
    auto at = ParseZonedTime(std::string_view(step["timestamp"]));
    ASSERT_TRUE(at) << at.error().message();
    // Generous for a loaded machine; a stalled capture takes 30 s.
    if (previous) EXPECT_LT(at->instant - previous->instant, std::chrono::seconds(15));
    previous = *at;
  }
  EXPECT_GE(enters, 1);
}

}  // namespace
}  // namespace marrowtide::testrun
