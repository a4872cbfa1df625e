#include "base/context.h"

#include <poll.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

namespace marrowtide {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundIsNeverDone) {
  Context ctx;
  EXPECT_FALSE(ctx.Done());
  EXPECT_FALSE(ctx.Err().has_value());
  EXPECT_FALSE(ctx.Deadline().has_value());
}

TEST(Context, CancelReachesChildrenNotParent) {
  Context parent;
  Context child = parent.WithCancel();
  Context grandchild = child.WithTimeout(1h);
  child.Cancel();
  EXPECT_FALSE(parent.Done());
  ASSERT_TRUE(grandchild.Err().has_value());
  EXPECT_EQ(grandchild.Err()->message(), "context canceled");
  EXPECT_TRUE(Is(*grandchild.Err(), ErrorCode::kCancelled));
  // Deriving from a cancelled context gives a cancelled context.
  EXPECT_TRUE(child.WithCancel().Done());
}

TEST(Context, DeadlineEndsWaitsWithItsOwnError) {
  Context ctx = Context().WithTimeout(30ms);
  auto start = Clock::now();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto st = WaitFd(ctx, fds[0], POLLIN);  // nothing will ever be written
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "context deadline exceeded");
  EXPECT_TRUE(Is(st.error(), ErrorCode::kDeadlineExceeded));
  EXPECT_GE(Clock::now() - start, 30ms);
  EXPECT_LT(Clock::now() - start, 2s);
  close(fds[0]);
  close(fds[1]);
}

TEST(Context, CancelFromAnotherThreadInterruptsBlockedWait) {
  Context ctx = Context().WithCancel();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    ctx.Cancel();
  });
  auto st = WaitFd(ctx, fds[0], POLLIN);
  t.join();
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrorCode::kCancelled));
  EXPECT_FALSE(SleepFor(ctx, 1h));
  close(fds[0]);
  close(fds[1]);
}

TEST(Context, ChildDeadlineNeverLaterThanParent) {
  Context parent = Context().WithTimeout(10ms);
  Context child = parent.WithTimeout(1h);
  EXPECT_EQ(child.Deadline(), parent.Deadline());
  EXPECT_TRUE(child.WaitFor(1h));
}

// Former bug: now + a timeout of 2562047h overflowed into the past, so the
// longest timeouts ended at once.
TEST(Context, LongestTimeoutsHoldAtTheLastInstant) {
  for (Duration d : {Duration(std::chrono::hours(2562047)), Duration::max()}) {
    Context ctx = Context().WithTimeout(d);
    EXPECT_FALSE(ctx.Done());
    EXPECT_FALSE(ctx.WaitFor(10ms));
    ASSERT_TRUE(ctx.Deadline());
    EXPECT_GT(*ctx.Deadline(), Clock::now() + std::chrono::hours(24 * 365 * 100));
  }
  EXPECT_EQ(AddSaturated(Clock::time_point::max() - 1s, 2s), Clock::time_point::max());
  EXPECT_EQ(AddSaturated(Clock::time_point::min() + 1s, -2s), Clock::time_point::min());
  EXPECT_EQ(AddSaturated(Clock::time_point(5s), -2s), Clock::time_point(3s));
}

TEST(Error, WrapKeepsIdentityAndReadsAsPath) {
  Error base = NotExistError("open x: no such file or directory");
  auto wrapped = Wrap(Wrap(base, "read state").error(), "step {} snapshot", 12);
  EXPECT_EQ(wrapped.error().message(),
            "step 12 snapshot: read state: open x: no such file or directory");
  EXPECT_TRUE(Is(wrapped.error(), ErrorCode::kNotExist));
  EXPECT_FALSE(Is(wrapped.error(), ErrorCode::kNoAction));
}

}  // namespace
}  // namespace marrowtide
