// explore(): the API's handles and errors, the candidates it lists, its
// preference for untried (state, target) pairs, its look-ahead, and that a
// run of it is a function of the seed and the app.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include <fmt/format.h>

#include "hierarchy/coverage.h"
#include "verifier/testing/test_peer.h"

namespace marrowtide::verifier {
namespace {

using ::testing::HasSubstr;

constexpr const char* kPrelude = "const m = __marrowtide__;\n";

// Clickable, enabled buttons with the given ids, side by side, 100 px wide.
std::string Buttons(std::vector<std::string> ids) {
  std::string children;
  int64_t left = 0;
  for (const std::string& id : ids) {
    if (!children.empty()) children += ",";
    children += fmt::format(
        R"({{"attributes":{{"class":"button","resource-id":"{}","bounds":"[{},0,{},50]"}},"clickable":true,"enabled":true}})",
        id, left, left + 100);
    left += 100;
  }
  return R"({"attributes":{"class":"body","bounds":"[0,0,2000,600]"},"children":[)" + children + "]}";
}

std::unique_ptr<Verifier> Load(std::string_view root, uint64_t seed = 7) {
  return MustLoad(std::string(kPrelude) + "actions = " + std::string(root), {WithRand(Pcg(seed, 11))});
}

Status Push(Verifier& v, int64_t step, std::shared_ptr<const hierarchy::Tree> tree, std::string state) {
  Snapshots none;
  return v.PushSnapshot({.snapshots = none,
                         .tree = std::move(tree),
                         .step_time = At(step),
                         .run_start = At(0),
                         .state_key = std::move(state)});
}

// The id of the button a Tap at (x, y) hits in a Buttons() tree.
std::string Hit(const std::shared_ptr<const hierarchy::Tree>& tree, const Action& a) {
  const hierarchy::Element* e = hierarchy::ElementAt(tree.get(), {a.x, a.y});
  return e ? e->resource_id : "?";
}

TEST(ExploreTest, HandlesAndMisuse) {
  auto v = Load("null");
  ASSERT_TRUE(v);
  struct Case {
    const char* js;
    const char* want;
  } cases[] = {
      {"m.explore()", R"({"__marrowtideActionGenerator":true,"__marrowtideKind":"explore"})"},
      {"m.explore(m.taps, {weight: 2.5}).weight", "2.5"},
      {"m.explore(m.taps, {}).weight", "undefined"},
      {"m.explore(m.taps, null).weight", "undefined"},
      {"m.explore(m.swipes).generator === m.swipes", "true"},
      {"m.explore(m.taps, {weight: '3'}).weight", "3"},
      {"m.explore(5)", "throw: TypeError: explore argument must be a generator (line 1, column 34)"},
      {"m.explore(null)", "throw: TypeError: explore argument must be a generator (line 1, column 34)"},
      {"m.explore(m.taps, {weight: -1})", "throw: TypeError: explore weight must be a finite number of at least 0 (line 1, column 34)"},
      {"m.explore(m.taps, {weight: NaN})", "throw: TypeError: explore weight must be a finite number of at least 0 (line 1, column 34)"},
      {"m.explore(m.taps, {weight: Infinity})",
       "throw: TypeError: explore weight must be a finite number of at least 0 (line 1, column 34)"},
      {"Object.keys(m).pop()", R"("explore")"},
  };
  for (const Case& c : cases) EXPECT_EQ(VerifierTestPeer::Eval(*v, c.js), c.want) << c.js;
}

TEST(ExploreTest, ResolveErrorsAndNoAction) {
  struct Case {
    const char* root;
    const char* tree;
    const char* want;  // "" = no action
  } cases[] = {
      {"m.explore()", "", ""},  // no tree
      {"m.explore(m.actions(() => null))", "", ""},
      {"m.explore(m.actions(() => []))", "", ""},
      {"m.explore(m.weighted([0, m.taps]))", "", ""},
      {"m.explore(m.actions(() => [m.tap({on: 'id:a'}), null]))", "", "nil action"},
      {"m.explore(m.actions(() => { throw new Error('boom'); }))", "", "generate: Error: boom"},
      {"m.explore({})", "", "generator missing internal kind tag"},
      {"m.explore({__marrowtideKind: 'nope'})", "", "unknown generator kind \"nope\""},
      {"({__marrowtideKind: 'explore', weight: -2})", "", "explore weight must be a finite number of at least 0"},
  };
  for (const Case& c : cases) {
    auto v = Load(c.root);
    ASSERT_TRUE(v);
    ASSERT_TRUE(Push(*v, 1, *c.tree ? MustParseTree(c.tree) : nullptr, "s"));
    auto a = v->NextAction();
    ASSERT_FALSE(a) << c.root;
    if (*c.want == 0) {
      EXPECT_TRUE(Is(a.error(), ErrorCode::kNoAction)) << c.root << ": " << a.error().message();
    } else {
      EXPECT_THAT(a.error().message(), HasSubstr(c.want)) << c.root;
    }
  }
}

// In one state, untried targets come first: every n steps try each of n
// buttons once.
TEST(ExploreTest, TriesEachTargetBeforeAnyAgain) {
  auto tree = MustParseTree(Buttons({"a", "b", "c", "d", "e"}));
  auto v = Load("m.explore()");
  ASSERT_TRUE(v);
  std::map<std::string, int> tries;
  for (int round = 0; round < 6; ++round) {
    std::set<std::string> this_round;
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(Push(*v, round * 5 + i + 1, tree, "s"));
      auto a = v->NextAction();
      ASSERT_TRUE(a) << a.error().message();
      this_round.insert(Hit(tree, *a));
    }
    EXPECT_EQ(this_round.size(), 5u) << "round " << round;
  }
}

// With every score equal (weight 0 makes them so) the wrapped generator's
// own shares hold: 3:1 between two branches, uniform within a list.
TEST(ExploreTest, EqualScoresKeepTheWrappedShares) {
  auto tree = MustParseTree(Buttons({"a", "b"}));
  auto v = Load(R"(m.explore(m.weighted(
      [3, m.actions(() => [m.pressKey({key: 'x'}), m.pressKey({key: 'y'})])],
      [1, m.waitOnce]), {weight: 0}))");
  ASSERT_TRUE(v);
  std::map<std::string, int> seen;
  const int n = 4000;
  for (int i = 0; i < n; ++i) {
    ASSERT_TRUE(Push(*v, i + 1, tree, "s"));
    auto a = v->NextAction();
    ASSERT_TRUE(a) << a.error().message();
    seen[a->kind + a->key]++;
  }
  EXPECT_NEAR(seen["PressKeyx"], n * 3 / 8, n / 25);
  EXPECT_NEAR(seen["PressKeyy"], n * 3 / 8, n / 25);
  EXPECT_NEAR(seen["Wait"], n / 4, n / 25);
}

