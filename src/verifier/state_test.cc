// The per-step state object, extractors, evaluation, residuals and
// predicate errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ltl/formula.h"
#include "verifier/testing/test_peer.h"

namespace marrowtide::verifier {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The result comes back as JSON text, so strings keep their quotes and an undefined inside an
// array reads as null. Tests that must tell undefined from null use typeof.
std::string Eval(Verifier& v, std::string_view js) { return VerifierTestPeer::Eval(v, js); }

// The odd sizes and the negative left edge exercise the rounding of centres, the two "OK" texts
// give a selector with more than one match, and the null and absent flags must both come out as
// false. In tree order the root is element 0 and the children are 1 and 2.
constexpr const char* kTree = R"({
  "attributes": {"resource-id": "root", "bounds": "[0,0,101,51]"},
  "children": [
    {"attributes": {"text": "OK", "resource-id": "com.app:id/ok", "class": "Button",
                    "content-desc": "confirm", "package": "com.app", "bounds": "[0,100,200,180]"},
     "clickable": true, "enabled": true, "checked": false, "focused": true, "selected": null},
    {"attributes": {"text": "OK", "bounds": "[-10,0,10,5]"}}
  ]})";

// BuildState treats a default instant as unset, so At(0) has to differ from it for the time to be
// counted at all.
TEST(StateTest, TimeCountsFromTheFirstRunStart) {
  auto v = MustLoad("");
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->PushSnapshot({.snapshots = {}, .step_time = At(1500), .run_start = At(0)}));
  EXPECT_EQ(Eval(*v, "state.time"), "1500");
  // A later run start is ignored.
  ASSERT_TRUE(v->PushSnapshot({.snapshots = {}, .step_time = At(2750), .run_start = At(2000)}));
  // Counted from the second run start this would be 750. PushSnapshot takes a run start only while
  // none is stored.
  EXPECT_EQ(Eval(*v, "state.time"), "2750");
  // JavaScript lists string keys in the order they were added, so this also fixes the order in
  // which BuildState writes the fields.
  EXPECT_EQ(Eval(*v, "Object.keys(state)"),
            R"(["snapshots","ax","lastAction","time","logs","exceptions"])");
}

TEST(StateTest, TimeIsZeroWithoutInstants) {
  auto v = MustLoad("");
  ASSERT_TRUE(v);
  // The step time alone is not enough: BuildState computes a difference only when both instants
  // are set, and otherwise leaves the time at 0.
  ASSERT_TRUE(v->PushSnapshot({.snapshots = {}, .step_time = At(10), .run_start = ltl::Instant{}}));
  EXPECT_EQ(Eval(*v, "state.time"), "0");
}

TEST(StateTest, SnapshotsAreDecodedJson) {
  auto v = MustLoad("");
  ASSERT_TRUE(v);
  ASSERT_TRUE(PushAt(*v, 1,
                     {{"screen", "\"Home\""},
                      {"pair", "[1, 2.5]"},
                      {"empty", ""},
                      {"obj", R"({"a": {"b": [true, null, "x"]}, "n": -0.5e3})"}}));
  EXPECT_EQ(Eval(*v, "state.snapshots.screen"), "\"Home\"");
  EXPECT_EQ(Eval(*v, "[Array.isArray(state.snapshots.pair), state.snapshots.pair]"), "[true,[1,2.5]]");
  EXPECT_EQ(Eval(*v, "['empty' in state.snapshots, typeof state.snapshots.empty]"),
            R"([true,"undefined"])");
  // The values have passed through a real JSON parse: -0.5e3 is the number -500, and the nested
  // null stays null.
  EXPECT_EQ(Eval(*v, "state.snapshots.obj"), R"({"a":{"b":[true,null,"x"]},"n":-500})");
}

TEST(StateTest, InvalidSnapshotFailsThePushNamingIt) {
  // The extractor counts its own calls. PushSnapshot returns as soon as BuildState fails, before
  // the loop over the extractors, so the count must stay 0.
  auto v = MustLoad("globalThis.ran = 0; __marrowtide__.extract(() => ran++);");
  ASSERT_TRUE(v);
  auto st = PushAt(*v, 1, {{"good", "1"}, {"cart", "{not json"}});
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(),
              StartsWith("build state: snapshot \"cart\": decode JSON: JSON Parse error: "));
  EXPECT_EQ(Eval(*v, "ran"), "0");  // no extractor ran
}

