/*
 * Runs real programs such as sh, sleep and cat through RunProcess and Process::Start and checks
 * what comes back. The cases cover captured and merged output, deadlines, signal state,
 * environment, extra descriptors and the wording of errors. They need a system with these tools on
 * PATH, and the signal test also reads /proc.
 */
#include "base/process.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <iterator>

#include <gtest/gtest.h>

namespace marrowtide {
namespace {

using namespace std::chrono_literals;

TEST(Process, CapturesOutputAndExitStatus) {
  auto out = RunProcess(Context(), {.argv = {"sh", "-c", "echo out; echo err >&2; exit 3"}});
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->out, "out\n");
  EXPECT_EQ(out->err, "err\n");
  EXPECT_EQ(out->status.code, 3);
  EXPECT_EQ(ExitStatusError(out->status).message(), "exit status 3");
}

// Both streams share one pipe here, so the three writes arrive in the order the shell made them.
TEST(Process, MergedOutputKeepsOrder) {
  auto out = RunProcess(Context(), {.argv = {"sh", "-c", "echo a; echo b >&2; echo c"},
                                    .merge_stderr = true});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->out, "a\nb\nc\n");
}

TEST(Process, ContextDeadlineKillsChild) {
  auto start = Clock::now();
  auto out = RunProcess(Context().WithTimeout(50ms), {.argv = {"sleep", "30"}});
  ASSERT_FALSE(out);
  EXPECT_TRUE(Is(out.error(), ErrorCode::kDeadlineExceeded));
  // Far below the 30 seconds sleep would take, so passing shows the child was killed, not waited
  // out.
  EXPECT_LT(Clock::now() - start, 5s);
}

// The line of /proc/<pid>/status that starts with key, e.g. "SigIgn:\t0...0".
std::string StatusLine(const std::string& status, std::string_view key) {
  // The added colon makes the whole key match. The result stops before the newline, and a missing
  // key gives "".
  size_t at = status.find(std::string(key) + ":");
  if (at == std::string::npos) return "";
  return status.substr(at, status.find('\n', at) - at);
}

// Former bug: only SIGPIPE was reset, so a program started in the
// background of a non-interactive shell (SIGINT ignored) passed the
// ignored SIGINT on to its browser, which Ctrl-C then could not stop.
TEST(Process, ChildStartsWithDefaultSignalsAndAnEmptyMask) {
  const int ignored[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGUSR1, SIGPIPE};
  struct sigaction ignore {}, saved[std::size(ignored)];
  ignore.sa_handler = SIG_IGN;
  // Ignored signals and the blocked mask pass through fork and exec, so cat would report them in
  // its own status unless Start reset them.
  for (size_t i = 0; i < std::size(ignored); i++) sigaction(ignored[i], &ignore, &saved[i]);
  sigset_t blocked, old_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  sigaddset(&blocked, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);

  auto out = RunProcess(Context(), {.argv = {"cat", "/proc/self/status"}});

  // Restored before the first ASSERT, which returns from the test on failure and would leave later
  // tests with the changed signal state.
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  for (size_t i = 0; i < std::size(ignored); i++) sigaction(ignored[i], &saved[i], nullptr);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(StatusLine(out->out, "SigIgn"), "SigIgn:\t0000000000000000") << out->out;
  EXPECT_EQ(StatusLine(out->out, "SigBlk"), "SigBlk:\t0000000000000000") << out->out;
}

TEST(Process, EnvironmentAndExtraFds) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto p = Process::Start({.argv = {"sh", "-c", "echo \"$GREETING\" >&3"},
                           .env = std::vector<std::string>{"GREETING=hi", "PATH=/usr/bin:/bin"},
                           .extra_fds = {{3, fds[1]}}});
  ASSERT_TRUE(p) << p.error().message();
  // With the parent's write end closed, the read below gets EOF instead of hanging if the child
  // writes nothing.
  close(fds[1]);
  char buf[16] = {};
  ASSERT_EQ(read(fds[0], buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "hi\n");
  auto st = (*p)->Wait(Context());
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->ok());
  close(fds[0]);
}

TEST(Process, MissingProgramNamesTheSearch) {
  auto r = LookPathIn("no-such-tool", "/nonexistent");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "exec: \"no-such-tool\": executable file not found in $PATH");
  // The slash bypasses the PATH search, and the lookup fails before any fork.
  auto p = Process::Start({.argv = {"/nonexistent/tool"}});
  ASSERT_FALSE(p);
}

TEST(Process, KilledStatusReadsAsSignal) {
  auto p = Process::Start({.argv = {"sleep", "30"}});
  ASSERT_TRUE(p);
  (*p)->Kill();
  auto st = (*p)->Wait(Context());
  ASSERT_TRUE(st);
  EXPECT_EQ(ExitStatusError(*st).message(), "signal: killed");
}

}  // namespace
}  // namespace marrowtide
