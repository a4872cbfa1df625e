/*
 * Checks that performing an action and describing it agree. Table cases run ApplyAction against a
 * FakeDriver, compare the driver's log with the expected calls, then compare TraceActionFor's
 * record for the same action and tree. Further tests script driver failures to show that nothing
 * is typed after them, and time waits against cancelled and expiring contexts. The table cases use
 * one small screen, and each gets a new driver so that logs do not mix.
 */
#include "runner/apply_action.h"

#include <chrono>
#include <limits>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runner/testing/fake_driver.h"

namespace marrowtide::runner {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using verifier::Action;

// A login button at [100,200,300,260] (centre 200,230) and an element on the
// left screen edge with width 1 (centre x 0).
constexpr const char* kScreen = R"({
  "attributes": {"resource-id": "root", "bounds": "[0,0,1080,1920]"},
  "children": [
    {"attributes": {"resource-id": "com.example.app:id/login", "bounds": "[100,200,300,260]"},
     "clickable": true, "enabled": true},
    {"attributes": {"resource-id": "edge", "bounds": "[0,500,1,600]"}}
  ]})";

// Uses EXPECT because ASSERT macros return without a value and only fit void functions. After a
// parse failure the test goes on with an empty tree.
hierarchy::Tree Screen() {
  auto tree = hierarchy::Parse(kScreen);
  EXPECT_TRUE(tree) << tree.error().message();
  return tree ? *tree : hierarchy::Tree();
}

// Leaves element at its default, so the cases built with it are aimed by point or selector.
Action Tap(int64_t x, int64_t y, std::string on) {
  return Action{.kind = "Tap", .on = std::move(on), .x = x, .y = y};
}