// Whatever bytes an app sends, the push either decodes them or names the
// snapshot; it never crashes.
TEST(StateTest, HostileSnapshotsNeverCrash) {
  auto v = MustLoad("");
  ASSERT_TRUE(v);
  // This text is both very deep and never closed, so it has to fail. The next one is 5000 levels
  // deep but balanced, and must decode.
  const std::string deep(200000, '[');
  const std::string deep_ok = std::string(5000, '[') + std::string(5000, ']');
  for (const std::string& raw : {std::string("{"), std::string("\xff\xfe"), std::string("[1,"),
                                 std::string("nul"), std::string("1 2"), deep,
                                 std::string("\"\\ud800\""), deep_ok}) {
    // Either outcome is accepted in this loop; what matters is that the call returns and that an
    // error names the snapshot. The two checks after the loop pin down the results for the deep
    // texts.
    auto st = PushAt(*v, 1, {{"s", raw}});
    if (!st) {
      EXPECT_THAT(st.error().message(), StartsWith("build state: snapshot \"s\": decode JSON: "));
    }
  }
  EXPECT_TRUE(PushAt(*v, 2, {{"s", deep_ok}}));
  EXPECT_FALSE(PushAt(*v, 3, {{"s", deep}}));
}

// Snapshot names are the app's own texts; every one is an own property of
// state.snapshots, whatever it is called.
TEST(StateTest, EverySnapshotNameIsAnOwnProperty) {
  auto v = MustLoad("");
  ASSERT_TRUE(v);
  ASSERT_TRUE(PushAt(*v, 1, {{"__proto__", R"({"polluted": 1})"}, {"constructor", "2"}}));
  EXPECT_EQ(Eval(*v, "Object.keys(state.snapshots).sort()"), R"(["__proto__","constructor"])");
  // A plain assignment to __proto__ would have made the decoded object the prototype, and polluted
  // would then read 1. Here it is undefined, shown as null within the array.
  EXPECT_EQ(Eval(*v, "[Object.getPrototypeOf(state.snapshots) === Object.prototype, "
                     "state.snapshots.polluted]"),
            "[true,null]");
  EXPECT_EQ(Eval(*v, "Object.getOwnPropertyDescriptor(state.snapshots, '__proto__')"),
            R"({"value":{"polluted":1},"writable":true,"enumerable":true,"configurable":true})");
}

TEST(StateTest, ElementObjects) {
  auto v = MustLoad("");
  ASSERT_TRUE(v);
  ASSERT_TRUE(PushAt(*v, 1, {}, MustParseTree(kTree)));
  // The centre of [0,100,200,180] is (100, 140). The short id in the selector matches the full
  // resource id, and the object keeps the selector as the spec wrote it, not the full id.
  EXPECT_EQ(Eval(*v, "state.ax.find('id:ok')"),
            R"({"id":"com.app:id/ok","text":"OK","desc":"confirm","class":"Button",)"
            R"("clickable":true,"enabled":true,"checked":false,"focused":true,"selected":false,)"
            R"("value":"","visible":false,"x":100,"y":140,"__marrowtideSelector":"id:ok",)"
            R"("__marrowtideElement":1,"__marrowtideTree":1,)"
            R"("bounds":{"left":0,"top":100,"right":200,"bottom":180}})");
  // Centres truncate toward zero: [0,0,101,51] -> (50, 25); [-10,0,10,5] -> (0, 2).
  EXPECT_EQ(Eval(*v, "[state.ax.find('id:root').x, state.ax.find('id:root').y]"), "[50,25]");
  EXPECT_EQ(Eval(*v, "state.ax.findAll('text:OK').map(e => [e.x, e.y, e.__marrowtideSelector])"),
            R"([[100,140,"text:OK"],[0,2,"text:OK"]])");
  // Each query builds new objects, so a spec cannot compare elements by identity.
  EXPECT_EQ(Eval(*v, "state.ax.find('text:OK') === state.ax.find('text:OK')"), "false");
  // Every element, each with its own selector and its place in the tree.
  EXPECT_EQ(Eval(*v, "state.ax.all().map(e => [e.__marrowtideSelector, e.__marrowtideElement])"),
            R"([["id:root",0],["id:com.app:id/ok",1],["text:OK",2]])");
  // The tree's number changes with every step.
  ASSERT_TRUE(PushAt(*v, 2, {}, MustParseTree(kTree)));
  // PushSnapshot raises the number on each push, even when an equal tree arrives, so an element
  // kept from step 1 can be told from one of step 2.
  EXPECT_EQ(Eval(*v, "state.ax.find('id:ok').__marrowtideTree"), "2");
  // No match, malformed selectors and unknown kinds.
  for (const char* sel : {"'id:nothing'", "'nocolon'", "':x'", "'class:Button'"}) {
    // ElementList gives an empty array both for no match and for a selector it cannot parse.
    // AxFind reads index 0 of that array, which is undefined.
    EXPECT_EQ(Eval(*v, std::string("state.ax.find(") + sel + ")"), "undefined") << sel;
    EXPECT_EQ(Eval(*v, std::string("state.ax.findAll(") + sel + ")"), "[]") << sel;
  }
  // The argument goes through the string conversion.
  EXPECT_EQ(Eval(*v, "state.ax.find({toString: () => 'id:root'}).id"), "\"root\"");
}

