// The web agent against a real page: the freeze between PAUSE and RESUME,
// the snapshots a page publishes, and the errors it reports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "driver/chrome/testing/agent_session.h"

namespace marrowtide::driver::chrome {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::Field;
using ::testing::Not;

std::string PagePath(std::string_view name) {
  return (std::filesystem::current_path() / "testdata" / name).string();
}

Context TestContext() { return Context::Background().WithTimeout(30s); }

class AgentFreezeTest : public ::testing::Test {
 protected:
  void Start(const std::string& url) {
    auto s = AgentSession::Start(TestContext(), url, {.agent_version = "test-sdk"});
    ASSERT_TRUE(s) << s.error().message();
    session_ = std::move(*s);
    driver_ = session_.driver.get();
    conn_ = session_.conn.get();
  }
  std::string Eval(std::string_view expr) {
    auto r = driver_->Evaluate(TestContext(), expr);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : "";
  }
  // Waits (at most 5 s) until the expression is true in the page. A page
  // between two documents may fail the evaluation ("Inspected target
  // navigated or closed"): that is not true yet.
  bool WaitTrue(std::string_view expr) {
    auto deadline = Clock::now() + 5s;
    while (Clock::now() < deadline) {
      auto r = driver_->Evaluate(TestContext(), expr);
      if (r && *r == "true") return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  AgentSession session_;
  Driver* driver_ = nullptr;
  agent::Conn* conn_ = nullptr;
};

TEST_F(AgentFreezeTest, ThePageStandsStillFromPauseToResume) {
  Start("file://" + PagePath("freeze.html"));
  EXPECT_EQ(conn_->Hello().platform, "web");
  EXPECT_EQ(conn_->Hello().app_package, "file://");
  EXPECT_EQ(conn_->Hello().version, "test-sdk");
  ASSERT_TRUE(WaitTrue("ticks > 5 && frames > 2"));

  auto state = conn_->Snapshot(Context::Background().WithTimeout(5s));
  ASSERT_TRUE(state) << state.error().message();
  // Armed once frozen, so that it falls due during the freeze however long
  // a loaded machine takes between the two calls.
  ASSERT_TRUE(driver_->Evaluate(TestContext(), "arm(100)"));
  std::string ticks = Eval("ticks"), frames = Eval("frames");
  std::string moved = Eval("document.getAnimations()[0].currentTime");
  EXPECT_EQ(state->snapshots.at("ticks"), ticks);
  EXPECT_EQ(state->snapshots.at("screen"), R"("Freeze")");
  EXPECT_EQ(state->snapshots.at("broken"), "null");
  EXPECT_FALSE(state->snapshots.contains("url"));  // the page publishes its own
  EXPECT_THAT(state->exceptions,
              Contains(Field(&Exception::message, "snapshot \"broken\": no value")));

  std::this_thread::sleep_for(300ms);
  auto shot = driver_->Screenshot(TestContext());  // a frozen page can still be captured
  ASSERT_TRUE(shot) << shot.error().message();
  EXPECT_FALSE(shot->png.empty());
  EXPECT_EQ(Eval("ticks"), ticks);
  EXPECT_EQ(Eval("frames"), frames);
  EXPECT_EQ(Eval("timeouts"), "0");
  EXPECT_EQ(Eval("document.getAnimations()[0].currentTime"), moved);

  ASSERT_TRUE(conn_->Release(TestContext()));
  EXPECT_TRUE(WaitTrue("ticks > " + ticks + " && frames > " + frames + " && timeouts === 1"));
  EXPECT_TRUE(WaitTrue("document.getAnimations()[0].currentTime > " + moved));
}

// A page that writes a counter into an element and into its URL every
// millisecond stands still from the end of the idle wait (here one that
// runs out, since the page never settles) until the RESUME: the hierarchy,
// the snapshot and both screenshots show one state.
TEST_F(AgentFreezeTest, ThePageStandsStillFromTheEndOfTheIdleWaitToResume) {
  Start("file://" + PagePath("counter.html"));
  ASSERT_TRUE(WaitTrue("Number(document.getElementById('count').textContent) > 20"));
  EXPECT_FALSE(driver_->HeldStill());
  // The loop takes one picture for two once the hold is known to be taken;
  // a hold whose reply is late on a loaded machine counts as not taken, so
  // the wait is tried again for a while (a busy CI machine has needed more
  // than three tries).
  bool held = false;
  auto give_up = Clock::now() + 30s;
  for (int i = 0; !held && Clock::now() < give_up; ++i) {
    auto st = driver_->WaitForIdle(Context::Background().WithTimeout(200ms), 200ms);
    if (i == 0) ASSERT_FALSE(st);  // it never settles (a late hold may have frozen it since)
    held = driver_->HeldStill();
  }
  EXPECT_TRUE(held);
  auto quick = [] { return Context::Background().WithTimeout(5s); };

  auto before = driver_->Screenshot(quick());
  ASSERT_TRUE(before) << before.error().message();
  auto tree = driver_->Hierarchy(quick());
  ASSERT_TRUE(tree) << tree.error().message();
  std::this_thread::sleep_for(50ms);
  auto state = conn_->Snapshot(quick());
  ASSERT_TRUE(state) << state.error().message();
  auto after = driver_->Screenshot(quick());
  ASSERT_TRUE(after) << after.error().message();

  std::string count = Eval("document.getElementById('count').textContent");
  ASSERT_GE(count.size(), 3u);
  std::string number = count.substr(1, count.size() - 2);
  EXPECT_NE(tree->find(R"("text":")" + number + R"(")"), std::string::npos) << *tree;
  EXPECT_THAT(state->snapshots.at("url"), ::testing::EndsWith("#" + number + "\""));
  EXPECT_EQ(before->png, after->png);

  ASSERT_TRUE(conn_->Release(TestContext()));
  EXPECT_TRUE(WaitTrue("document.getElementById('count').textContent !== " + count));
}

TEST_F(AgentFreezeTest, ErrorsAreReportedOnceInTheNextState) {
  Start("file://" + PagePath("freeze.html"));
  ASSERT_TRUE(driver_->Evaluate(TestContext(), "fail()"));
  ASSERT_TRUE(WaitTrue("window.failed === true"));
  auto state = conn_->Snapshot(Context::Background().WithTimeout(5s));
  ASSERT_TRUE(state) << state.error().message();
  std::vector<std::string> got;
  for (const auto& e : state->exceptions) {
    got.push_back(e.class_name + ": " + e.message);
    EXPECT_GT(e.unix_millis, 0);
  }
  EXPECT_THAT(got, Contains("TypeError: boom"));
  EXPECT_THAT(got, Contains("Error: rejected"));
  EXPECT_THAT(got, Not(Contains("Error: handled later")));
  EXPECT_EQ(got.size(), 3u) << "boom, rejected and the broken snapshot, once each";
  ASSERT_TRUE(conn_->Release(TestContext()));

  state = conn_->Snapshot(Context::Background().WithTimeout(5s));
  ASSERT_TRUE(state) << state.error().message();
  ASSERT_EQ(state->exceptions.size(), 1u);  // only the broken snapshot again
  EXPECT_EQ(state->exceptions[0].class_name, "RangeError");
  ASSERT_TRUE(conn_->Release(TestContext()));
}

// Errors thrown by an external script of a file:// page carry their real
// class, message and stack, although the page's own error events see only
// "Script error." (and the debugger sends only their text and frames);
// each is reported once.
TEST_F(AgentFreezeTest, ErrorsOfAnExternalScriptCarryTheirDetails) {
  Start("file://" + PagePath("thrower.html"));
  auto state = conn_->Snapshot(Context::Background().WithTimeout(5s));
  ASSERT_TRUE(state) << state.error().message();
  ASSERT_EQ(state->exceptions.size(), 1u);
  const Exception& e = state->exceptions[0];
  EXPECT_EQ(e.class_name, "TypeError");
  EXPECT_EQ(e.message, "Cannot read properties of null (reading 'prop')");
  EXPECT_THAT(e.stack_trace, ::testing::StartsWith("TypeError: Cannot read properties of null"));
  EXPECT_THAT(e.stack_trace, ::testing::HasSubstr("at explode (file://"));
  EXPECT_THAT(e.stack_trace, ::testing::HasSubstr("thrower.js:4:"));
  EXPECT_GT(e.unix_millis, 0);
  ASSERT_TRUE(conn_->Release(TestContext()));

  ASSERT_TRUE(driver_->Evaluate(TestContext(), "failMore()"));
  ASSERT_TRUE(WaitTrue("window.failed === true"));
  state = conn_->Snapshot(Context::Background().WithTimeout(5s));
  ASSERT_TRUE(state) << state.error().message();
  std::vector<std::string> got;
  for (const auto& x : state->exceptions) got.push_back(x.class_name + ": " + x.message);
  EXPECT_THAT(got, ::testing::UnorderedElementsAre("Error: plain text",
                                                   "UnhandledRejection: 42"));
  ASSERT_TRUE(conn_->Release(TestContext()));
}

TEST_F(AgentFreezeTest, TheAgentFollowsThePageToItsNextDocument) {
  Start("file://" + PagePath("freeze.html"));
  ASSERT_TRUE(driver_->Evaluate(TestContext(), "location.href = 'plain.html#next'"));
  ASSERT_TRUE(WaitTrue("location.hash === '#next' && document.readyState === 'complete'"));
  auto state = conn_->Snapshot(Context::Background().WithTimeout(5s));
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_EQ(state->snapshots.at("screen"), "\"" + PagePath("plain.html") + "#next\"");
  EXPECT_TRUE(state->exceptions.empty());
  ASSERT_TRUE(conn_->Release(TestContext()));
}

TEST_F(AgentFreezeTest, APageThatPublishesNothingGetsScreenAndUrl) {
  std::string url = "file://" + PagePath("plain.html") + "#/list";
  Start(url);
  auto state = conn_->Snapshot(Context::Background().WithTimeout(5s));
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_EQ(state->snapshots,
            (agent::Snapshots{{"screen", "\"" + PagePath("plain.html") + "#/list\""},
                              {"url", "\"" + url + "\""}}));
  EXPECT_TRUE(state->exceptions.empty());
  ASSERT_TRUE(conn_->Release(TestContext()));
}

}  // namespace
}  // namespace marrowtide::driver::chrome
