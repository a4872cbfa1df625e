// The idle wait's early captures: the screenshot and the hierarchy after a
// tap are the ones taken during the wait only when the page cannot have
// changed what it shows since; either way they show the page as it stands.
// The same holds for the state the hold collects for the next PAUSE.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "driver/chrome/testing/agent_session.h"

namespace marrowtide::driver::chrome {
namespace {

using namespace std::chrono_literals;

Context TestContext() { return Context::Background().WithTimeout(30s); }

class EarlyCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    http_.set_mount_point("/", (std::filesystem::current_path() / "testdata").string());
    // An image that takes its time: what the page draws with it comes
    // long after the tap, with no change to the DOM.
    http_.Get("/slow.svg", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(200ms);
      res.set_content(R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20">)"
                      R"(<rect width="20" height="20" fill="blue"/></svg>)",
                      "image/svg+xml");
    });
    int port = http_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    http_thread_ = std::thread([this] { http_.listen_after_bind(); });

    auto s = AgentSession::Start(
        TestContext(), fmt::format("http://127.0.0.1:{}/early_capture.html", port));
    ASSERT_TRUE(s) << s.error().message();
    session_ = std::move(*s);
    driver_ = session_.driver.get();
    conn_ = session_.conn.get();
  }
  void TearDown() override {
    session_ = AgentSession();
    http_.stop();
    if (http_thread_.joinable()) http_thread_.join();
  }

  httplib::Server http_;
  std::thread http_thread_;
  AgentSession session_;
  Driver* driver_ = nullptr;
  agent::Conn* conn_ = nullptr;
};