TEST(StateTest, NoTreeAndBadHierarchy) {
  // A hierarchy that is not JSON gives no tree; the step goes on without one.
  auto bad = hierarchy::Parse("{\"attributes\": {\"text\": 5}");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message(), StartsWith("hierarchy: "));
  auto v = MustLoad("actions = __marrowtide__.taps");
  ASSERT_TRUE(v);
  ASSERT_TRUE(PushAt(*v, 1, {}, nullptr));
  // Without a tree the queries return before they parse the selector, so the form of the selector
  // has no effect here. The null stands for the undefined that find returns.
  EXPECT_EQ(Eval(*v, "[state.ax.find('id:root'), state.ax.findAll('descPrefix:')]"), "[null,[]]");
  // Taps need an element to aim at. With no tree there is none, and the draw reports that as
  // kNoAction.
  auto a = v->NextAction();
  ASSERT_FALSE(a);
  EXPECT_TRUE(Is(a.error(), ErrorCode::kNoAction));
}

TEST(StateTest, OldStatesKeepTheirOwnTree) {
  auto v = MustLoad("");
  ASSERT_TRUE(v);
  ASSERT_TRUE(PushAt(*v, 1, {}, MustParseTree(kTree)));
  // The query functions of a state hold shared ownership of the tree they were made with. Keeping
  // the old state thus keeps its tree alive after the push below replaces last_tree with nothing.
  Eval(*v, "globalThis.old = state");
  ASSERT_TRUE(PushAt(*v, 2, {}, nullptr));
  EXPECT_EQ(Eval(*v, "[old.ax.find('id:root').id, state.ax.find('id:root')]"), R"(["root",null])");
}

TEST(StateTest, LastActionObjects) {
  // The cases fix which fields are left out: a tap does not publish its coordinates, a swipe
  // carries a duration only when it is above 0, and a wait carries one even when it is 0.
  struct Case {
    std::optional<Action> action;
    const char* want;
  } cases[] = {
      {std::nullopt, "null"},
      {Action{.kind = "Tap", .x = 5, .y = 6}, R"({"kind":"Tap"})"},
      {Action{.kind = "Tap", .on = "id:a", .text = "t"}, R"({"kind":"Tap","on":"id:a","text":"t"})"},
      {Action{.kind = "InputText", .on = "id:f", .text = "hello"},
       R"({"kind":"InputText","on":"id:f","text":"hello"})"},
      {Action{.kind = "Swipe", .from_x = 1, .from_y = 2, .to_x = 3, .to_y = 4},
       R"({"kind":"Swipe","from":{"x":1,"y":2},"to":{"x":3,"y":4}})"},
      {Action{.kind = "Swipe", .from_x = 1, .from_y = 2, .to_x = 3, .to_y = 4, .duration_millis = 250},
       R"({"kind":"Swipe","from":{"x":1,"y":2},"to":{"x":3,"y":4},"durationMillis":250})"},
      {Action{.kind = "Wait"}, R"({"kind":"Wait","durationMillis":0})"},
      {Action{.kind = "PressKey", .key = "back"}, R"({"kind":"PressKey","key":"back"})"},
  };
  auto v = MustLoad("");
  ASSERT_TRUE(v);
  for (const Case& c : cases) {
    ASSERT_TRUE(PushAt(*v, 1, {}, nullptr, c.action));
    EXPECT_EQ(Eval(*v, "state.lastAction"), c.want);
  }
}

