// Execute on the web platform with a real headless Chromium: runs that fail
// after the browser started must report the step that failed, finish the
// run directory they began, return promptly and leave no process behind.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/tcp.h"
#include "base/testing/string_writer.h"
#include "base/version.h"
#include "testrun/fleet.h"
#include "testrun/testrun.h"

namespace marrowtide::testrun {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::EndsWith;
using ::testing::StartsWith;

constexpr const char* kMarker = "MT_EXECUTE_TEST_MARKER";

// Processes other than this one whose environment carries the marker: the
// browser and everything it started, also once they are re-parented.
int MarkedProcesses(const std::string& marker) {
  const std::string needle = std::string(kMarker) + "=" + marker;
  int count = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (std::stoi(name) == getpid()) continue;
    auto env = ReadFile(e.path() / "environ");
    if (!env) continue;
    size_t at = 0;
    for (size_t end; (end = env->find('\0', at)) != std::string::npos; at = end + 1) {
      if (env->compare(at, end - at, needle) == 0) {
        ++count;
        break;
      }
    }
  }
  return count;
}

// Waits (bounded) for every marked process to be gone.
int MarkedProcessesAfterWait(const std::string& marker) {
  int left = MarkedProcesses(marker);
  for (int i = 0; i < 100 && left > 0; ++i) {
    std::this_thread::sleep_for(50ms);
    left = MarkedProcesses(marker);
  }
  return left;
}

// TCP ports that this process listens on.
std::set<int> OwnListeningPorts() {
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    std::string target = fs::read_symlink(e.path(), ec).string();
    if (!ec && target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::set<int> ports;
  std::ifstream tcp("/proc/self/net/tcp");
  std::string line;
  std::getline(tcp, line);  // header
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
    if (state != "0A" || !inodes.contains(inode)) continue;  // 0A: LISTEN
    ports.insert(std::stoi(local.substr(local.find(':') + 1), nullptr, 16));
  }
  return ports;
}

class ExecuteWeb : public ::testing::Test {
 protected:
  void SetUp() override {
    marker_ = fmt::format("{}-{}", getpid(), ::testing::UnitTest::GetInstance()->random_seed() +
                                                 std::chrono::steady_clock::now()
                                                     .time_since_epoch()
                                                     .count());
    setenv(kMarker, marker_.c_str(), 1);
    auto dir = MakeTempDir("testrun-execute-");
    ASSERT_TRUE(dir);
    output_ = *dir;
  }
  void TearDown() override {
    unsetenv(kMarker);
    std::error_code ec;
    fs::remove_all(output_, ec);
  }

  Settings WebSettings(std::string spec, std::string url, Duration duration) {
    return {.spec = std::move(spec),
            .bundle_id = std::move(url),
            .platform = "web",
            .duration = duration,
            .seed = 3,
            .output = output_.string()};
  }

  static fs::path Source() { return fs::path(std::getenv("MT_SOURCE_DIR")); }
  static std::string TodoURL() {
    return "file://" + (Source() / "examples/todo/index.html").string();
  }
  static std::string TodoSpec() {
    return (Source() / "examples/todo/spec.ts").string();
  }

  std::vector<fs::path> RunDirs() const {
    std::vector<fs::path> dirs;
    for (const auto& e : fs::directory_iterator(output_)) dirs.push_back(e.path());
    return dirs;
  }

  std::string marker_;
  fs::path output_;
  std::shared_ptr<marrowtide::testing::StringWriter> out_ = std::make_shared<marrowtide::testing::StringWriter>();
};

