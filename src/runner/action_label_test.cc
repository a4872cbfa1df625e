#include "runner/action_label.h"

#include <gtest/gtest.h>

namespace marrowtide::runner {
namespace {

// A form: an input, an Add button with a label drawn inside it, a remove
// icon known only by its description, and an unnamed box.
constexpr const char* kScreen = R"({"attributes": {"bounds": "[0,0,800,600]", "class": "body"}, "children": [
  {"attributes": {"resource-id": "new-todo", "content-desc": "What needs doing?", "bounds": "[0,0,600,50]"},
   "clickable": true, "enabled": true},
  {"attributes": {"resource-id": "add", "text": "Add", "bounds": "[600,0,800,50]"}, "clickable": true,
   "enabled": true, "children": [{"attributes": {"text": "+", "bounds": "[610,10,630,40]"}}]},
  {"attributes": {"content-desc": "Remove buy milk", "bounds": "[700,100,740,140]"}, "clickable": true},
  {"attributes": {"resource-id": "remove-5", "text": "\u00d7", "content-desc": "Remove tea", "bounds": "[700,150,740,190]"},
   "clickable": true},
  {"attributes": {"resource-id": "com.app:id/box", "bounds": "[0,200,100,300]"}},
  {"attributes": {"class": "div", "bounds": "[0,400,100,500]"}}]})";

TEST(ActionLabel, NamesTheTargetFromTheHierarchy) {
  auto tree = hierarchy::Parse(kScreen);
  ASSERT_TRUE(tree) << tree.error().message();
  struct Case {
    trace::Action action;
    bool with_tree;
    const char* want;
  } cases[] = {
      // Selectors find their element: text first, then description, then id.
      {{.kind = "Tap", .selector = "id:add"}, true, R"(tap "Add" (#add))"},
      {{.kind = "Tap", .selector = "descPrefix:Remove "}, true, R"(tap "Remove buy milk")"},
      {{.kind = "Tap", .selector = "id:box"}, true, "tap #box"},
      // A symbol for a text: the description names it better.
      {{.kind = "Tap", .selector = "id:remove-5"}, true, R"(tap "Remove tea" (#remove-5))"},
      {{.kind = "InputText", .text = "buy milk", .selector = "id:new-todo"}, true,
       R"(type "buy milk" into "What needs doing?" (#new-todo))"},
      // A point: the innermost clickable element that holds it, over a label on top.
      {{.kind = "Tap", .x = 620, .y = 20, .tap_point = trace::PointRecord{620, 20}}, true,
       R"(tap "Add" (#add))"},
      {{.kind = "Tap", .x = 50, .y = 450}, true, "tap div"},
      // Nothing to name it by: the selector, then the point.
      {{.kind = "Tap", .selector = "text:Gone"}, true, "tap text:Gone"},
      {{.kind = "Tap", .selector = "id:add"}, false, "tap id:add"},
      {{.kind = "Tap", .x = 5, .y = 900}, true, "tap (5, 900)"},
      {{.kind = "Tap"}, true, "tap"},
      {{.kind = "InputText", .text = "x\"y"}, false, R"(type "x\"y")"},
      // Kinds without a target.
      {{.kind = "PressKey", .key = "enter"}, true, "press enter"},
      {{.kind = "Swipe", .from_x = 100, .from_y = 800, .to_x = 100, .to_y = 200}, true,
       "swipe (100, 800) to (100, 200)"},
      {{.kind = "Wait", .duration_millis = 500}, true, "wait 500ms"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ActionLabel(c.action, c.with_tree ? &*tree : nullptr), c.want) << c.want;
  }
}

TEST(ActionLabel, LongTextsAreCut) {
  trace::Action a{.kind = "InputText", .text = std::string(100, 'a')};
  std::string label = ActionLabel(a, nullptr);
  EXPECT_EQ(label, "type \"" + std::string(60, 'a') + "\u2026\"");
}

}  // namespace
}  // namespace marrowtide::runner
