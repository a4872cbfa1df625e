// WaitForIdle against real pages that are not ready the moment they exist:
// rendering after a delay, after a slow request, after a hover, and pages
// that never settle.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "driver/chrome/web_driver.h"

namespace marrowtide::driver::chrome {
namespace {

using namespace std::chrono_literals;

std::filesystem::path TestData() { return std::filesystem::current_path() / "testdata"; }

Context TestContext() { return Context::Background().WithTimeout(30s); }

// The test pages over http on a loopback port, and /slow, which answers
// two items after 300 ms.
class PageServer {
 public:
  PageServer() {
    http_.set_mount_point("/", TestData().string());
    http_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(300ms);
      res.set_content(R"(["fetched a","fetched b"])", "application/json");
    });
    port_ = http_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { http_.listen_after_bind(); });
  }
  ~PageServer() {
    http_.stop();
    thread_.join();
  }
  std::string Url(std::string_view path) const {
    return fmt::format("http://127.0.0.1:{}/{}", port_, path);
  }

 private:
  httplib::Server http_;
  int port_ = 0;
  std::thread thread_;
};

class WaitForIdleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto d = Driver::Start(Context::Background().WithTimeout(60s), {});
    ASSERT_TRUE(d) << d.error().message();
    driver_ = d->release();
    server_ = new PageServer();
  }
  static void TearDownTestSuite() {
    delete driver_;
    delete server_;
  }
  void Open(std::string_view page) {
    auto st = driver_->Launch(TestContext(), server_->Url(page), false);
    ASSERT_TRUE(st) << st.error().message();
  }
  std::string Eval(std::string_view expr) {
    auto r = driver_->Evaluate(TestContext(), expr);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : "";
  }
  // A point 10 px inside the element's left edge, halfway down.
  std::optional<std::pair<int, int>> PointIn(std::string_view id) {
    auto at = Eval(fmt::format(
        "(() => {{ const r = document.getElementById('{}').getBoundingClientRect();"
        " return [Math.round(r.left + 10), Math.round((r.top + r.bottom) / 2)]; }})()",
        id));
    int x = 0, y = 0;
    if (std::sscanf(at.c_str(), "[%d,%d]", &x, &y) != 2) {
      ADD_FAILURE() << at;
      return std::nullopt;
    }
    return std::pair{x, y};
  }
  // Waits for idle within 5 s and returns how long it took.
  Duration Settle() {
    auto start = Clock::now();
    auto st = driver_->WaitForIdle(Context::Background().WithTimeout(5s), 5s);
    EXPECT_TRUE(st) << st.error().message();
    return Clock::now() - start;
  }
  static Driver* driver_;
  static PageServer* server_;
};
Driver* WaitForIdleTest::driver_ = nullptr;
PageServer* WaitForIdleTest::server_ = nullptr;