TEST(StateTest, LogsAndExceptions) {
  auto v = MustLoad("");
  ASSERT_TRUE(v);
  std::vector<LogEntry> logs = {{10, "E", "App", "boom"}, {11, "F", "Sys", "dead"}};
  // The first exception has time 0, which BuildState takes as unknown, so its object must have no
  // unixMillis. The second has 1234 and keeps it.
  std::vector<Exception> exceptions = {{"java.lang.NPE", "null", "at a\nat b", 0},
                                       {"TypeError", "x is undefined", "", 1234}};
  ASSERT_TRUE(v->PushSnapshot({.snapshots = {},
                                .step_time = At(1),
                                .run_start = At(0),
                                .logs = logs,
                                .exceptions = exceptions}));
  EXPECT_EQ(Eval(*v, "state.logs"),
            R"([{"unixMillis":10,"level":"E","tag":"App","message":"boom"},)"
            R"({"unixMillis":11,"level":"F","tag":"Sys","message":"dead"}])");
  EXPECT_EQ(Eval(*v, "state.exceptions"),
            R"([{"class":"java.lang.NPE","message":"null","stackTrace":"at a\nat b"},)"
            R"({"class":"TypeError","message":"x is undefined","stackTrace":"","unixMillis":1234}])");
}

TEST(StateTest, ExtractorsSeeCurrentAndPrevious) {
  auto v = MustLoad("globalThis.t = __marrowtide__.extract(s => s.time);");
  ASSERT_TRUE(v);
  // Before the first push no getter has run, so both values are undefined.
  EXPECT_EQ(Eval(*v, "[typeof t.current, typeof t.previous]"), R"(["undefined","undefined"])");
  ASSERT_TRUE(PushAt(*v, 100));
  // The push moves current into previous before it calls the getter, so the first push moves the
  // initial undefined.
  EXPECT_EQ(Eval(*v, "[t.current, typeof t.previous]"), R"([100,"undefined"])");
  ASSERT_TRUE(PushAt(*v, 250));
  EXPECT_EQ(Eval(*v, "[t.current, t.previous]"), "[250,100]");
}

// Getters, predicates and generate functions are called with this
// undefined, which strict code can see (sloppy code sees the global object
// either way).
TEST(StateTest, SpecCallbacksSeeThisUndefined) {
  auto v = MustLoad(R"(
    'use strict';
    const m = __marrowtide__;
    globalThis.seen = [];
    globalThis.t = m.extract(function () { seen.push(this === undefined); return 1; });
    globalThis.properties = {p: m.always(function () { seen.push(this === undefined); return true; })};
    globalThis.actions = m.actions(function () {
      seen.push(this === undefined);
      return m.wait({durationMillis: 1});
    });
  )");
  ASSERT_TRUE(v);
  ASSERT_TRUE(PushAt(*v, 1));
  ASSERT_TRUE(v->EvaluateProperties());
  ASSERT_TRUE(v->NextAction());
  // The three entries come from the getter, the predicate and the generate function, in the order
  // of the push, the evaluation and the draw. The length also shows that each was called once.
  EXPECT_EQ(Eval(*v, "seen"), "[true,true,true]");
}

TEST(StateTest, ThrowingExtractorStopsThePush) {
  auto v = MustLoad(R"(
    const m = __marrowtide__;
    globalThis.a = m.extract(s => s.time);
    globalThis.b = m.extract(s => { if (s.time > 100) throw new Error('bad b'); return s.time; });
    globalThis.c = m.extract(s => s.time);
  )");
  ASSERT_TRUE(v);
  ASSERT_TRUE(PushAt(*v, 100));
  auto st = PushAt(*v, 200);
  ASSERT_FALSE(st);
  // Extractors are numbered from 0 in the order they were made, so the one assigned to b is number
  // 1.
  EXPECT_THAT(st.error().message(), StartsWith("extractor 1: Error: bad b"));
  // The push stops where it fails. Extractor a is fully updated to 200 and 100; b has already had
  // its 100 copied to previous when its getter throws, so current stays 100; c is not reached and
  // keeps 100 with an undefined previous.
  EXPECT_EQ(Eval(*v, "[a.current, a.previous, b.current, b.previous, c.current, c.previous]"),
            "[200,100,100,100,100,null]");
}

