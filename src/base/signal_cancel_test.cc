#include "base/signal_cancel.h"

#include <unistd.h>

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
