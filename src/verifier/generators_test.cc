// Action constructors, generators and NextAction, with the order of random
// draws checked against a reference Pcg seeded the same way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "verifier/testing/test_peer.h"

namespace marrowtide::verifier {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The Start and RunSteps sources begin with this line, so the root expressions in the tables below
// can write m.taps or m.tap(...) directly.
constexpr const char* kPrelude = "const m = __marrowtide__;\n";

// One element: clickable, enabled, bounds [10,20,30,41].
constexpr const char* kOneButton = R"({"children": [
  {"attributes": {"resource-id": "btn", "bounds": "[10,20,30,41]"}, "clickable": true, "enabled": true}]})";
// A root and an "OK" element at [0,100,200,180]; neither is clickable.
constexpr const char* kOkTree = R"({"attributes": {"bounds": "[0,0,1080,1920]"}, "children": [
  {"attributes": {"text": "OK", "bounds": "[0,100,200,180]"}}]})";

// Pairs the Verifier with a second generator that the test advances by hand. v is null when the
// spec did not load, so tests that call Start themselves check it with ASSERT_TRUE before touching
// it; the zeros in reference are only a placeholder that Start overwrites.
struct Fixture {
  std::unique_ptr<Verifier> v;
  Pcg reference{0, 0};
};

// A Verifier whose root generator is `root`, seeded with (7, 11), after one
// push of `tree` (none when empty); reference is a Pcg in the same position.
Fixture Start(std::string_view root, std::string_view tree = "", std::string_view extra = "") {
  Fixture f;
  f.reference = Pcg(7, 11);
  // The extra text stands before the assignment to actions, because a root such as one calling
  // ids.generate() needs its globals or constants declared by the time it runs.
  f.v = MustLoad(std::string(kPrelude) + std::string(extra) + "\nactions = " + std::string(root),
                 {WithRand(Pcg(7, 11))});
  if (f.v) {
    // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and this function
    // returns a Fixture. An empty tree is pushed as nullptr, so the step exists but has no
    // elements.
    EXPECT_TRUE(PushAt(*f.v, 1, {}, tree.empty() ? nullptr : MustParseTree(tree)));
  }
  return f;
}

// The next output of both sources is equal: they made the same draws.
void ExpectSameDraws(Fixture& f) {
  // The comparison itself takes one output from each source, so both stay level and a test may go
  // on drawing afterwards, as ListPickers does. It must come after the reference has repeated each
  // draw the generators made.
  EXPECT_EQ(VerifierTestPeer::Rng(*f.v).Uint64(), f.reference.Uint64());
}

// Runs a single NextAction on a fresh Verifier, so that no table case sees the random position or
// globals left by another. A spec that fails to load becomes the error "did not load", which
// matches none of the messages expected in GeneratorErrors and so still shows up there as a
// failure.
Result<Action> Next(std::string_view root, std::string_view tree = "") {
  Fixture f = Start(root, tree);
  if (!f.v) return MakeError("did not load");
  return f.v->NextAction();
}

