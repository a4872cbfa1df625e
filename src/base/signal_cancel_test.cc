#include "base/signal_cancel.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include <gtest/gtest.h>

#include <thread>

#include "base/process.h"

namespace marrowtide {
namespace {

using namespace std::chrono_literals;

bool DoneWithin(const Context& ctx, Duration d) {
  for (auto end = Clock::now() + d; Clock::now() < end; std::this_thread::sleep_for(10ms)) {
    if (ctx.Done()) return true;
  }
  return ctx.Done();
}

TEST(CancelOnSignal, EachSignalCancelsInsteadOfEnding) {
  for (int sig : {SIGINT, SIGTERM}) {
    Context ctx = Context().WithCancel();
    CancelOnSignal on_signal(ctx);
    // A thread started afterwards must not take the signal either.
    std::thread other([] { std::this_thread::sleep_for(300ms); });
    ASSERT_EQ(kill(getpid(), sig), 0);
    EXPECT_TRUE(DoneWithin(ctx, 5s)) << sig;
    EXPECT_EQ(on_signal.received(), sig);
    other.join();
  }
}

// The callback form: the first signal goes to the callback, with nothing
// cancelled; a second ends the process at once with that signal.
TEST(CancelOnSignal, TheCallbackGetsTheFirstSignalAndASecondEndsTheProcess) {
  for (int sig : {SIGINT, SIGTERM}) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::atomic<int> seen{0};
      CancelOnSignal on_signal([&seen](int s) { seen = s; });
      kill(getpid(), sig);
      for (int i = 0; i < 500 && seen == 0; ++i) std::this_thread::sleep_for(10ms);
      if (seen != sig || on_signal.received() != sig) _exit(2);
      kill(getpid(), sig);
      std::this_thread::sleep_for(5s);
      _exit(3);  // not reached: the second signal ends the process
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), sig);
  }
}

// Children do not inherit the blocked signals: a SIGTERM still ends them.
TEST(CancelOnSignal, ChildrenStillDieOfSignals) {
  Context ctx = Context().WithCancel();
  CancelOnSignal on_signal(ctx);
  auto out = RunProcess(Context().WithTimeout(10s),
                        {.argv = {"sh", "-c", "kill -TERM $$; sleep 5"}});
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->status.signal, SIGTERM);
  EXPECT_FALSE(ctx.Done());
}

}  // namespace
}  // namespace marrowtide