TEST_F(ExecuteWeb, FailuresAfterTheBrowserStartedLeaveNoProcessBehind) {
  const std::string missing_page =
      "file://" + (output_ / "no-such-page.html").string();
  struct Case {
    std::string name;
    Settings settings;
    std::string error_start;
    bool run_dir;  // the failure comes after the run directory was written
  } cases[] = {
      {"launch", WebSettings(TodoSpec(), missing_page, 5s),
       "launch app: page load error net::ERR_FILE_NOT_FOUND", false},
      {"load", WebSettings(fs::absolute("testdata/throws_at_load.ts").string(), TodoURL(), 5s),
       "load spec: ", false},
      // Former bug: these ran, checked nothing and ended "no violations.".
      {"no defineSpec",
       WebSettings(fs::absolute("testdata/defines_nothing.ts").string(), TodoURL(), 5s),
       "load spec: the spec sets neither properties nor actions (does it call defineSpec?)", false},
      {"properties not an object",
       WebSettings(fs::absolute("testdata/properties_not_object.ts").string(), TodoURL(), 5s),
       "load spec: properties must be an object of named formulas (got 5)", false},
      // The loop fails at its first step, after meta.json was written.
      {"first action",
       WebSettings(fs::absolute("testdata/throws_at_first_action.ts").string(), TodoURL(), 5s),
       "runner: step 1 next action: generate: Error: boom at step 1", true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    out_ = std::make_shared<marrowtide::testing::StringWriter>();
    Status st = Execute(Context().WithTimeout(90s), c.settings, out_);
    ASSERT_FALSE(st) << out_->text();
    EXPECT_THAT(st.error().message(), StartsWith(c.error_start));
    EXPECT_EQ(MarkedProcessesAfterWait(marker_), 0) << "browser processes left behind";
    const std::string text = out_->text();
    EXPECT_THAT(text, StartsWith("bundled spec: "));
    EXPECT_THAT(text, Not(HasSubstr("run complete")));
    if (!c.run_dir) {
      EXPECT_TRUE(RunDirs().empty());
      continue;
    }
    EXPECT_THAT(text, HasSubstr("running for 5s (seed=3)\n"));
    auto dirs = RunDirs();
    ASSERT_EQ(dirs.size(), 1u);
    auto meta = ReadFile(dirs[0] / "meta.json");
    ASSERT_TRUE(meta);
    EXPECT_THAT(*meta, HasSubstr("\"seed\": 3,"));
    EXPECT_THAT(*meta, HasSubstr("\"ended_at\": "));
    // The version `marrowtide version` prints, set by the build.
    EXPECT_THAT(*meta, HasSubstr(fmt::format("\"marrowtide_version\": \"{}\"", Version())));
    EXPECT_EQ(Version(), MT_CONFIGURED_VERSION);
  }
}

// A spec with actions and no properties runs, and says that it checks nothing.
TEST_F(ExecuteWeb, ActionsWithoutPropertiesRunWithAWarning) {
  Status st = Execute(Context().WithTimeout(90s),
                      WebSettings(fs::absolute("testdata/actions_only.ts").string(), TodoURL(), 1s),
                      out_);
  ASSERT_TRUE(st) << st.error().message() << "\n" << out_->text();
  EXPECT_THAT(out_->text(), HasSubstr("spec loaded into verifier\n"
                                      "warn: the spec has no properties: this run checks nothing\n"));
  EXPECT_THAT(out_->text(), HasSubstr("run complete: "));
  EXPECT_EQ(MarkedProcessesAfterWait(marker_), 0);
}

// Former bug: a non-positive duration was found only once the loop started,
// after the browser had started and an empty run directory was written
// ("runner: runner: Duration must be positive"); a URL the browser cannot
// open as a page failed only at load. Both now fail before anything starts.
TEST_F(ExecuteWeb, BadSettingsFailBeforeAnythingStarts) {
  struct Case {
    Settings settings;
    std::string error;
  } cases[] = {
      {WebSettings(TodoSpec(), TodoURL(), 0s), "--duration must be positive (got 0s)"},
      {WebSettings(TodoSpec(), TodoURL(), -1s), "--duration must be positive (got -1s)"},
      {WebSettings(TodoSpec(), "ftp://x", 5s),
       "--bundle-id must be an http, https or file URL for --platform web (got \"ftp://x\")"},
      {WebSettings(TodoSpec(), "javascript:alert(1)", 5s),
       "--bundle-id must be an http, https or file URL for --platform web "
       "(got \"javascript:alert(1)\")"},
  };
  for (Case& c : cases) {
    out_ = std::make_shared<marrowtide::testing::StringWriter>();
    Status st = Execute(Context().WithTimeout(90s), c.settings, out_);
    ASSERT_FALSE(st) << out_->text();
    EXPECT_EQ(st.error().message(), c.error);
    EXPECT_EQ(out_->text(), "");
    EXPECT_EQ(MarkedProcesses(marker_), 0);
    EXPECT_TRUE(RunDirs().empty());
  }
}

// A peer that connects to the agent port and never says HELLO must not hold
// up a run whose launch failed: the run returns once the launch failed,
// not when the SDK wait of a minute runs out.
TEST_F(ExecuteWeb, SilentPeerDoesNotDelayAFailedLaunch) {
  // The page's server takes every connection and, after a while, drops them
  // unanswered and stops listening, so the launch fails a few seconds in.
  auto page = TcpListener::Listen("127.0.0.1", 0);
  ASSERT_TRUE(page);
  const std::set<int> before = OwnListeningPorts();
  Context serving = Context().WithTimeout(30s);
  std::thread page_server([&] {
    std::vector<TcpConn> held;
    Clock::time_point drop_at = Clock::now() + 3s;
    while (Clock::now() < drop_at) {
      auto conn = (*page)->Accept(serving.WithDeadline(drop_at));
      if (conn) held.push_back(std::move(*conn));
    }
    // Closed with the listener, so that a retry is refused and not left
    // waiting in the backlog.
    for (auto& c : held) (void)c.Close();
    (void)(*page)->Close();
  });
  std::optional<TcpConn> peer;
  std::thread silent([&] {
    // The agent listener is the one port this process opens meanwhile.
    for (int i = 0; i < 300; ++i) {
      for (int port : OwnListeningPorts()) {
        if (before.contains(port)) continue;
        auto conn = TcpConn::Dial(Context().WithTimeout(1s), "127.0.0.1", uint16_t(port));
        if (conn) peer = std::move(*conn);
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
  });

  auto start = Clock::now();
  Status st = Execute(Context().WithTimeout(90s),
                      WebSettings(TodoSpec(), fmt::format("http://127.0.0.1:{}/", (*page)->port()), 5s),
                      out_);
  const auto took = Clock::now() - start;
  silent.join();
  page_server.join();
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(), StartsWith("launch app: page load error "));
  EXPECT_TRUE(peer.has_value()) << "never found the agent listener";
  EXPECT_LT(took, 30s);
  EXPECT_EQ(MarkedProcessesAfterWait(marker_), 0);
}

}  // namespace
}  // namespace marrowtide::testrun