// Whole Actions are compared, so a field missing from want must hold its default. The OK element
// gives x = (0 + 200) / 2 = 100 and y = (100 + 180) / 2 = 140, with element 1 because the root is
// 0. A point needs both coordinates: {x: 10} alone leaves x and y at their defaults. Fractions are
// cut toward zero, 1.9 to 1 and '-2.5' to -2.
TEST(GeneratorsTest, DescriptorsResolveToActions) {
  struct Case {
    const char* root;
    const char* tree;
    // In the two weighted cases with weight -5 or 'x', the button tree gives m.taps something to
    // tap; the expected Wait therefore proves that the entry was passed over for its weight and
    // not for lack of a candidate.
    Action want;
  } cases[] = {
      {"m.actions(() => m.tap({on: 'id:login'}))", "", {.kind = "Tap", .on = "id:login"}},
      {"m.actions(() => m.tap({}))", "", {.kind = "Tap"}},
      {"m.actions(() => m.tap({on: state.ax.find('text:OK')}))", kOkTree,
       {.kind = "Tap", .on = "text:OK", .x = 100, .y = 140, .element = 1}},
      {"m.actions(() => m.tap({on: {x: 10, y: 20}}))", "",
       {.kind = "Tap", .on = "[object Object]", .x = 10, .y = 20}},
      {"m.actions(() => m.tap({on: {x: 10}}))", "", {.kind = "Tap", .on = "[object Object]"}},
      {"m.actions(() => m.tap({on: {x: 1.9, y: '-2.5'}}))", "",
       {.kind = "Tap", .on = "[object Object]", .x = 1, .y = -2}},
      // The ends of the range: -2^63, and the largest number below 2^63.
      {"m.actions(() => m.tap({on: {x: -(2 ** 63), y: 2 ** 63 - 1024}}))", "",
       {.kind = "Tap", .on = "[object Object]", .x = std::numeric_limits<int64_t>::min(),
        .y = std::numeric_limits<int64_t>::max() - 1023}},
      {"m.actions(() => m.inputText({into: 'id:phone', text: 42}))", "",
       {.kind = "InputText", .on = "id:phone", .text = "42"}},
      {"m.actions(() => m.inputText({into: state.ax.find('text:OK'), text: 'hi'}))", kOkTree,
       {.kind = "InputText", .on = "text:OK", .text = "hi", .x = 100, .y = 140, .element = 1}},
      {"m.actions(() => m.inputText({}))", "", {.kind = "InputText"}},
      {"m.actions(() => m.inputText({into: 'id:q', text: 'new', replace: true}))", "",
       {.kind = "InputText", .on = "id:q", .text = "new", .replace = true}},
      {"m.actions(() => m.inputText({into: 'id:q', text: 'more', replace: 0}))", "",
       {.kind = "InputText", .on = "id:q", .text = "more"}},
      {"m.actions(() => m.swipe({from: {x: 500, y: 1500}, to: {x: 500, y: 300}}))", "",
       {.kind = "Swipe", .from_x = 500, .from_y = 1500, .to_x = 500, .to_y = 300}},
      {"m.actions(() => m.swipe({from: {x: undefined, y: 5}, to: {x: 1, y: undefined}, durationMillis: 80}))",
       "", {.kind = "Swipe", .from_y = 5, .to_x = 1, .duration_millis = 80}},
      {"m.actions(() => m.swipe({from: state.ax.find('text:OK'), to: 'text:OK'}))", kOkTree,
       {.kind = "Swipe", .from_x = 100, .from_y = 140}},
      {"m.actions(() => m.swipe({from: {x: 1, y: 2}, to: {x: 3, y: 4}, durationMillis: null}))", "",
       {.kind = "Swipe", .from_x = 1, .from_y = 2, .to_x = 3, .to_y = 4}},
      {"m.actions(() => m.wait({durationMillis: 150.9}))", "", {.kind = "Wait", .duration_millis = 150}},
      {"m.actions(() => m.wait({durationMillis: 'abc'}))", "", {.kind = "Wait"}},
      {"m.actions(() => m.wait({durationMillis: -Infinity}))", "",
       {.kind = "Wait", .duration_millis = std::numeric_limits<int64_t>::min()}},
      {"m.actions(() => m.pressKey({key: 4}))", "", {.kind = "PressKey", .key = "4"}},
      {"m.actions(() => m.pressKey({}))", "", {.kind = "PressKey"}},
      {"m.actions(() => ({kind: 'Wait', durationMillis: 7, extra: 1}))", "",
       {.kind = "Wait", .duration_millis = 7}},
      {"m.pressKeys", "", {.kind = "PressKey", .key = "back"}},
      {"m.waitOnce", "", {.kind = "Wait", .duration_millis = 500}},
      {"({__marrowtideKind: 'waitOnce'})", "", {.kind = "Wait", .duration_millis = 500}},
      {"m.weighted([-5, m.taps], [1, m.waitOnce])", kOneButton, {.kind = "Wait", .duration_millis = 500}},
      {"m.weighted(['x', m.taps], [1, m.waitOnce])", kOneButton, {.kind = "Wait", .duration_millis = 500}},
      {"m.weighted([1, m.weighted([1, m.pressKeys])])", "", {.kind = "PressKey", .key = "back"}},
  };
  for (const Case& c : cases) {
    auto got = Next(c.root, c.tree);
    // Stops the whole table at the first failing case, because *got below may only be read when
    // there is a value. The root expression in the message tells which case it was.
    ASSERT_TRUE(got) << c.root << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.root;
  }
}