TEST(StateTest, ExtractorMadeDuringAStepIsUpdatedFromTheNextPush) {
  auto v = MustLoad(R"(
    const m = __marrowtide__;
    m.extract(s => { if (!globalThis.late) globalThis.late = m.extract(s2 => s2.time); return 0; });
  )");
  ASSERT_TRUE(v);
  ASSERT_TRUE(PushAt(*v, 100));
  // PushSnapshot reads the number of extractors before its loop, so one that a getter adds during
  // the loop waits for the next push.
  EXPECT_EQ(Eval(*v, "typeof late.current"), "\"undefined\"");
  ASSERT_TRUE(PushAt(*v, 200));
  EXPECT_EQ(Eval(*v, "late.current"), "200");
}

// Residuals are compared as JSON text. An unknown property name makes at() throw, which fails the
// test.
std::string Residual(Verifier& v, const std::string& name) {
  return ltl::MarshalJson(v.Residuals().at(name));
}

TEST(StateTest, ResidualsByVerdict) {
  auto v = MustLoad(R"(
    const m = __marrowtide__;
    globalThis.ok = true;
    properties = {
      holds: m.always(() => true),
      breaks: m.always(() => ok),
      waits: m.next(() => true),
    };
  )");
  ASSERT_TRUE(v);
  ASSERT_TRUE(PushAt(*v, 1));
  ASSERT_TRUE(v->EvaluateProperties());
  // An always that holds at this step leaves nothing to prove from it, so its residual is plain
  // true and not a growing formula.
  EXPECT_EQ(Residual(*v, "holds"), R"({"op":"true"})");
  // next(q) leaves q to be checked at the following step.
  EXPECT_EQ(Residual(*v, "waits"), R"({"op":"predicate"})");
  // The predicate reads the global when it is evaluated, so changing it between two pushes affects
  // step 2 and leaves the verdict of step 1 alone.
  Eval(*v, "ok = false");
  ASSERT_TRUE(PushAt(*v, 2));
  auto verdicts = v->EvaluateProperties();
  ASSERT_TRUE(verdicts);
  EXPECT_EQ(verdicts->at("breaks"), ltl::Verdict::kViolated);
  EXPECT_EQ(verdicts->at("waits"), ltl::Verdict::kPending);
  EXPECT_EQ(Residual(*v, "breaks"), R"({"op":"false"})");
  // The step-1 instance is settled; the one started at step 2 is open.
  EXPECT_EQ(Residual(*v, "waits"), R"({"op":"predicate"})");
  // A predicate that returns false violates the property without an error; one is stored when the
  // predicate throws.
  EXPECT_FALSE(v->PredicateError("breaks"));
}

TEST(StateTest, TwoOpenObligationsAreConjoined) {
  auto v = MustLoad(
      "globalThis.pv = false;"
      "properties = {x: __marrowtide__.eventually(() => pv).within(5, 'steps')}");
  ASSERT_TRUE(v);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(PushAt(*v, i));
    ASSERT_TRUE(v->EvaluateProperties());
  }
  // The older obligation is on the left. It has been through two evaluations, so its bound went
  // from 5 to 4 to 3, while the one opened at the second step has gone from 5 to 4.
  EXPECT_EQ(Residual(*v, "x"),
            R"({"op":"and",)"
            R"("left":{"op":"eventually","arg":{"op":"predicate"},"within":{"amount":3,"unit":"steps"}},)"
            R"("right":{"op":"eventually","arg":{"op":"predicate"},"within":{"amount":4,"unit":"steps"}}})");
}