TEST(ExploreTest, TargetsAreCountedPerState) {
  auto tree = MustParseTree(Buttons({"a", "b"}));
  auto v = Load("m.explore()");
  ASSERT_TRUE(v);
  // In state s the first try is one button; in a new state t both are
  // untried again, so after s's first pick t may pick either, and s's next
  // pick is the other one.
  ASSERT_TRUE(Push(*v, 1, tree, "s"));
  auto first = v->NextAction();
  ASSERT_TRUE(first);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Push(*v, 2 + i, tree, "t"));
    ASSERT_TRUE(v->NextAction());
  }
  ASSERT_TRUE(Push(*v, 9, tree, "s"));
  auto second = v->NextAction();
  ASSERT_TRUE(second);
  EXPECT_NE(Hit(tree, *first), Hit(tree, *second));
}

// A small app for the engine to explore: screen -> its buttons, and
// (screen, button) -> the next screen (staying where nothing is listed).
struct FakeApp {
  std::map<std::string, std::vector<std::string>> buttons;
  std::map<std::pair<std::string, std::string>, std::string> moves;

  // Runs `steps` steps from `screen`; calls see(screen, button) for each.
  void Run(Verifier& v, std::string screen, int steps,
           const std::function<void(const std::string&, const std::string&)>& see) {
    for (int i = 1; i <= steps; ++i) {
      auto tree = MustParseTree(Buttons(buttons[screen]));
      ASSERT_TRUE(Push(v, i, tree, screen));
      auto a = v.NextAction();
      ASSERT_TRUE(a) << a.error().message();
      std::string button = Hit(tree, *a);
      if (see) see(screen, button);
      if (auto it = moves.find({screen, button}); it != moves.end()) screen = it->second;
    }
  }
};

// Home has a way on (next) and a way that stays (stay); the next screen
// has something untried. Once both home buttons have been tried alike, the
// way toward the untried one wins.
TEST(ExploreTest, LooksAheadToWhatIsUntried) {
  FakeApp app{.buttons = {{"home", {"next", "stay"}}, {"far", {"back", "x", "y", "z"}}},
              .moves = {{{"home", "next"}, "far"}, {{"far", "back"}, "home"}}};
  int decided = 0;
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    auto v = Load("m.explore()", seed);
    ASSERT_TRUE(v);
    std::map<std::pair<std::string, std::string>, int> tries;
    std::set<std::string> far_tried;
    app.Run(*v, "home", 12, [&](const std::string& screen, const std::string& button) {
      if (screen == "home" && tries[{"home", "next"}] == tries[{"home", "stay"}] &&
          tries[{"home", "next"}] > 0 && far_tried.size() < 4) {
        EXPECT_EQ(button, "next") << "seed " << seed;
        ++decided;
      }
      tries[{screen, button}]++;
      if (screen == "far") far_tried.insert(button);
    });
  }
  EXPECT_GT(decided, 0) << "the situation never came up";
}