// An element the spec found names its place in this step's tree, so that
// the loop acts on that very element and not the first other match; one
// kept from an earlier step does not (its tree is gone).
TEST(GeneratorsTest, ElementTargetsCarryTheirPlaceInThisStepsTree) {
  // Both elements match text:btn and differ in place and bounds, so acting on the first match
  // instead of the chosen one would change both the coordinates and the element number.
  constexpr const char* kTwo = R"({"children": [
    {"attributes": {"text": "btn", "resource-id": "a", "bounds": "[0,0,10,10]"}},
    {"attributes": {"text": "btn", "resource-id": "b", "bounds": "[0,20,10,30]"}}]})";
  // kept is undefined on the first call, so the generator searches the current tree. Once the test
  // sets it, the same generator returns the stored element instead.
  Fixture f = Start("m.actions(() => m.tap({on: globalThis.kept || state.ax.findAll('text:btn')[1]}))",
                    kTwo);
  ASSERT_TRUE(f.v);
  auto a = f.v->NextAction();
  ASSERT_TRUE(a) << a.error().message();
  // The second child is element 2, counting the root as 0, and its centre is ((0 + 10) / 2, (20 +
  // 30) / 2) = (5, 25).
  EXPECT_EQ(*a, (Action{.kind = "Tap", .on = "text:btn", .x = 5, .y = 25, .element = 2}));

  // The element is stored while the first step's tree is still current; the push below then makes
  // it an element of an earlier step.
  VerifierTestPeer::Eval(*f.v, "globalThis.kept = state.ax.findAll('text:btn')[1]");
  // The same tree text is pushed again, so place 2 would still name a matching element. The -1
  // expected below thus comes from the element's age, not from a place that no longer exists.
  ASSERT_TRUE(PushAt(*f.v, 2, {}, MustParseTree(kTwo)));
  a = f.v->NextAction();
  ASSERT_TRUE(a) << a.error().message();
  // Without a place only the selector text is left to identify the target, which is why on must
  // survive.
  EXPECT_EQ(a->element, -1);
  EXPECT_EQ(a->on, "text:btn");
}

// taps leaves out what is not rendered; an element scrolled out of view
// stays a candidate (the driver brings it into view).
TEST(GeneratorsTest, TapsLeavesOutHiddenElements) {
  // The hidden element comes first, so the visible one is the sole candidate yet has element
  // number 2. This shows that the number is the place in the whole tree and not in the filtered
  // list of candidates. Its centre is (5, (900 + 910) / 2) = (5, 905).
  constexpr const char* kTree = R"({"children": [
    {"attributes": {"bounds": "[0,0,10,10]"}, "clickable": true, "enabled": true, "hidden": true},
    {"attributes": {"bounds": "[0,900,10,910]"}, "clickable": true, "enabled": true}]})";
  Fixture f = Start("m.taps", kTree);
  ASSERT_TRUE(f.v);
  auto a = f.v->NextAction();
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(*a, (Action{.kind = "Tap", .x = 5, .y = 905, .element = 2}));
}