namespace marrowtide::testrun {
namespace {

// Several workers: each explores with its own browser, seed and run
// directory; whether they finish or fail, no browser outlives the command.
TEST_F(ExecuteWeb, WorkersRunApartAndLeaveNoProcessBehind) {
  Settings settings = WebSettings(TodoSpec(), TodoURL(), 3s);
  auto results = ExecuteFleet(Context().WithTimeout(120s), settings, {.workers = 3}, out_);
  ASSERT_TRUE(FleetStatus(results)) << FleetStatus(results).error().message() << out_->text();
  EXPECT_EQ(MarkedProcessesAfterWait(marker_), 0) << "browser processes left behind";
  std::set<std::string> dirs;
  for (const WorkerResult& r : results) {
    ASSERT_TRUE(r.report);
    EXPECT_EQ(r.seed, 3 + r.worker - 1);
    EXPECT_EQ(r.report->seed, r.seed);
    EXPECT_GT(r.report->outcome.step_count, 0);
    EXPECT_THAT(r.report->directory.filename().string(), EndsWith(fmt::format("-w{}", r.worker)));
    auto meta = ReadFile(r.report->directory / "meta.json");
    ASSERT_TRUE(meta);
    EXPECT_THAT(*meta, HasSubstr(fmt::format("\"seed\": {},", r.seed)));
    EXPECT_THAT(*meta, HasSubstr(fmt::format("\"worker\": {}", r.worker)));
    dirs.insert(r.report->directory.string());
    // Every line a worker printed carries its tag.
    EXPECT_THAT(out_->text(), HasSubstr(fmt::format("[w{}] running for 3s (seed={})\n",
                                                    r.worker, r.seed)));
  }
  EXPECT_EQ(dirs.size(), 3u);
  EXPECT_EQ(RunDirs().size(), 3u);

  // All of them failing after their browsers started.
  out_ = std::make_shared<marrowtide::testing::StringWriter>();
  settings.spec = fs::absolute("testdata/throws_at_load.ts").string();
  results = ExecuteFleet(Context().WithTimeout(120s), settings, {.workers = 2}, out_);
  Status st = FleetStatus(results);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(), StartsWith("2 of 2 workers failed; worker 1: load spec: "));
  EXPECT_THAT(out_->text(), HasSubstr("[w2] error: load spec: "));
  EXPECT_EQ(MarkedProcessesAfterWait(marker_), 0) << "browser processes left behind";
}

// Cancelling the command's context ends every worker's run early, and
// their clean-up still runs.
TEST_F(ExecuteWeb, CancellingTheCommandEndsEveryWorker) {
  Context ctx = Context().WithCancel();
  std::thread cancel([ctx] {
    std::this_thread::sleep_for(8s);
    ctx.Cancel();
  });
  auto started = Clock::now();
  auto results = ExecuteFleet(ctx, WebSettings(TodoSpec(), TodoURL(), 10min), {.workers = 2}, out_);
  cancel.join();
  EXPECT_LT(Clock::now() - started, 60s);
  EXPECT_EQ(MarkedProcessesAfterWait(marker_), 0) << "browser processes left behind";
  for (const auto& dir : RunDirs()) {
    auto meta = ReadFile(dir / "meta.json");
    ASSERT_TRUE(meta);
    EXPECT_THAT(*meta, HasSubstr("\"ended_at\": ")) << dir;
  }
}

}  // namespace
}  // namespace marrowtide::testrun