TEST_F(EarlyCaptureTest, AScreenshotAfterATapShowsThePageAsItStands) {
  struct Case {
    const char* button;
    // Whether the early picture and the held state serve, when that is known.
    std::optional<bool> early;
    std::optional<bool> held_state;
  } cases[] = {
      {"#dom", true, true},  // changed at once, then still
      // Drawn once the image came: network activity since the picture was
      // asked for, none since the hold.
      {"#image", false, true},
      {"#dom", true, true},
      // The canvas comes under the pointer: the wait gives it its hover
      // at once (or the browser did first), and the picture shows it.
      {"#vanish", true, true},
      // An animation starts (and runs for two seconds): the wait starts it
      // and pauses it early.
      {"#fade", true, true},
      // It still runs: the wait pauses it early.
      {"#dom", true, true},
  };
  // Once, first: just after the load the browser may still ask for the
  // page's icon, and that network activity rightly keeps the early picture
  // out of use.
  ASSERT_TRUE(driver_->TapSelector(TestContext(), "#dom"));
  ASSERT_TRUE(driver_->WaitForIdle(TestContext(), 10s));
  ASSERT_TRUE(driver_->Screenshot(TestContext()));
  ASSERT_TRUE(conn_->Release(TestContext()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    ASSERT_TRUE(driver_->TapSelector(TestContext(), c.button));
    ASSERT_TRUE(driver_->WaitForIdle(TestContext(), 10s));
    ASSERT_TRUE(driver_->HeldStill());
    int64_t pictures = driver_->early_pictures_used();
    int64_t trees = driver_->early_trees_used();
    auto first = driver_->Screenshot(TestContext());
    ASSERT_TRUE(first) << first.error().message();
    auto tree = driver_->Hierarchy(TestContext());
    ASSERT_TRUE(tree) << tree.error().message();
    int64_t early_pictures = driver_->early_pictures_used() - pictures;
    int64_t early_trees = driver_->early_trees_used() - trees;
    if (c.early) {
      EXPECT_EQ(early_pictures, *c.early ? 1 : 0);
      EXPECT_EQ(early_trees, *c.early ? 1 : 0);
    }
    // Taken now, while the page is held, they show what it stands at.
    auto again = driver_->Screenshot(TestContext());
    ASSERT_TRUE(again) << again.error().message();
    auto walked = driver_->Hierarchy(TestContext());
    ASSERT_TRUE(walked) << walked.error().message();
    EXPECT_EQ(driver_->early_pictures_used() - pictures, early_pictures);
    EXPECT_EQ(driver_->early_trees_used() - trees, early_trees);
    EXPECT_TRUE(first->png == again->png);
    EXPECT_EQ(*tree, *walked);
    int64_t states = driver_->held_states_used();
    auto state = conn_->Snapshot(TestContext());
    ASSERT_TRUE(state) << state.error().message();
    if (c.held_state) EXPECT_EQ(driver_->held_states_used() - states, *c.held_state ? 1 : 0);
    auto text = driver_->Evaluate(TestContext(), "document.getElementById('dom').textContent");
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(state->snapshots["dom"], *text);
    ASSERT_TRUE(conn_->Release(TestContext()));
  }
}

// The animations the wait pauses early are moved on by one frame's worth
// of their timeline: a step gives them what the timeline ran (from the
// RESUME to the wait) and one frame more.
TEST_F(EarlyCaptureTest, AnAnimationPausedEarlyGetsOneFrameMore) {
  constexpr std::string_view kTimes =
      "(a => a.currentTime + ',' + document.timeline.currentTime)"
      "(document.getAnimations()[0])";
  auto times = [&](double& animation, double& timeline) {
    auto r = driver_->Evaluate(TestContext(), kTimes);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(std::sscanf(r->c_str(), "\"%lf,%lf\"", &animation, &timeline), 2) << *r;
  };
  ASSERT_TRUE(driver_->TapSelector(TestContext(), "#fade"));
  ASSERT_TRUE(driver_->WaitForIdle(TestContext(), 10s));
  double animation_before = 0, timeline_before = 0;
  times(animation_before, timeline_before);
  // Started before the page was held: a timeline paused before it starts
  // gives it a start time hours away.
  EXPECT_GE(animation_before, 0);
  EXPECT_LE(animation_before, 1000);
  ASSERT_TRUE(conn_->Release(TestContext()));
  ASSERT_TRUE(driver_->TapSelector(TestContext(), "#dom"));
  ASSERT_TRUE(driver_->WaitForIdle(TestContext(), 10s));
  double animation_after = 0, timeline_after = 0;
  times(animation_after, timeline_after);
  EXPECT_GT(timeline_after, timeline_before);
  EXPECT_NEAR(animation_after - animation_before, timeline_after - timeline_before + 1000.0 / 60,
              1.0);
  ASSERT_TRUE(conn_->Release(TestContext()));
}

// An animation that has yet to start when the wait pauses the animations
// is started where the page put it (sought, reversed), and gets the frame.
TEST_F(EarlyCaptureTest, AnAnimationYetToStartKeepsItsTimeWhenPausedEarly) {
  constexpr double kFrame = 1000.0 / 60;
  struct Case {
    const char* start;
    double want;
  } cases[] = {
      {"0", kFrame},
      {"a.currentTime = 4000", 4000 + kFrame},
      {"a.reverse()", 10000 - kFrame},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    auto pending = driver_->Evaluate(
        TestContext(),
        fmt::format("(() => {{ document.getAnimations().forEach(x => x.cancel()); "
                    "const a = window.started = document.body.animate("
                    "[{{opacity: 0.5}}, {{opacity: 1}}], {{duration: 10000}}); {}; "
                    "return a.pending; }})()",
                    c.start));
    ASSERT_TRUE(pending) << pending.error().message();
    ASSERT_EQ(*pending, "true");
    ASSERT_TRUE(driver_->WaitForIdle(TestContext(), 10s));
    auto at = driver_->Evaluate(TestContext(), "window.started.currentTime");
    ASSERT_TRUE(at) << at.error().message();
    // The timeline runs on for a round trip before the pause.
    EXPECT_NEAR(std::stod(*at), c.want, 500) << *at;
    ASSERT_TRUE(conn_->Release(TestContext()));
  }
}

// A change made after the idle wait (here by the test itself, as nothing
// else could while the page is held), through an evaluation or a tap,
// leaves the early captures unused.
TEST_F(EarlyCaptureTest, AChangeAfterTheWaitLeavesTheEarlyCapturesUnused) {
  auto centre = driver_->Evaluate(
      TestContext(),
      "(r => Math.round(r.x + r.width / 2) + ',' + Math.round(r.y + r.height / 2))"
      "(document.getElementById('dom').getBoundingClientRect())");
  ASSERT_TRUE(centre) << centre.error().message();
  int x = 0, y = 0;
  ASSERT_EQ(std::sscanf(centre->c_str(), "\"%d,%d\"", &x, &y), 2) << *centre;
  struct Case {
    const char* name;
    std::function<Status()> change;
    const char* text;  // what the button says after it
  } cases[] = {
      {"evaluation",
       [&] {
         auto r = driver_->Evaluate(TestContext(),
                                    "document.getElementById('dom').textContent = 'changed'");
         return r ? Ok() : Status(std::unexpected(r.error()));
       },
       "changed"},
      {"tap", [&] { return driver_->Tap(TestContext(), x, y); }, "clicked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(driver_->TapSelector(TestContext(), "#dom"));
    ASSERT_TRUE(driver_->WaitForIdle(TestContext(), 10s));
    ASSERT_TRUE(c.change());
    int64_t pictures = driver_->early_pictures_used();
    int64_t trees = driver_->early_trees_used();
    auto tree = driver_->Hierarchy(TestContext());
    ASSERT_TRUE(tree) << tree.error().message();
    EXPECT_NE(tree->find(std::string(R"("text":")") + c.text), std::string::npos) << *tree;
    auto first = driver_->Screenshot(TestContext());
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(driver_->early_pictures_used(), pictures);
    EXPECT_EQ(driver_->early_trees_used(), trees);
    auto again = driver_->Screenshot(TestContext());
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_TRUE(first->png == again->png);
    int64_t states = driver_->held_states_used();
    auto state = conn_->Snapshot(TestContext());
    ASSERT_TRUE(state) << state.error().message();
    EXPECT_EQ(driver_->held_states_used(), states);
    EXPECT_THAT(state->snapshots["dom"], ::testing::HasSubstr(c.text));
    ASSERT_TRUE(conn_->Release(TestContext()));
  }
}

}  // namespace
}  // namespace marrowtide::driver::chrome
