#include "base/process.h"

#include <unistd.h>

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
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST(Process, EnvironmentAndExtraFds) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto p = Process::Start({.argv = {"sh", "-c", "echo \"$GREETING\" >&3"},
                           .env = std::vector<std::string>{"GREETING=hi", "PATH=/usr/bin:/bin"},
                           .extra_fds = {{3, fds[1]}}});
  ASSERT_TRUE(p) << p.error().message();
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
