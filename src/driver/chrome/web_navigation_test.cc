// The web driver against pages that navigate: a capture while the page
// loads again, and navigations that would leave the app.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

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

// Polls until the page's location ends with `suffix`, or 20 s pass.
std::string LocationWhenAt(Driver& d, std::string_view suffix) {
  std::string href;
  for (auto until = Clock::now() + 20s; Clock::now() < until;) {
    auto r = d.Evaluate(TestContext(), "location.href");
    href = r ? *r : "";
    if (href.ends_with(std::string(suffix) + "\"")) break;
    std::this_thread::sleep_for(20ms);
  }
  return href;
}

// Polls for the turned-back addresses for up to `wait`.
std::vector<std::string> TurnedBack(Driver& d, Duration wait) {
  std::vector<std::string> all;
  for (auto until = Clock::now() + wait; Clock::now() < until && all.empty();) {
    all = d.TakeTurnedBack();
    std::this_thread::sleep_for(20ms);
  }
  return all;
}

// A link to another site is stopped (the page stays); a file outside the
// app's directory is left again; the app's own pages open.
TEST(WebNavigation, NavigationsOutOfTheAppAreStoppedOrTurnedBack) {
  auto d = StartDriver();
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->Launch(TestContext(), PageUrl("leave.html"), false));
  ASSERT_TRUE(d->Evaluate(TestContext(), "window.stayed = 'yes'"));

  ASSERT_TRUE(d->Evaluate(TestContext(), "document.getElementById('away').click()"));
  EXPECT_THAT(TurnedBack(*d, 20s), ::testing::ElementsAre("http://127.0.0.1:9/about"));
  // Stopped, not reloaded: the same document, its script state intact.
  EXPECT_EQ(*d->Evaluate(TestContext(), "window.stayed"), R"("yes")");
  EXPECT_THAT(LocationWhenAt(*d, "/leave.html"), HasSubstr("/leave.html"));

  ASSERT_TRUE(d->Evaluate(TestContext(), "document.getElementById('outside').click()"));
  EXPECT_THAT(TurnedBack(*d, 20s), ::testing::ElementsAre("file:///etc/hostname"));
  EXPECT_THAT(LocationWhenAt(*d, "/leave.html"), HasSubstr("testdata/leave.html"));

  ASSERT_TRUE(d->Evaluate(TestContext(), "document.getElementById('inside').click()"));
  EXPECT_THAT(LocationWhenAt(*d, "/plain.html"), HasSubstr("testdata/plain.html"));
  EXPECT_THAT(d->TakeTurnedBack(), ::testing::IsEmpty());
}

TEST(WebNavigation, AllowedOriginsAndAnUnguardedDriverLetNavigationsGo) {
  for (Options opts : {Options{.allowed_origins = {"http://127.0.0.1:9"}},
                       Options{.keep_in_app = false}}) {
    auto d = StartDriver(opts);
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->Launch(TestContext(), PageUrl("leave.html"), false));
    ASSERT_TRUE(d->Evaluate(TestContext(), "document.getElementById('away').click()"));
    // Nothing answers there: the browser shows its error page.
    EXPECT_THAT(LocationWhenAt(*d, "chromewebdata/"), HasSubstr("chrome-error:"));
    EXPECT_THAT(d->TakeTurnedBack(), ::testing::IsEmpty());
  }
}

}  // namespace
}  // namespace marrowtide::driver::chrome
