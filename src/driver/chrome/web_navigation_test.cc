// The web driver against pages that navigate: a capture while the page
// loads again, and navigations that would leave the app.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "driver/chrome/web_driver.h"

namespace marrowtide::driver::chrome {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

std::string PageUrl(std::string_view name) {
  return "file://" + (std::filesystem::current_path() / "testdata" / name).string();
}

Context TestContext() { return Context::Background().WithTimeout(60s); }

std::unique_ptr<Driver> StartDriver(Options opts = {}) {
  auto d = Driver::Start(Context::Background().WithTimeout(60s), std::move(opts));
  EXPECT_TRUE(d) << d.error().message();
  return d ? std::move(*d) : nullptr;
}

// Enter in a form's field submits it and the page loads again; pictures
// taken meanwhile come back (or give up) within a few seconds instead of
// waiting out the browser's 30 s.
TEST(WebNavigation, CapturesDuringANavigationEndWithinABound) {
  auto d = StartDriver();
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->Launch(TestContext(), PageUrl("submit.html"), false));
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(d->Tap(TestContext(), 120, 35));
    ASSERT_TRUE(d->InputText(TestContext(), "r" + std::to_string(round)));
    ASSERT_TRUE(d->PressKey(TestContext(), "enter"));
    auto started = Clock::now();
    auto shot = d->Screenshot(TestContext());
    auto took = Clock::now() - started;
    // Generous for a loaded machine, far below the browser's own 30 s.
    EXPECT_LT(took, 12s) << "round " << round;
    if (shot) EXPECT_GT(shot->png.size(), 0u);
    ASSERT_TRUE(d->WaitForIdle(TestContext().WithTimeout(10s), 10s));
  }
  // The driver still works after it.
  auto shot = d->Screenshot(TestContext());
  ASSERT_TRUE(shot) << shot.error().message();
  EXPECT_EQ(shot->width, 1280);
}

}  // namespace
}  // namespace marrowtide::driver::chrome