// Checks the objects the constructors build, before anything resolves them. The results are
// compared as JSON text, so the order of keys counts. JSON also drops a property whose value is
// undefined, which is why a missing on reads as null while an explicit undefined disappears.
TEST(GeneratorsTest, DescriptorShapes) {
  // The root can be null because this test never calls NextAction; it only needs a loaded spec in
  // which m is defined.
  Fixture f = Start("null");
  ASSERT_TRUE(f.v);
  struct Case {
    // The case with the in operator is needed because the JSON text cannot tell an absent
    // durationMillis from one set to undefined. Only false shows that the constructor left the key
    // out.
    const char* js;
    const char* want;
  } cases[] = {
      {"m.tap({on: 'id:login'})", R"({"kind":"Tap","on":"id:login"})"},
      {"m.tap({})", R"({"kind":"Tap","on":null})"},
      {"m.tap({on: undefined})", R"({"kind":"Tap"})"},  // copied as undefined
      {"m.inputText({text: 'a', other: 1})", R"({"kind":"InputText","into":null,"text":"a"})"},
      {"m.swipe({from: 1, to: 2})", R"({"kind":"Swipe","from":1,"to":2})"},
      {"m.swipe({from: 1, to: 2, durationMillis: undefined})", R"({"kind":"Swipe","from":1,"to":2})"},
      {"'durationMillis' in m.swipe({from: 1, to: 2})", "false"},
      {"m.swipe({from: 1, to: 2, durationMillis: 9})", R"({"kind":"Swipe","from":1,"to":2,"durationMillis":9})"},
      {"m.pressKey({key: 'enter'})", R"({"kind":"PressKey","key":"enter"})"},
      {"m.wait({durationMillis: 1})", R"({"kind":"Wait","durationMillis":1})"},
      {"m.wait(5)", R"({"kind":"Wait","durationMillis":null})"},  // a number converts to an object
      {"Object.keys(m.actions(() => 1))", R"(["__marrowtideActionGenerator","__marrowtideKind","generate"])"},
      {"m.weighted([1, m.taps]).entries.length", "1"},
      {"m.weighted().entries", "[]"},
      {"Object.keys(m.from([1]))", R"(["generate"])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VerifierTestPeer::Eval(*f.v, c.js), c.want) << c.js;
  }
}

// Malformed generators and descriptors must end NextAction with their own error at once, unlike an
// empty choice, which is tried again and ends as kNoAction. In the case with length 2 and one
// entry, entry 1 is reported although entry 0 could have been chosen. The numbers in the messages
// are JavaScript's own text for them: 2 ** 63 prints as 9223372036854776000, and -1e19 in full
// because exponents start at 1e21.
TEST(GeneratorsTest, GeneratorErrors) {
  struct Case {
    const char* root;
    // The prefix form is for thrown exceptions, whose text can go on with a position such as the
    // line and column that Engine::Describe appends.
    const char* want;  // exact, or a prefix when it ends in "..."
  } cases[] = {
      {"m.actions(() => ({kind: 'tap'}))", "unknown action kind \"tap\""},
      {"m.actions(() => ({kind: undefined}))", "unknown action kind \"undefined\""},
      {"m.actions(() => [null])", "nil action"},
      {"m.actions(() => [undefined, undefined])", "nil action"},
      {"m.actions(() => ({on: 'id:x'}))", "action missing kind"},
      {"m.actions(() => m.taps)", "action missing kind"},
      {"m.actions(() => [m.taps])", "action missing kind"},
      {"m.actions(() => { throw new Error('no screen'); })", "generate: Error: no screen..."},
      {"m.actions(() => m.tap())", "generate: TypeError: Tap requires {on}..."},
      {"m.weighted([1, 5])", "generator missing internal kind tag"},
      {"m.weighted([1])", "generator is not an object"},
      {"m.weighted([1, null])", "generator is not an object"},
      {"({__marrowtideKind: 'pressKeys'})", "unknown generator kind \"pressKeys\""},
      {"({__marrowtideKind: undefined})", "unknown generator kind \"undefined\""},
      {"m.from([1, 2])", "generator missing internal kind tag"},
      {"m.tap({on: 'id:x'})", "generator missing internal kind tag"},
      {"5", "generator missing internal kind tag"},
      {"({__marrowtideKind: 'actions'})", "actions handle missing generate function"},
      {"({__marrowtideKind: 'actions', generate: 3})", "actions handle missing generate function"},
      {"({__marrowtideKind: 'weighted'})", "weighted handle missing entries"},
      {"({__marrowtideKind: 'weighted', entries: null})", "weighted handle missing entries"},
      {"({__marrowtideKind: 'weighted', entries: {}})", "weighted entries missing length"},
      {"({__marrowtideKind: 'weighted', entries: {length: 2, 0: [1, m.taps]}})",
       "weighted entry 1 not an array"},
      // Former bug: a coordinate past the 64-bit range was held at its
      // limit, or the point dropped, and the run then failed on the
      // selector "[object Object]". Coordinates are finite numbers within
      // the range, checked whether or not the other one is given.
      {"m.actions(() => m.tap({on: {x: 1e300}}))", "Tap on: coordinate x is out of range: 1e+300"},
      {"m.actions(() => m.tap({on: {x: 10, y: Infinity}}))",
       "Tap on: coordinate y is out of range: Infinity"},
      {"m.actions(() => m.tap({on: {x: -Infinity, y: 1}}))",
       "Tap on: coordinate x is out of range: -Infinity"},
      {"m.actions(() => m.tap({on: {x: 2 ** 63, y: 1}}))",
       "Tap on: coordinate x is out of range: 9223372036854776000"},
      {"m.actions(() => m.tap({on: {x: 'abc', y: 1}}))",
       "Tap on: coordinate x is not a number: \"abc\""},
      {"m.actions(() => m.tap({on: {x: 1, y: NaN}}))", "Tap on: coordinate y is not a number: NaN"},
      {"m.actions(() => m.tap({on: {x: 1, y: {}}}))",
       "Tap on: coordinate y is not a number: [object Object]"},
      {"m.actions(() => m.inputText({into: {x: 1, y: -1e19}, text: 'a'}))",
       "InputText into: coordinate y is out of range: -10000000000000000000"},
      {"m.actions(() => m.swipe({from: {x: 1, y: 1}, to: {x: 1e300, y: 1}}))",
       "Swipe to: coordinate x is out of range: 1e+300"},
      {"m.actions(() => m.swipe({from: {x: undefined, y: Infinity}, to: {x: 1, y: 1}}))",
       "Swipe from: coordinate y is out of range: Infinity"},
      // A weighted handle holding itself would recurse without end.
      {"(() => { const w = {__marrowtideKind: 'weighted', entries: []}; w.entries.push([1, w]); return w; })()",
       "weighted handles nested deeper than 1000 levels"},
  };
  for (const Case& c : cases) {
    // The tree holds a button that can be tapped, so a case containing m.taps cannot fail merely
    // because there was nothing to tap.
    auto got = Next(c.root, kOneButton);
    ASSERT_FALSE(got) << c.root;
    // A caller can tell "nothing to do now" from a broken spec only by this code, so a broken spec
    // must not carry it.
    EXPECT_FALSE(Is(got.error(), ErrorCode::kNoAction)) << c.root;
    std::string want = c.want;
    if (want.ends_with("...")) {
      // Cuts off the three dots of the marker and compares the rest as a prefix.
      EXPECT_THAT(got.error().message(), StartsWith(want.substr(0, want.size() - 3))) << c.root;
    } else {
      EXPECT_EQ(got.error().message(), want) << c.root;
    }
  }
}

// Each case yields no action, with exactly `draws` outputs taken from the
// source over all 16 attempts.
TEST(GeneratorsTest, NoActionCases) {
  // The draw counts pin down where each generator gives up. With no candidates, or with weights
  // that sum to zero, it stops before drawing. The one-pixel swipe tree has its centre at (0 + 1)
  // / 2 = 0 on both axes, and costs one draw to pick the element but none for distance or
  // direction: 16 attempts, 16 outputs.
  struct Case {
    const char* root;
    const char* tree;
    int draws;
  } cases[] = {
      {"m.actions(() => [])", "", 0},
      {"m.actions(() => null)", "", 0},
      {"m.actions(() => undefined)", "", 0},
      {"m.actions(() => ({length: -3}))", "", 0},
      {"m.weighted()", "", 0},
      {"m.weighted([0, m.taps], [0, m.swipes])", kOneButton, 0},
      {"m.taps", "", 0},
      {"m.taps", kOkTree, 0},  // nothing clickable
      {"m.taps", R"({"attributes": {"bounds": "[5,5,5,9]"}, "clickable": true, "enabled": true})", 0},
      {"m.swipes", "", 0},
      {"m.swipes", R"({"attributes": {"bounds": "[0,0,1,1]"}})", 16},  // centre (0, 0): one draw each
      {"m.weighted([1, m.taps])", "", 16},  // a Unit per attempt, then nothing to tap
  };
  for (const Case& c : cases) {
    Fixture f = Start(c.root, c.tree);
    ASSERT_TRUE(f.v);
    auto got = f.v->NextAction();
    ASSERT_FALSE(got) << c.root;
    EXPECT_TRUE(Is(got.error(), ErrorCode::kNoAction)) << c.root << ": " << got.error().message();
    // Skips raw outputs, whatever kind of draw the generator made, since the table counts outputs
    // and not calls.
    for (int i = 0; i < c.draws; ++i) f.reference.Uint64();
    ExpectSameDraws(f);
  }
}

// An empty list counts as a failed attempt and is tried again, so the counter shows both the
// number of attempts and that generate is not called a second time within one of them.
TEST(GeneratorsTest, GenerateRunsOncePerAttempt) {
  // The counter lives on globalThis so that both the generator and the later Eval reach the same
  // variable.
  Fixture f = Start("m.actions(() => { calls++; return []; })", "", "globalThis.calls = 0;");
  ASSERT_TRUE(f.v);
  ASSERT_FALSE(f.v->NextAction());
  EXPECT_EQ(VerifierTestPeer::Eval(*f.v, "calls"), "16");
}

TEST(GeneratorsTest, TapsPicksAmongCandidates) {
  Fixture f = Start("m.taps", kOneButton);
  ASSERT_TRUE(f.v);
  for (int step = 0; step < 3; ++step) {
    auto a = f.v->NextAction();
    ASSERT_TRUE(a);
    // The vertical centre is (20 + 41) / 2 = 30.5, cut to 30.
    EXPECT_EQ(*a, (Action{.kind = "Tap", .x = 20, .y = 30, .element = 1}));
    // Picking from a single candidate still takes a draw. Leaving this call out, or skipping the
    // draw in the generator, would put the two sources out of step.
    f.reference.Below(1);
  }
  ExpectSameDraws(f);
}

// Rebuilds each swipe from the reference by making the same three draws in the same order:
// element, distance, direction. Since all of them share one stream, swapping any two would change
// every later value.
TEST(GeneratorsTest, SwipesFollowTheDrawOrder) {
  Fixture f = Start("m.swipes", R"({"attributes": {"bounds": "[0,0,100,100]"}})");
  ASSERT_TRUE(f.v);
  // These record that the seeded run really reached a clamped swipe and one to the right, so the
  // test cannot pass without having covered them.
  bool clamped_up = false, right = false;
  for (int step = 0; step < 40; ++step) {
    f.reference.Below(1);
    // Below(401) gives 0 to 400, so the distance runs from 200 to 600 with both ends included.
    int64_t distance = 200 + static_cast<int64_t>(f.reference.Below(401));
    uint64_t direction = f.reference.Below(4);
    Action want{.kind = "Swipe", .from_x = 50, .from_y = 50, .to_x = 50, .to_y = 50, .duration_millis = 250};
    // From y = 50 even the shortest upward swipe would end at 50 - 200 = -150, so each one here is
    // held at 0. The comma makes both assignments depend on the if.
    if (direction == 0) want.to_y = std::max<int64_t>(0, 50 - distance), clamped_up = true;
    if (direction == 1) want.to_y = 50 + distance;
    if (direction == 2) want.to_x = std::max<int64_t>(0, 50 - distance);
    if (direction == 3) want.to_x = 50 + distance, right = true;
    auto a = f.v->NextAction();
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, want) << "step " << step;
  }
  EXPECT_TRUE(clamped_up && right);
  ExpectSameDraws(f);
}