TEST(StateTest, ThrowingPredicateViolatesAndItsErrorSticks) {
  auto v = MustLoad(R"(
    globalThis.fail = false;
    properties = {
      x: __marrowtide__.always(() => { if (fail) throw new TypeError('no cart ' + state.time); return true; }),
      other: __marrowtide__.always(() => true),
    };
  )");
  ASSERT_TRUE(v);
  ASSERT_TRUE(PushAt(*v, 1));
  ASSERT_EQ(v->EvaluateProperties()->at("x"), ltl::Verdict::kSatisfied);
  EXPECT_FALSE(v->PredicateError("x"));

  Eval(*v, "fail = true");
  ASSERT_TRUE(PushAt(*v, 2));
  EXPECT_EQ(v->EvaluateProperties()->at("x"), ltl::Verdict::kViolated);
  auto err = v->PredicateError("x");
  ASSERT_TRUE(err);
  // The message contains state.time, which ties the error to the step that raised it: the push at
  // 2 ms gives "no cart 2".
  EXPECT_THAT(err->message(), StartsWith("TypeError: no cart 2"));
  const std::string residual = Residual(*v, "x");
  EXPECT_THAT(residual, StartsWith(R"({"op":"error","message":"TypeError: no cart 2)"));

  // The predicate recovers, or fails differently: the first error stays.
  for (int step = 3; step <= 4; ++step) {
    // Step 3 lets the predicate succeed and step 4 makes it throw "no cart 4". Neither may replace
    // the verdict, the residual or the error stored at step 2.
    Eval(*v, step == 3 ? "fail = false" : "fail = true");
    ASSERT_TRUE(PushAt(*v, step));
    EXPECT_EQ(v->EvaluateProperties()->at("x"), ltl::Verdict::kViolated);
    EXPECT_EQ(Residual(*v, "x"), residual);
    EXPECT_THAT(v->PredicateError("x")->message(), StartsWith("TypeError: no cart 2"));
  }
  EXPECT_FALSE(v->PredicateError("other"));
  // An unknown name gives no error, just like a property whose predicate has not thrown.
  EXPECT_FALSE(v->PredicateError("no such property"));
  EXPECT_EQ(Residual(*v, "other"), R"({"op":"true"})");
}

TEST(StateTest, EvaluateBeforeAnyPushUsesTheClock) {
  auto v = MustLoad(
      "properties = {x: __marrowtide__.eventually(() => false).within(1, 'seconds')}");
  ASSERT_TRUE(v);
  // No push has set a step time yet, and the time bound must still be evaluated. The one second
  // has not run out, so a false predicate leaves the property pending, not violated.
  auto r = v->EvaluateProperties();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->at("x"), ltl::Verdict::kPending);
}

// Runaway spec code is stopped at the time limit with a clear message.
TEST(StateTest, EndlessLoopsAreStopped) {
  // The short limit keeps the test quick, since each endless loop below runs until it is reached.
  // The same number appears in the expected message, so the two must change together.
  std::vector<Option> opts = {WithTimeLimit(std::chrono::milliseconds(100))};
  const std::string kStopped = "script stopped after running for more than 100ms";
  {
    auto v = Verifier::New(opts);
    ASSERT_TRUE(v);
    // Load is called directly because it is meant to fail and its error is what the test examines.
    auto st = (*v)->Load("for (;;) {}");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "run spec: " + kStopped);
  }
  {
    auto v = MustLoad("__marrowtide__.extract(s => { for (;;) {} })", opts);
    ASSERT_TRUE(v);
    auto st = PushAt(*v, 1);
    ASSERT_FALSE(st);
    // The prefix says which stage was stopped: "run spec" for loading, "extractor 0" for a getter
    // and "generate" for a draw.
    EXPECT_EQ(st.error().message(), "extractor 0: " + kStopped);
  }
  {
    auto v = MustLoad(
        "properties = {spin: __marrowtide__.always(() => { while (true) {} })};"
        "actions = __marrowtide__.actions(() => { for (;;) {} })",
        opts);
    ASSERT_TRUE(v);
    ASSERT_TRUE(PushAt(*v, 1));
    // A predicate stopped at the limit counts like one that throws: the evaluation itself
    // succeeds, the property is violated, and the message is kept as its error without a prefix.
    EXPECT_EQ(v->EvaluateProperties()->at("spin"), ltl::Verdict::kViolated);
    EXPECT_EQ(v->PredicateError("spin")->message(), kStopped);
    // The engine must still work after a stopped script: the draw starts a new call, which runs
    // into the limit on its own.
    auto a = v->NextAction();
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().message(), "generate: " + kStopped);
  }
}

}  // namespace
}  // namespace marrowtide::verifier
