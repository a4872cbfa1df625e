/*
 * Checks the progress log from single formatted lines up to concurrent logging through a real
 * pipe. Most tests put a RecordingWriter behind a ProgressHandler or Logger and compare the list
 * of writes, which shows both the text and how many Write calls produced it. The last test uses
 * FdWriter instead, since there the lock around short writes is what matters.
 */
#include "base/progress_log.h"

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace marrowtide {
namespace {

using namespace std::chrono_literals;

// Collects whole writes; fails every write when told to.
class RecordingWriter : public OutputWriter {
 public:
  Status Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    // A failed write records nothing, so writes() lists only the deliveries that succeeded.
    if (fail_) return MakeError("disk full");
    writes_.emplace_back(data);
    return Ok();
  }
  // Returns a copy made under the lock, so the caller can inspect it while other threads go on
  // writing.
  std::vector<std::string> writes() {
    std::lock_guard lock(mu_);
    return writes_;
  }
  // Read under mu_ but set directly by the test, so set it before any other thread uses the
  // writer.
  bool fail_ = false;

 private:
  std::mutex mu_;
  std::vector<std::string> writes_;
};

TEST(ProgressHandlerTest, LinesForTheLoopsRecords) {
  Error err("hierarchy: connection refused");
  struct Case {
    LogRecord record;
    std::string line;
  } cases[] = {
      {{"step", kLevelInfo, {Int("index", 3), Str("screen", "Home"), Int("nodes", 41)}},
       "step index=3 screen=\"Home\" nodes=41\n"},
      {{"hierarchy fetch failed", kLevelWarn, {Int("step", 4), ErrAttr(err)}},
       "warn: hierarchy fetch failed step=4 err=hierarchy: connection refused\n"},
      {{"screenshot capture failed", kLevelWarn, {Int("step", 4), Bool("after", true), ErrAttr(err)}},
       "warn: screenshot capture failed step=4 after=true err=hierarchy: connection refused\n"},
      {{"boom", kLevelError, {}}, "error: boom\n"},
      // Levels between the named ones keep their offset in the prefix.
      {{"odd", kLevelWarn + 2, {}}, "warn+2: odd\n"},
      {{"odd", kLevelInfo + 3, {}}, "odd\n"},
      // Empty and quoted screen names.
      {{"step", kLevelInfo, {Str("screen", "")}}, "step screen=\"\"\n"},
      {{"step", kLevelInfo, {Str("screen", "say \"hi\"")}}, "step screen=\"say \\\"hi\\\"\"\n"},
      {{"m", kLevelInfo, {Str("s", "a\\b\nc\td\x01 é")}}, "m s=\"a\\\\b\\nc\\td\\x01 é\"\n"},
      {{"m", kLevelInfo, {Bool("ok", false), Int("n", -7)}}, "m ok=false n=-7\n"},
      // Text from outside cannot start a line of its own or steer the
      // terminal, whether it sits in the message or in an error.
      {{"m\nstep index=9", kLevelInfo, {ErrAttr(Error("x\nstep index=9\x1b[2J"))}},
       "m\\nstep index=9 err=x\\nstep index=9\\x1b[2J\n"},
      {{"m", kLevelInfo, {Dur("took", 1500ms), Dur("idle", 5min)}}, "m took=1.5s idle=5m0s\n"},
      {{"m", kLevelInfo, {Float("a", 1.5), Float("b", 1e6), Float("c", 123456), Float("d", 0.0001),
                          Float("e", 1.5e-5)}},
       "m a=1.5 b=1e+06 c=123456 d=0.0001 e=1.5e-05\n"},
  };
  for (const Case& c : cases) {
    // A fresh writer for each case keeps earlier lines out of the comparison.
    auto writer = std::make_shared<RecordingWriter>();
    ProgressHandler handler(writer, kLevelInfo);
    ASSERT_TRUE(handler.Handle(c.record)) << c.line;
    // Exactly one element is expected, so a line split over two Write calls would fail even with
    // the right text.
    EXPECT_THAT(writer->writes(), testing::ElementsAre(c.line));
  }
}

TEST(ProgressHandlerTest, LevelNames) {
  struct Case {
    int level;
    const char* name;
  } cases[] = {{kLevelDebug, "DEBUG"}, {kLevelInfo, "INFO"},  {kLevelWarn, "WARN"},
               {kLevelError, "ERROR"}, {kLevelDebug - 2, "DEBUG-2"}, {kLevelInfo - 1, "DEBUG+3"},
               {kLevelWarn + 2, "WARN+2"}, {kLevelError + 5, "ERROR+5"}};
  // Named levels print without an offset. kLevelInfo - 1 reads DEBUG+3 because names count up from
  // the nearest lower level, not down from the next one.
  for (const Case& c : cases) EXPECT_EQ(LevelName(c.level), c.name) << c.level;
}

TEST(ProgressHandlerTest, LoggerDropsRecordsBelowInfo) {
  auto writer = std::make_shared<RecordingWriter>();
  Logger logger = NewProgressLogger(writer);
  logger.Debug("hidden", {Int("n", 1)});
  logger.Info("shown");
  logger.Warn("careful");
  // The debug record is missing altogether, not written as an empty line, and only the warning
  // carries a prefix.
  EXPECT_THAT(writer->writes(), testing::ElementsAre("shown\n", "warn: careful\n"));
  EXPECT_FALSE(logger.handler()->Enabled(kLevelDebug));
  EXPECT_TRUE(logger.handler()->Enabled(kLevelInfo));
}

TEST(ProgressHandlerTest, HandleReturnsTheWritersError) {
  auto writer = std::make_shared<RecordingWriter>();
  writer->fail_ = true;
  ProgressHandler handler(writer, kLevelInfo);
  auto st = handler.Handle({"step", kLevelInfo, {}});
  ASSERT_FALSE(st);
  // The writer's own message must come through Handle unchanged, with no text added around it.
  EXPECT_EQ(st.error().message(), "disk full");
}

// Several capture threads log at once through a pipe, with lines longer than
// the pipe's atomic write size; every line read back must be whole.
TEST(ProgressHandlerTest, ConcurrentLinesNeverInterleave) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string received;
  // The reader has to run alongside the writers: a pipe holds far less than the roughly 8 MB
  // logged here, so without it they would block for good.
  std::thread reader([&] {
    char buf[1024];  // small reads let writers refill the pipe mid-line
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) received.append(buf, size_t(n));
  });
  Logger logger = NewProgressLogger(std::make_shared<FdWriter>(fds[1]));

  constexpr int kThreads = 4, kLines = 100;
  // At 20000 bytes the padding alone exceeds Linux's 4096-byte limit for atomic pipe writes, so
  // only FdWriter's lock can keep a line together.
  const std::string filler(20000, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i)
        logger.Warn("screenshot capture failed", {Int("step", i), Int("task", t), Str("pad", filler)});
    });
  }
  // The writers must finish before the write end is closed; that close then gives the reader its
  // EOF and lets its own join return.
  for (auto& th : threads) th.join();
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);

  std::istringstream in(received);
  std::set<std::string> seen;
  std::string line;
  while (std::getline(in, line)) {
    ASSERT_TRUE(line.starts_with("warn: screenshot capture failed step=")) << line.substr(0, 80);
    // Checking both the start and the full padding at the end catches a line with another thread's
    // bytes inside it.
    ASSERT_TRUE(line.ends_with(" pad=\"" + filler + "\"")) << line.substr(0, 80);
    seen.insert(line);
  }
  // Each step and task pair occurs once, so 4 threads with 100 lines each must leave 400 distinct
  // lines; a lost one would make the set smaller.
  EXPECT_EQ(seen.size(), size_t{kThreads * kLines});
}

}  // namespace
}  // namespace marrowtide