// Any int64 bounds parse; a swipe down or right from a centre at the limit
// ends at the limit instead of wrapping round to the far side.
TEST(GeneratorsTest, SwipesNearTheCoordinateLimitStopAtIt) {
  // This is the number written out four times in the bounds below, so the element is a single
  // point at the limit, and its centre must come out as kMax without the sum of two such bounds
  // overflowing.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  Fixture f = Start("m.swipes", R"({"attributes": {"bounds":
      "[9223372036854775807,9223372036854775807,9223372036854775807,9223372036854775807]"}})");
  ASSERT_TRUE(f.v);
  bool down_or_right = false;
  for (int step = 0; step < 40; ++step) {
    f.reference.Below(1);
    int64_t distance = 200 + static_cast<int64_t>(f.reference.Below(401));
    uint64_t direction = f.reference.Below(4);
    // The end point starts at the limit, and only up and left move it. Directions 1 and 3 keep
    // kMax, so the test never computes kMax + distance, which would overflow a signed integer.
    Action want{.kind = "Swipe", .from_x = kMax, .from_y = kMax, .to_x = kMax, .to_y = kMax,
                .duration_millis = 250};
    if (direction == 0) want.to_y = kMax - distance;
    if (direction == 2) want.to_x = kMax - distance;
    down_or_right = down_or_right || direction == 1 || direction == 3;
    auto a = f.v->NextAction();
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, want) << "step " << step << ", direction " << direction;
  }
  // Without a downward or rightward swipe among the 40 steps the limit would not have been tested
  // at all.
  EXPECT_TRUE(down_or_right);
  ExpectSameDraws(f);
}