// What ApplyAction sends and what TraceActionFor records must agree.
TEST(ApplyActionTest, TapTargetsAndTheirTrace) {
  hierarchy::Tree tree = Screen();
  // The traced value is the whole expected record, so a stray extra field fails the case too.
  // BoundsRecord holds left, top, width and height: the login button's corners 100,200 and 300,260
  // become 100, 200, 200, 60.
  struct Case {
    const char* name;
    Action action;
    bool with_tree;
    std::vector<std::string> sent;
    trace::Action traced;
  } cases[] = {
      {"selector wins over a half-given point", Tap(0, 120, "id:login"), true, {"Tap 200 230"},
       {.kind = "Tap", .y = 120, .selector = "id:login",
        .resolved_bounds = trace::BoundsRecord{100, 200, 200, 60},
        .tap_point = trace::PointRecord{200, 230}}},
      {"explicit point wins over a selector", Tap(7, 9, "id:login"), true, {"Tap 7 9"},
       {.kind = "Tap", .x = 7, .y = 9, .selector = "id:login",
        .tap_point = trace::PointRecord{7, 9}}},
      {"selector matching nothing", Tap(0, 0, "id:missing"), true, {"TapSelector id:missing"},
       {.kind = "Tap", .selector = "id:missing"}},
      {"selector without a tree", Tap(0, 0, "id:login"), false, {"TapSelector id:login"},
       {.kind = "Tap", .selector = "id:login"}},
      {"neither point nor selector", Tap(0, 0, ""), true, {}, {.kind = "Tap"}},
      {"centre on the left edge", Tap(0, 0, "id:edge"), true, {"TapSelector id:edge"},
       {.kind = "Tap", .selector = "id:edge",
        .resolved_bounds = trace::BoundsRecord{0, 500, 1, 100}}},
      {"negative point counts as unset", Tap(-5, 10, ""), true, {}, {.kind = "Tap", .x = -5, .y = 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDriver driver;
    // The null tree stands for a step without a hierarchy, where only the driver can resolve a
    // selector.
    const hierarchy::Tree* t = c.with_tree ? &tree : nullptr;
    ASSERT_TRUE(ApplyAction(Context::Background(), driver, t, c.action));
    // The edge case expects TapSelector although its element is in the tree, so these cases follow
    // TapTarget's path for a driver that does not tap elements.
    EXPECT_EQ(driver.Actions(), c.sent);
    EXPECT_EQ(TraceActionFor(c.action, t), c.traced);
  }
}

TEST(ApplyActionTest, OtherKinds) {
  hierarchy::Tree tree = Screen();
  // The first swipe shows where the two sides differ on purpose: the driver is sent the 250ms
  // default, while the record keeps no duration. Its x 3 and y 4 must vanish from the record.
  struct Case {
    const char* name;
    Action action;
    std::vector<std::string> sent;
    trace::Action traced;
  } cases[] = {
      {"input text focuses its target first",
       {.kind = "InputText", .on = "id:login", .text = "hi"},
       {"Tap 200 230", "InputText hi"},
       {.kind = "InputText", .text = "hi", .selector = "id:login",
        .resolved_bounds = trace::BoundsRecord{100, 200, 200, 60},
        .tap_point = trace::PointRecord{200, 230}}},
      {"input text without a target types into the focus",
       {.kind = "InputText", .text = "hi"}, {"InputText hi"}, {.kind = "InputText", .text = "hi"}},
      {"swipe without a duration lasts 250ms but is traced without one",
       {.kind = "Swipe", .x = 3, .y = 4, .from_x = 10, .from_y = 20, .to_x = 10, .to_y = 0},
       {"Swipe 10 20 10 0 250ms"},
       {.kind = "Swipe", .from_x = 10, .from_y = 20, .to_x = 10}},
      {"swipe with a duration",
       {.kind = "Swipe", .from_x = 1, .from_y = 2, .to_x = 3, .to_y = 4, .duration_millis = 900},
       {"Swipe 1 2 3 4 900ms"},
       {.kind = "Swipe", .from_x = 1, .from_y = 2, .to_x = 3, .to_y = 4, .duration_millis = 900}},
      {"press key", {.kind = "PressKey", .key = "back"}, {"PressKey back"},
       {.kind = "PressKey", .key = "back"}},
      {"press key without a key does nothing", {.kind = "PressKey"}, {}, {.kind = "PressKey"}},
      {"wait of zero", {.kind = "Wait"}, {}, {.kind = "Wait"}},
      {"wait of a negative duration", {.kind = "Wait", .duration_millis = -5}, {},
       {.kind = "Wait", .duration_millis = -5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDriver driver;
    // Success is required even where nothing is sent, as for an empty key or a wait of zero or -5.
    ASSERT_TRUE(ApplyAction(Context::Background(), driver, &tree, c.action));
    EXPECT_EQ(driver.Actions(), c.sent);
    EXPECT_EQ(TraceActionFor(c.action, &tree), c.traced);
  }
}

TEST(ApplyActionTest, Errors) {
  hierarchy::Tree tree = Screen();
  {
    SCOPED_TRACE("a failed focus tap types nothing");
    FakeDriver driver;
    // Makes the focusing tap fail, so the error has to travel from TapTarget through PerformAction
    // to ApplyAction.
    driver.Script("Tap", {.error = Error("device gone")});
    auto st = ApplyAction(Context::Background(), driver, &tree,
                          {.kind = "InputText", .on = "id:login", .text = "hi"});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "device gone");
    // The failed tap is still logged; the missing InputText entry is what proves that the sequence
    // stopped.
    EXPECT_THAT(driver.Actions(), ElementsAre("Tap 200 230"));
  }
  {
    SCOPED_TRACE("a driver that cannot replace a field's content types nothing");
    FakeDriver driver;
    // Replacing is asked for through PlaceCaret, which runs after the tap and before the typing.
    // The log therefore holds the tap but no text.
    verifier::Action replace{.kind = "InputText", .on = "id:login", .text = "hi", .replace = true};
    auto st = ApplyAction(Context::Background(), driver, &tree, replace);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "inputText replace is not supported on this platform");
    EXPECT_THAT(driver.Actions(), ElementsAre("Tap 200 230"));
    // The record tells what was asked for, so replace is kept even though performing it failed.
    EXPECT_TRUE(TraceActionFor(replace, &tree).replace);
  }
  {
    SCOPED_TRACE("driver errors come back unchanged");
    FakeDriver driver;
    driver.Script("TapSelector", {.error = Error("no such element")});
    // With no tree and no point, the selector goes straight to the driver, whose scripted error
    // must come back with the same message.
    auto st = ApplyAction(Context::Background(), driver, nullptr, Tap(0, 0, "id:x"));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "no such element");
  }
  {
    SCOPED_TRACE("unknown and wrongly cased kinds");
    FakeDriver driver;
    // Kinds are compared exactly, so a lower-case tap is as unknown as Scroll.
    for (const char* kind : {"tap", "Scroll", ""}) {
      auto st = ApplyAction(Context::Background(), driver, &tree, {.kind = kind});
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), std::string("unknown action kind \"") + kind + "\"");
      // An unknown kind can still be traced: it keeps its name and point, and no other field is
      // filled.
      EXPECT_EQ(TraceActionFor({.kind = kind, .x = 1}, &tree), (trace::Action{.kind = kind, .x = 1}));
    }
    // One driver serves the whole loop, so its empty log covers all the kinds tried.
    EXPECT_THAT(driver.Actions(), ElementsAre());
  }
}

TEST(ApplyActionTest, WaitEndsWithTheContext) {
  FakeDriver driver;
  Context ctx = Context::Background().WithCancel();
  // The jthread joins when it is destroyed. The context is declared before it and so outlives the
  // thread that uses it by reference.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(100ms);
    ctx.Cancel();
  });
  auto begin = std::chrono::steady_clock::now();
  auto st = ApplyAction(ctx, driver, nullptr, {.kind = "Wait", .duration_millis = 2000});
  auto took = std::chrono::steady_clock::now() - begin;
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "context canceled");
  // The wait should end near 100ms. The bound of 1500ms leaves room for a slow machine yet stays
  // below the full 2000ms.
  EXPECT_LT(took, 1500ms);

  // wait({durationMillis: Infinity}) reaches the loop as the largest
  // integer: it lasts until the run ends, not no time at all.
  Context endless = Context::Background().WithTimeout(100ms);
  begin = std::chrono::steady_clock::now();
  // Millis caps this value at a century; uncapped, converting it to nanoseconds would overflow.
  // The wait must then last until the 100ms timeout, which the deadline message and the elapsed
  // time below confirm.
  st = ApplyAction(endless, driver, nullptr,
                   {.kind = "Wait", .duration_millis = std::numeric_limits<int64_t>::max()});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "context deadline exceeded");
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 100ms);

  // An undisturbed wait must last its full length and succeed. Only a lower bound is checked, as a
  // sleep may overrun.
  begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(ApplyAction(Context::Background(), driver, nullptr, {.kind = "Wait", .duration_millis = 50}));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 50ms);
}

}  // namespace
}  // namespace marrowtide::runner