TEST_F(WaitForIdleTest, WaitsForWhatThePageRendersLater) {
  struct Case {
    std::string name, start, items;
  };
  const Case cases[] = {
      // Timeouts that fall due within the wait are waited for.
      {"after a delay", "renderLater(150, 3, 20)",
       R"(["item 0","item 1","item 2","item 0","item 1","item 2"])"},
      // A request in flight holds the wait until its answer is rendered.
      {"after a request", "renderFetched('/slow')",
       R"(["item 0","item 1","item 2","fetched a","fetched b"])"},
      // Asynchronous work that no timer and no request stands for.
      {"through a message channel", "viaChannel(12, 4)",
       R"(["item 0","item 1","item 2","channel"])"},
      {"through the window's messages", "viaWindowMessages(12, 4)",
       R"(["item 0","item 1","item 2","messages"])"},
      {"after animation frames", "viaFrames(2)", R"(["item 0","item 1","item 2","frames"])"},
      {"for a resize observer", "viaResize()", R"(["item 0","item 1","item 2","resized"])"},
      {"for an intersection observer", "viaIntersection()",
       R"(["item 0","item 1","item 2","seen"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open("idle.html");
    // The page's own first items come from timeouts of their own: on a slow
    // machine they would still be on their way when the case starts.
    Settle();
    ASSERT_TRUE(driver_->Evaluate(TestContext(), c.start));
    Settle();
    EXPECT_EQ(Eval("[...document.querySelectorAll('li')].map((li) => li.firstChild.data)"),
              c.items);
  }
}

TEST_F(WaitForIdleTest, WaitsForTheDomToStayQuiet) {
  Open("idle.html");
  ASSERT_TRUE(driver_->Evaluate(TestContext(), "churn(10, 300)"));
  Settle();
  // Over, unless the page itself paused for a quiet period.
  EXPECT_EQ(Eval("churnDone || maxGap >= " + std::to_string(kQuietPeriod.count() / 1000000)),
            "true");
  // Nothing changes any more, but the page has work that never ends: it
  // could change at any moment, so the quiet period itself applies, not
  // more (a worker's script, whose end the page's target is never told,
  // does not hold the wait either).
  struct Case {
    std::string name, start;
  };
  const Case cases[] = {
      {"an interval", "setInterval(() => {}, 1000)"},
      {"an animation loop", "requestAnimationFrame(function f() { requestAnimationFrame(f); })"},
      {"a worker", "new Worker('idle_worker.js')"},
      // A message to a port the page gave away is never delivered here.
      {"a message to a port sent to a worker",
       "const c = new MessageChannel(); new Worker('idle_worker.js').postMessage(null, [c.port2]);"
       " c.port1.postMessage('lost')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open("idle.html");
    Settle();
    ASSERT_TRUE(driver_->Evaluate(TestContext(), c.start + ", 0"));
    Duration again = Settle();
    EXPECT_GE(again, kQuietPeriod);
    EXPECT_LT(again, 300ms);
  }
}

TEST_F(WaitForIdleTest, WaitsForAButtonAHoverReveals) {
  Open("idle.html");
  Settle();
  auto at = PointIn("item-1");
  ASSERT_TRUE(at);
  ASSERT_TRUE(driver_->Tap(TestContext(), at->first, at->second));
  Settle();
  auto tree = driver_->Hierarchy(TestContext());
  ASSERT_TRUE(tree) << tree.error().message();
  // The button is in the tree either way; shown, it has bounds.
  size_t button = tree->find(R"("text":"remove item 1")");
  ASSERT_NE(button, std::string::npos) << *tree;
  size_t node = tree->rfind(R"({"attributes":)", button);
  ASSERT_NE(node, std::string::npos);
  EXPECT_NE(tree->substr(node, button - node).find(R"("bounds":")"), std::string::npos)
      << tree->substr(node, button - node + 30);
}

// A tap that removes the item under the pointer leaves the next one there:
// that one has its hover once the wait is over, every time.
TEST_F(WaitForIdleTest, WhatComesUnderThePointerHasItsHover) {
  Open("idle.html");
  ASSERT_TRUE(driver_->Evaluate(TestContext(), "slideUnderPointer(12)"));
  Settle();
  auto at = PointIn("slide-0");
  ASSERT_TRUE(at);
  for (int i = 1; i < 12; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(driver_->Tap(TestContext(), at->first, at->second));
    Settle();
    EXPECT_EQ(Eval("document.querySelector('li').id + ' ' + document.querySelector('li').className"),
              fmt::format(R"("slide-{} open")", i));
  }
}

TEST_F(WaitForIdleTest, APageThatNeverSettlesEndsTheWaitAtItsTimeout) {
  Open("counter.html");
  auto start = Clock::now();
  auto st = driver_->WaitForIdle(Context::Background().WithTimeout(300ms), 300ms);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "context deadline exceeded");
  EXPECT_GE(Clock::now() - start, 300ms);
  EXPECT_LT(Clock::now() - start, 1s);
  // No agent, no hold: the page ran on, so a later picture is its own.
  EXPECT_FALSE(driver_->HeldStill());
}

}  // namespace
}  // namespace marrowtide::driver::chrome

