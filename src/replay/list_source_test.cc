/*
 * Drives the list source by hand, without a runner or a device, and compares the whole sequence it
 * hands out as one string. Each case supplies the violations seen at each step, which also limits
 * how many steps are driven.
 */
#include "replay/list_source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace marrowtide::replay {
namespace {

using verifier::Action;

constexpr const char* kScreen = R"({
  "attributes": {"resource-id": "root", "bounds": "[0,0,800,600]"},
  "children": [{"attributes": {"resource-id": "add", "text": "Add", "bounds": "[10,10,50,30]"}, "clickable": true}]})";

// What the source hands out step by step: the action's kind and target,
// "-" for none; "|" once it is done.
std::string Drive(ListSource& source, const hierarchy::Tree* tree,
                  const std::vector<std::vector<std::string>>& violations) {
  std::string out;
  // Ends at whichever comes first: no more violation entries, or the source being done. Eight
  // entries against five actions therefore give six steps.
  for (size_t step = 1; step <= violations.size() && !source.Done(); ++step) {
    auto a = source.Next(static_cast<int64_t>(step), tree, violations[step - 1]);
    EXPECT_TRUE(a);
    if (!out.empty()) out += " ";
    // An action without a selector prints its x instead, which is why the key press appears as
    // "PressKey:0".
    out += !a || !*a ? "-" : (*a)->kind + ":" + ((*a)->on.empty() ? std::to_string((*a)->x) : (*a)->on);
  }
  return out + (source.Done() ? " |" : "");
}

TEST(ListSource, HandsOutTheListThenEnds) {
  auto tree = hierarchy::Parse(kScreen);
  ASSERT_TRUE(tree);
  const std::vector<Action> list = {
      {.kind = "Tap", .on = "id:add"},
      {.kind = "Tap", .on = "id:gone"},                 // not on screen: skipped
      {.kind = "Tap", .on = "id:gone", .x = 7, .y = 9},  // its own point: kept
      {.kind = "InputText", .on = "id:gone", .text = "a"},
      {.kind = "PressKey", .key = "enter"},
  };
  // In the first case the second and fourth actions lack their target, so two steps show "-" and
  // skipped is 2; the sixth step finds the list spent and sets done. In the third case p appears
  // at step 3, so the third action is not handed out. The last case runs out of steps before the
  // source is done, hence no "|".
  struct Case {
    const char* name;
    std::string stop_on;
    bool with_tree;
    std::vector<std::vector<std::string>> violations;
    std::string want;
    size_t skipped;
  } cases[] = {
      {"whole list and one step more", "", true, std::vector<std::vector<std::string>>(8),
       "Tap:id:add - Tap:id:gone - PressKey:0 - |", 2},
      {"no hierarchy: the driver finds targets itself", "", false,
       std::vector<std::vector<std::string>>(8), "Tap:id:add Tap:id:gone Tap:id:gone InputText:id:gone PressKey:0 - |", 0},
      {"stops at the property's first violation", "p", true, {{}, {"q"}, {"q", "p"}, {}},
       "Tap:id:add - - |", 1},
      {"other properties do not stop it", "p", true, {{"q"}, {"q"}}, "Tap:id:add -", 1},
  };
  for (const auto& c : cases) {
    ListSource source(list, c.stop_on);
    EXPECT_EQ(Drive(source, c.with_tree ? &*tree : nullptr, c.violations), c.want) << c.name;
    EXPECT_EQ(source.skipped(), c.skipped) << c.name;
  }
}

TEST(ListSource, AnEmptyListRunsOneStep) {
  // The first call already finds nothing left and sets done, so the second violation entry goes
  // unused.
  ListSource source({});
  EXPECT_EQ(Drive(source, nullptr, {{}, {}}), "- |");
}

}  // namespace
}  // namespace marrowtide::replay
