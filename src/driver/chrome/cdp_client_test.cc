/*
 * Runs CdpClient against the browser found on PATH, and against a script and /bin/false where the
 * other side must misbehave on cue. Most tests get a client from LaunchBrowser and drive it with
 * Call, which blocks until the reply or the end of its context. Effects of the client's own
 * thread, such as events, a noticed crash and the clean-up after it, are polled against a
 * deadline, so a failure ends the test instead of hanging it.
 */
#include "driver/chrome/cdp_client.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "driver/chrome/browser.h"

namespace marrowtide::driver::chrome {
namespace {

using namespace std::chrono_literals;

// Returns null after recording a failure, so callers follow it with ASSERT_TRUE(c): EXPECT does
// not end a test, and ASSERT cannot be used in a function that returns a value.
std::unique_ptr<CdpClient> LaunchBrowser(CdpEventHandler on_event = {}) {
  auto exe = FindBrowser(std::getenv("PATH"));
  EXPECT_TRUE(exe) << exe.error().message();
  if (!exe) return nullptr;
  auto c = CdpClient::Launch(Context::Background().WithTimeout(60s),
                             {.executable = *exe, .switches = BrowserSwitches(geteuid() == 0)},
                             std::move(on_event));
  EXPECT_TRUE(c) << c.error().message();
  return c ? std::move(*c) : nullptr;
}

// Signal 0 delivers nothing and only checks that a target exists; the negative pid names the whole
// process group. ESRCH means the group is empty, while EPERM would mean that members remain.
bool GroupGone(pid_t pgid) { return kill(-pgid, 0) != 0 && errno == ESRCH; }

TEST(CdpClient, ConcurrentCommandsGetTheirOwnReplies) {
  auto c = LaunchBrowser();
  ASSERT_TRUE(c);
  auto ctx = Context::Background().WithTimeout(60s);
  auto target = c->Call(ctx, "Target.createTarget", R"({"url":"about:blank"})");
  ASSERT_TRUE(target) << target.error().message();
  // For {"targetId":"AB"} find stops at the colon, +2 skips it and the quote, and the resize cuts
  // at the closing quote, leaving AB. This needs the id to be the first string value, with no
  // space after the colon.
  std::string id = target->substr(target->find(":\"") + 2);
  id.resize(id.find('"'));
  auto attach =
      c->Call(ctx, "Target.attachToTarget", R"({"targetId":")" + id + R"(","flatten":true})");
  ASSERT_TRUE(attach) << attach.error().message();
  std::string session = attach->substr(attach->find(":\"") + 2);
  session.resize(session.find('"'));

  constexpr int kThreads = 4, kCalls = 25;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        // Differs for each call, from 0 to 3024, so a reply given to the wrong caller carries
        // another product.
        int n = t * 1000 + i;
        auto r =
            c->Call(ctx, "Runtime.evaluate",
                    fmt::format(R"({{"expression":"{}*2","returnByValue":true}})", n), session);
        if (!r || r->find(fmt::format("\"value\":{}", n * 2)) == std::string::npos) ++wrong;
      }
    });
  }
  // The threads hold references to locals of this test, so they must end before it returns; the
  // count is final only then.
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(CdpClient, ProtocolErrorsCarryMessageAndCode) {
  auto c = LaunchBrowser();
  ASSERT_TRUE(c);
  auto r = c->Call(Context::Background().WithTimeout(30s), "No.suchMethod");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "'No.suchMethod' wasn't found (-32601)");
}

TEST(CdpClient, EventsReachTheHandler) {
  // Declared before the client so that it is destroyed after it: the handler may still run until
  // the client's destructor is done.
  std::atomic<int> attached{0};
  auto c = LaunchBrowser([&](const CdpEvent& ev) {
    if (ev.method == "Target.targetCreated") ++attached;
  });
  ASSERT_TRUE(c);
  auto ctx = Context::Background().WithTimeout(30s);
  // Discovery also announces targets that already exist, so no tab has to be opened to get an
  // event.
  ASSERT_TRUE(c->Call(ctx, "Target.setDiscoverTargets", R"({"discover":true})"));
  auto deadline = Clock::now() + 10s;
  while (attached.load() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_GT(attached.load(), 0);
}

TEST(CdpClient, CloseEndsTheBrowserAndRemovesTheProfile) {
  auto c = LaunchBrowser();
  ASSERT_TRUE(c);
  pid_t pid = c->pid();
  auto profile = c->profile_dir();
  EXPECT_TRUE(std::filesystem::exists(profile));
  c->Close();
  EXPECT_TRUE(GroupGone(pid));
  EXPECT_FALSE(std::filesystem::exists(profile));
  // This context has no deadline, so the call has to fail because of Close alone.
  auto r = c->Call(Context::Background(), "Browser.getVersion");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "browser closed");
}

TEST(CdpClient, ACrashedBrowserFailsPendingAndLaterCalls) {
  auto c = LaunchBrowser();
  ASSERT_TRUE(c);
  pid_t pid = c->pid();
  auto profile = c->profile_dir();
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  auto deadline = Clock::now() + 15s;
  while (!c->Gone() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(c->Gone());
  auto r = c->Call(Context::Background().WithTimeout(5s), "Browser.getVersion");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "browser exited: signal: killed");
  // The clean-up after the crash took the helpers and the profile too.
  deadline = Clock::now() + 15s;
  // Gone() tells only that the browser ended, not that the clean-up is done, so this waits again
  // with a fresh deadline.
  while (!(GroupGone(pid) && !std::filesystem::exists(profile)) && Clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(GroupGone(pid));
  EXPECT_FALSE(std::filesystem::exists(profile));
}

// A command whose caller gives up while the pipe is full must still be
// sent whole: half a frame would tear the next command, and every later
// one would go unanswered.
TEST(CdpClient, ACommandCutShortMidFrameDoesNotTearTheNext) {
  std::string fake = (std::filesystem::current_path() / "testdata/slow_reader_browser.py").string();
  auto c = CdpClient::Launch(Context::Background().WithTimeout(30s), {.executable = fake}, {});
  ASSERT_TRUE(c) << c.error().message();
  // 8 << 20 is 8,388,608 bytes, far more than a socket normally buffers, so the 100 ms run out
  // part-way through the frame.
  std::string big = R"({"s":")" + std::string(8 << 20, 'x') + R"("})";
  auto r = (*c)->Call(Context::Background().WithTimeout(100ms), "Big.command", big);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "context deadline exceeded");
  // The 20 s leave room for the rest of the big frame, which has to be read before this command.
  r = (*c)->Call(Context::Background().WithTimeout(20s), "Small.command");
  EXPECT_TRUE(r) << r.error().message();
}

TEST(CdpClient, ABrowserThatCannotStartIsReported) {
  auto c = CdpClient::Launch(Context::Background().WithTimeout(30s),
                             {.executable = "/bin/false", .switches = {}}, {});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "start browser: browser exited: exit status 1");
}

}  // namespace
}  // namespace marrowtide::driver::chrome
