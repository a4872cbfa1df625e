/*
 * Tests the capture functions against a scripted driver and a real trace writer in a temporary
 * directory. The fixture wires both into one set of options and sends log output to a string, so a
 * test can compare returned values, files on disk, driver calls and exact warning text. Driver
 * calls and log text add up within a test, so a later check also covers the steps before it.
 */
#include "runner/capture.h"

#include <filesystem>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "runner/testing/fake_driver.h"
#include "base/progress_log.h"

namespace marrowtide::runner {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;

// Log handler that accepts every level and appends each formatted record to one string. The lock
// covers only the append; the tests read the string directly, after the capture call has returned.
class Lines : public LogHandler {
 public:
  bool Enabled(int) const override { return true; }
  Status Handle(const LogRecord& r) override {
    std::lock_guard lock(mu_);
    text += ProgressHandler::FormatLine(r);
    return Ok();
  }
  std::mutex mu_;
  std::string text;
};

class CaptureTest : public testing::Test {
 protected:
  void SetUp() override {
    auto dir = MakeTempDir("capture-test");
    ASSERT_TRUE(dir);
    dir_ = *dir;
    auto w = trace::NewWriter(dir_);
    ASSERT_TRUE(w);
    writer_ = std::move(*w);
    opts_.driver = &driver_;
    opts_.trace_writer = writer_.get();
    opts_.bundle_id = "com.example.app";
  }
  void TearDown() override {
    // The writer goes first, while its directory still exists; the options keep only a borrowed
    // pointer to it.
    writer_.reset();
    fs::remove_all(dir_);
  }

  fs::path dir_;
  std::unique_ptr<trace::Writer> writer_;
  FakeDriver driver_;
  Options opts_;
  // Must stay declared before the logger, whose initializer copies this pointer: members are
  // initialized in declaration order.
  std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
  Logger logger_{lines_};
};

TEST_F(CaptureTest, LogsAreConvertedInOrderAndFailuresGiveNone) {
  driver_.SetLogs({{1, "E", "app", "first"}, {2, "F", "sys", "second"}});
  auto logs = CollectLogs(Context::Background(), driver_, WallTime{});
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].unix_millis, 1);
  EXPECT_EQ(logs[0].level, "E");
  EXPECT_EQ(logs[0].tag, "app");
  EXPECT_EQ(logs[0].message, "first");
  EXPECT_EQ(logs[1].message, "second");
  // The zero time reaches the driver as 0 and the minimum level as E.
  EXPECT_THAT(driver_.Calls(), ElementsAre("RecentLogs 0 E"));

  driver_.Script("RecentLogs", {.error = Error("logcat died")});
  EXPECT_TRUE(CollectLogs(Context::Background(), driver_, WallTime{}).empty());
  EXPECT_EQ(lines_->text, "");  // silent
}

TEST_F(CaptureTest, Metrics) {
  // One nonzero value is enough for a result, even with the CPU at 0.
  driver_.SetMetrics({.cpu_percent = 0, .heap_bytes = 5});
  EXPECT_EQ(CaptureMetrics(Context::Background(), opts_, logger_, 3),
            (marrowtide::Metrics{.heap_bytes = 5}));

  driver_.SetMetrics({});
  EXPECT_EQ(CaptureMetrics(Context::Background(), opts_, logger_, 3), std::nullopt);

  driver_.Script("Metrics", {.error = Error("dumpsys failed")});
  EXPECT_EQ(CaptureMetrics(Context::Background(), opts_, logger_, 3), std::nullopt);
  // Comparing the whole text also shows that the all-zero reading above logged nothing.
  EXPECT_EQ(lines_->text, "warn: metrics capture failed step=3 err=dumpsys failed\n");

  opts_.bundle_id = "";
  EXPECT_EQ(CaptureMetrics(Context::Background(), opts_, logger_, 4), std::nullopt);
  // Four captures but three calls: the one with an empty bundle id returned before asking the
  // driver.
  EXPECT_THAT(driver_.Calls(), ElementsAre("Metrics com.example.app", "Metrics com.example.app",
                                           "Metrics com.example.app"));
}

TEST_F(CaptureTest, Screenshots) {
  driver_.SetScreenshot("png-bytes");
  CaptureScreenshot(Context::Background(), opts_, logger_, 7, false);
  CaptureScreenshot(Context::Background(), opts_, logger_, 7, true);
  // The step number is padded to five digits, and the suffix keeps step 7's two pictures apart.
  EXPECT_EQ(ReadFile(dir_ / "screenshots" / "step-00007.png").value_or(""), "png-bytes");
  EXPECT_EQ(ReadFile(dir_ / "screenshots" / "step-00007-after.png").value_or(""), "png-bytes");
  EXPECT_EQ(lines_->text, "");

  driver_.Script("Screenshot", {.error = Error("screencap failed")});
  CaptureScreenshot(Context::Background(), opts_, logger_, 8, true);
  EXPECT_EQ(lines_->text, "warn: screenshot capture failed step=8 after=true err=screencap failed\n");
}

TEST_F(CaptureTest, ScreenshotWriteFailureIsLogged) {
  // A plain file occupying the directory's name makes its creation fail, so the screenshot itself
  // succeeds and only the write goes wrong.
  ASSERT_TRUE(WriteFile(dir_ / "screenshots", "a file where the directory should be"));
  driver_.SetScreenshot("png-bytes");
  CaptureScreenshot(Context::Background(), opts_, logger_, 2, false);
  // Only the prefix is compared, leaving the error's tail open.
  EXPECT_THAT(lines_->text, testing::StartsWith(
                                "warn: screenshot write failed step=2 after=false err=mkdir screenshots: "));
}

TEST(EncodeResidualsTest, EveryPropertyInItsJsonForm) {
  EXPECT_TRUE(EncodeResiduals({}).empty());
  // The negation of false must stay a "not" node rather than be folded to true.
  auto out = EncodeResiduals({{"b", ltl::Pure(true)}, {"a", ltl::Not(ltl::Pure(false))}});
  EXPECT_EQ(out, (trace::RawMap{{"a", R"({"op":"not","arg":{"op":"false"}})"},
                                {"b", R"({"op":"true"})"}}));
}

}  // namespace
}  // namespace marrowtide::runner