// A target that has always led to one state from two states or more (a
// navigation bar) counts as half tried on a screen where it is new; one
// whose outcome differed from screen to screen (a Continue button) does not.
TEST(ExploreTest, ControlsWithUnknownOutcomeBeforeKnownNavigation) {
  FakeApp app{.buttons = {{"home", {"nav", "go-a"}},
                          {"a", {"nav", "next", "local-a"}},
                          {"b", {"nav", "next", "local-b"}}},
              .moves = {{{"home", "go-a"}, "a"}, {{"a", "next"}, "b"}, {{"b", "next"}, "home"},
                        {{"a", "nav"}, "home"}, {{"b", "nav"}, "home"}}};
  int checked = 0;
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    auto v = Load("m.explore()", seed);
    ASSERT_TRUE(v);
    std::map<std::pair<std::string, std::string>, int> tries;
    app.Run(*v, "home", 15, [&](const std::string& screen, const std::string& button) {
      bool first_in_b = screen == "b" && tries[{"b", "nav"}] + tries[{"b", "next"}] + tries[{"b", "local-b"}] == 0;
      if (first_in_b && tries[{"a", "nav"}] > 0 && tries[{"home", "nav"}] > 0) {
        EXPECT_NE(button, "nav") << "seed " << seed;
        ++checked;
      }
      tries[{screen, button}]++;
    });
  }
  EXPECT_GT(checked, 0) << "the situation never came up";
}

// A Continue button seen once, on the page before, is not taken for a
// control that always leads to the same page: on the next page it is as new
// as the page's own controls, and is picked first about as often.
TEST(ExploreTest, OneOutcomeFromOneStateForeseesNothing) {
  FakeApp app{.buttons = {{"a", {"next", "stay-a"}}, {"b", {"next", "x", "y"}}},
              .moves = {{{"a", "next"}, "b"}, {{"b", "next"}, "a"}}};
  int next_first = 0, runs = 0;
  for (uint64_t seed = 1; seed <= 30; ++seed) {
    auto v = Load("m.explore()", seed);
    ASSERT_TRUE(v);
    bool in_b = false;
    app.Run(*v, "a", 6, [&](const std::string& screen, const std::string& button) {
      if (screen != "b" || in_b) return;
      in_b = true;
      ++runs;
      if (button == "next") ++next_first;
    });
  }
  ASSERT_GT(runs, 20) << "the runs seldom reached b";
  // A third of the first picks on b, if next counted as untried like x and y.
  EXPECT_GE(next_first, runs / 8);
}

// The same seed and the same app give the same run; another seed another.
TEST(ExploreTest, SameSeedSameRun) {
  FakeApp app{.buttons = {{"home", {"a", "b", "menu"}}, {"menu", {"x", "y", "close"}}, {"x", {"home"}}},
              .moves = {{{"home", "menu"}, "menu"},
                        {{"menu", "close"}, "home"},
                        {{"menu", "x"}, "x"},
                        {{"x", "home"}, "home"}}};
  auto run = [&](uint64_t seed) {
    std::string trail;
    auto v = Load("m.weighted([3, m.explore()], [1, m.taps])", seed);
    if (!v) return trail;
    app.Run(*v, "home", 60, [&](const std::string& s, const std::string& b) { trail += s + ":" + b + " "; });
    return trail;
  };
  std::string first = run(3);
  EXPECT_EQ(first, run(3));
  EXPECT_NE(first, run(4));
}

TEST(ExploreTest, TargetKeyOfActions) {
  auto tree = MustParseTree(Buttons({"a", "row-7"}));
  struct Case {
    Action a;
    const char* want;
  } cases[] = {
      {{.kind = "Tap", .x = 50, .y = 25}, "Tap button#a"},
      {{.kind = "Tap", .on = "id:row-7"}, "Tap button#row-*"},
      {{.kind = "Tap", .on = "id:a", .x = 150, .y = 25}, "Tap button#row-*"},  // the point wins
      {{.kind = "Tap", .on = "id:a", .x = 0, .y = 25}, "Tap button#a"},       // no point: the selector
      {{.kind = "Tap", .on = "id:missing"}, "Tap"},
      {{.kind = "InputText", .on = "id:a", .text = "hello"}, "InputText button#a"},
      {{.kind = "Swipe", .from_x = 150, .from_y = 10, .to_x = 150, .to_y = 400}, "Swipe button#row-*"},
      {{.kind = "PressKey", .key = "enter"}, "PressKey enter"},
      {{.kind = "Wait", .duration_millis = 500}, "Wait"},
      {{.kind = "Tap", .x = 5000, .y = 5000}, "Tap"},
  };
  for (const Case& c : cases) EXPECT_EQ(TargetKeyOf(c.a, tree.get()), c.want) << c.want;
  EXPECT_EQ(TargetKeyOf({.kind = "Tap", .on = "id:a"}, nullptr), "Tap");
}

}  // namespace
}  // namespace marrowtide::verifier