TEST(GeneratorsTest, WeightedDrawsOneUnitPerChoice) {
  Fixture f = Start("m.weighted([1, m.pressKeys], [3, m.waitOnce])");
  ASSERT_TRUE(f.v);
  int keys = 0;
  for (int step = 0; step < 200; ++step) {
    // Running sums 1 and 4: the first entry wins when 1 > 4r.
    bool first = 1.0 > 4.0 * f.reference.Unit();
    // The reference has already taken its Unit for this step, and the generator must take exactly
    // one as well. Neither m.pressKeys nor m.waitOnce may draw anything, or the next step would
    // disagree.
    auto a = f.v->NextAction();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->kind, first ? "PressKey" : "Wait") << "step " << step;
    keys += first;
  }
  // An entry with weight 1 out of 4 should win about 50 of 200 steps, and the bounds lie about
  // four standard deviations (6.1 each) to either side. The seed is fixed, so the count is the
  // same on every run.
  EXPECT_GT(keys, 25);
  EXPECT_LT(keys, 75);
  ExpectSameDraws(f);
}

TEST(GeneratorsTest, ListsArePickedUniformly) {
  Fixture f = Start("m.actions(() => [m.tap({on: 'id:a'}), m.tap({on: 'id:b'})])");
  ASSERT_TRUE(f.v);
  int a_count = 0;
  for (int step = 0; step < 200; ++step) {
    // One Below over the length of the returned list picks the action, with 0 meaning the first.
    bool first = f.reference.Below(2) == 0;
    auto a = f.v->NextAction();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->on, first ? "id:a" : "id:b");
    a_count += first;
  }
  // About 100 of 200 picks are expected, with a standard deviation of about 7, so the bounds leave
  // some four deviations on each side.
  EXPECT_GT(a_count, 70);
  EXPECT_LT(a_count, 130);
  ExpectSameDraws(f);
}

// Covers m.from when it is called directly from script, outside any actions handle. Its draws must
// come from the Verifier's own source, or the reference could not predict them.
TEST(GeneratorsTest, ListPickers) {
  Fixture f = Start("null", "", R"(
    globalThis.none = m.from([]);
    globalThis.words = m.from(['a', 'b', 'c']);
    globalThis.nums = [1, 2, 3];
    globalThis.fixed = m.from(nums);
    nums.push(4);
    nums[0] = 10;
  )");
  ASSERT_TRUE(f.v);
  EXPECT_EQ(VerifierTestPeer::Eval(*f.v, "none.generate()"), "undefined");
  ExpectSameDraws(f);  // no draw

  // The expected texts carry quotes because Eval returns strings in JSON form.
  const char* words[] = {"\"a\"", "\"b\"", "\"c\""};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(VerifierTestPeer::Eval(*f.v, "words.generate()"), words[f.reference.Below(3)]);
  }
  // The length was read by from(): the pushed 4 is never picked, but the
  // changed first element is seen.
  const char* nums[] = {"10", "2", "3"};
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(VerifierTestPeer::Eval(*f.v, "fixed.generate()"), nums[f.reference.Below(3)]);
  }
  ExpectSameDraws(f);
}

// A list picker inside an actions handle, as specs use it.
TEST(GeneratorsTest, PickerInsideActions) {
  // Only one draw per step is expected, the one made by ids.generate(): a single action returned
  // outside a list is used as it is, without a further pick.
  Fixture f = Start("m.actions(() => m.tap({on: ids.generate()}))", "",
                    "const ids = m.from(['id:x', 'id:y']);");
  ASSERT_TRUE(f.v);
  for (int i = 0; i < 10; ++i) {
    auto a = f.v->NextAction();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->on, f.reference.Below(2) == 0 ? "id:x" : "id:y");
  }
}

// Plays a whole run the way a test loop would: push a state, evaluate the properties, take an
// action. A failed load or step leaves the result shorter than steps, which the caller's size
// check catches.
std::vector<Action> RunSteps(uint64_t seed, int steps) {
  // The three centres, (50, 50), (200, 200) and (400, 600), all differ, so a different pick shows
  // in the action.
  const std::string tree = R"({"children": [
    {"attributes": {"bounds": "[0,0,100,100]"}, "clickable": true, "enabled": true},
    {"attributes": {"bounds": "[100,100,300,300]"}, "clickable": true, "enabled": true},
    {"attributes": {"bounds": "[300,300,500,900]"}, "clickable": true, "enabled": true}]})";
  auto v = MustLoad(std::string(kPrelude) +
                        "actions = m.weighted([3, m.taps], [2, m.swipes], [1, m.actions(() => "
                        "[m.wait({durationMillis: 1}), m.pressKey({key: 'x'})])])",
                    {WithRand(Pcg(0, seed))});
  std::vector<Action> out;
  if (!v) return out;
  for (int i = 0; i < steps; ++i) {
    // Time and the step value change with each push, so the run covers a changing state and not
    // one repeated snapshot.
    EXPECT_TRUE(PushAt(*v, i * 10, {{"step", std::to_string(i)}}, MustParseTree(tree)));
    EXPECT_TRUE(v->EvaluateProperties());
    auto a = v->NextAction();
    EXPECT_TRUE(a) << a.error().message();
    if (a) out.push_back(*a);
  }
  return out;
}

TEST(GeneratorsTest, SameSeedSameActions) {
  auto first = RunSteps(42, 50);
  auto second = RunSteps(42, 50);
  // Comes before the comparison because two runs that both failed to load would be empty and thus
  // equal.
  ASSERT_EQ(first.size(), 50u);
  EXPECT_EQ(first, second);
  // A different seed must change the run; otherwise the equality above would also hold for a
  // generator that ignored its seed.
  EXPECT_NE(first, RunSteps(43, 50));
}

}  // namespace
}  // namespace marrowtide::verifier
