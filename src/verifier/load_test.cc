// Loading specs: the formula bindings, their TypeErrors, and how the
// `properties` and `actions` globals become evaluators and a generator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ltl/formula.h"
#include "verifier/testing/test_peer.h"

namespace marrowtide::verifier {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Builds small specs from a shared prelude plus a body, loads them, and checks the error text or
// the resulting handles, properties, setup actions and generator. The prelude gives bodies the
// bindings as m and a predicate p that holds unless the global pv is exactly false, so an unset pv
// counts as true. Tests that need verdicts set pv, push a state and then evaluate, in that order
// for each step. Exact table indices and source lines are expected in several places, so changing
// the prelude or the number of entries a binding adds changes those expectations.
constexpr const char* kPrelude =
    "const m = __marrowtide__; const p = () => globalThis.pv !== false;\n";

std::string Spec(std::string_view body) { return std::string(kPrelude) + std::string(body); }

// Too few and too many arguments give the same message, as m.always() and m.always(p, p) show.
// Note that always takes a predicate or a formula while now takes only a function, so
// m.now(m.always(p)) is refused. Entries of weighted count from 0: in [[1, m.taps], null] style
// lists the second item is entry 1.
TEST(LoadTest, BindingMisuseFailsLoadWithTheTypeError) {
  struct Case {
    const char* body;
    const char* want;  // the TypeError's message inside "run spec: TypeError: ..."
  } cases[] = {
      {"m.extract()", "extract requires exactly one argument"},
      {"m.extract(1)", "extract argument must be a function"},
      {"m.always()", "always requires exactly one argument"},
      {"m.always(p, p)", "always requires exactly one argument"},
      {"m.always(42)", "always argument must be a predicate or formula"},
      {"m.always(null)", "always argument must be a predicate or formula"},
      {"m.now()", "now requires exactly one argument"},
      {"m.now(m.always(p))", "now argument must be a function"},
      {"m.next(1)", "next argument must be a function"},
      {"m.eventually()", "eventually requires exactly one argument"},
      {"m.always(p).and(p)", "operator argument must be a formula"},
      {"m.always(p).or()", "operator requires exactly one argument"},
      {"m.always(p).implies(m.always(p), 1)", "operator requires exactly one argument"},
      {"m.eventually(p).within(1)", "within requires (amount, unit)"},
      {"m.eventually(p).within(1, 'Seconds')",
       "within unit must be 'milliseconds', 'seconds', or 'steps'"},
      {"m.actions()", "actions requires a single generator argument"},
      {"m.actions(1)", "actions argument must be a function"},
      {"m.weighted([1, m.taps], null)", "weighted entry 1 must be a [number, generator] tuple"},
      {"m.from()", "from requires an array argument"},
      {"m.from(null)", "from argument must be an array"},
      {"m.from(5)", "from argument must be array-like"},
      {"m.tap()", "Tap requires {on}"},
      {"m.tap(null)", "Tap requires {on}"},
      {"m.inputText()", "InputText requires {into, text}"},
      {"m.swipe()", "Swipe requires {from, to}"},
      {"m.pressKey()", "PressKey requires {key}"},
      {"m.wait(undefined)", "Wait requires {durationMillis}"},
  };
  for (const Case& c : cases) {
    // Only the start is compared, because a thrown error's message goes on with its place in the
    // program.
    EXPECT_THAT(LoadError(Spec(c.body)), StartsWith(std::string("run spec: TypeError: ") + c.want))
        << c.body;
  }
}

// A binding's error is an ordinary script exception: once caught, the load succeeds. The
// instanceof check also requires it to be made from the same TypeError constructor that the spec
// sees.
TEST(LoadTest, SpecCanCatchBindingErrors) {
  auto v = MustLoad(Spec(
      "let msg; try { m.always(42) } catch (e) { msg = (e instanceof TypeError) + ' ' + e.message }"
      "globalThis.msg = msg;"));
  ASSERT_TRUE(v);
  // Eval gives its result as JSON text, so a string comes back with its quotes.
  EXPECT_EQ(VerifierTestPeer::Eval(*v, "msg"),
            "\"true always argument must be a predicate or formula\"");
}

// Entry numbers in these cases come from the order of calls. In the cycle case m.always(p) takes
// entries 0 (the predicate) and 1 (the formula), so the outer always, whose argument is already a
// handle, becomes entry 2 and names itself. The deep case leaves the index open, since where the
// descent gives up is not part of the expectation; 2000 levels must fail, while
// EveryPropertyIsCheckedAtEveryStep needs 500 to work.
TEST(LoadTest, BadProgramsAndProperties) {
  struct Case {
    const char* body;
    const char* want;  // the whole message, or its start when it ends in "..."
  } cases[] = {
      {"this is not javascript", "run spec: SyntaxError: ..."},
      {"throw new Error('boom')", "run spec: Error: boom (line 2..."},
      // Former bug: a properties global that is no object read as one with
      // no keys, and the run checked nothing and reported success.
      {"properties = 5", "properties must be an object of named formulas (got 5)"},
      {"properties = 'always'", "properties must be an object of named formulas (got \"always\")"},
      {"properties = true", "properties must be an object of named formulas (got true)"},
      {"properties = {p: 5}", "property \"p\" was not produced by always()"},
      {"properties = {p: null}", "property \"p\" is not an object"},
      {"properties = {p: undefined}", "property \"p\" is not an object"},
      {"properties = {p: {}}", "property \"p\" was not produced by always()"},
      {"properties = {'a \"q\"': 'text'}", "property \"a \\\"q\\\"\" was not produced by always()"},
      {"properties = {p: {__marrowtideFormulaSpec: 99}}",
       "property \"p\": formula spec index 99 out of range"},
      {"properties = {p: {__marrowtideFormulaSpec: -1}}",
       "property \"p\": formula spec index -1 out of range"},
      // A hand-made handle can point an entry at itself: entry 2 below is
      // always(entry 2).
      {"m.always(p); properties = {p: m.always({__marrowtideFormulaSpec: 2})}",
       "property \"p\": formula spec index 2 is part of a cycle"},
      // Far deeper than any hand-written formula: refused, not a stack overflow.
      {"let f = m.always(p); for (let i = 0; i < 2000; i++) f = f.and(m.always(p));"
       "properties = {deep: f}",
       "property \"deep\": formula spec index ..."},
  };
  for (const Case& c : cases) {
    std::string want = c.want;
    std::string got = LoadError(Spec(c.body));
    // The three dots mark a prefix and are cut off before comparing: "run spec: SyntaxError: ..."
    // checks only up to the space after the second colon. This keeps the engine's own wording and
    // columns out of the test.
    if (want.ends_with("...")) {
      EXPECT_THAT(got, StartsWith(want.substr(0, want.size() - 3))) << c.body;
    } else {
      // Messages worded by the host are compared whole, so stray text after them fails too.
      EXPECT_EQ(got, want) << c.body;
    }
  }
}

// A source locator names the place of load, predicate and generator
// errors in the spec's own files, after the bundle's line and column.
TEST(LoadTest, SourceLocatorPlacesErrorsInTheSpec) {
  // Declared before the verifiers because the locator holds a reference to it and must not outlive
  // it.
  std::vector<std::pair<int64_t, int64_t>> asked;
  auto locator = [&asked](int64_t line, int64_t column) -> std::string {
    asked.emplace_back(line, column);
    return line == 2 ? "spec.ts:7:3" : "";
  };
  auto v = Verifier::New({WithSourceLocator(locator)});
  ASSERT_TRUE(v);
  auto st = (*v)->Load(Spec("throw new Error('boom')"));
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(), StartsWith("run spec: Error: boom (line 2, column "));
  EXPECT_THAT(st.error().message(), testing::EndsWith(") at spec.ts:7:3"));
  // One error asks the locator once. This is checked before the second load, which uses the same
  // locator and would add to the list.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].first, 2);

  // A place the locator does not know adds nothing.
  auto w = Verifier::New({WithSourceLocator(locator)});
  ASSERT_TRUE(w);
  auto st2 = (*w)->Load(Spec("\n\nthrow new Error('boom')"));
  ASSERT_FALSE(st2);
  EXPECT_THAT(st2.error().message(), testing::EndsWith(")"));
}

// The setup global: a list of action descriptors, read at load.
TEST(LoadTest, SetupActionsAreReadInOrder) {
  // The descriptors share one set of fields: the into of an inputText arrives in on, just as a
  // tap's selector would, while a tap given as a point fills x and y.
  auto v = MustLoad(Spec(
      "setup = [m.inputText({into: 'id:user', text: 'ann'}), m.tap({on: {x: 5, y: 6}}),"
      " m.pressKey({key: 'enter'})]"));
  ASSERT_TRUE(v);
  const auto& setup = v->SetupActions();
  // Stops the test here on a wrong count, since the lines below index the list.
  ASSERT_EQ(setup.size(), 3u);
  EXPECT_EQ(setup[0].kind, "InputText");
  EXPECT_EQ(setup[0].on, "id:user");
  EXPECT_EQ(setup[0].text, "ann");
  EXPECT_EQ(setup[1].x, 5);
  EXPECT_EQ(setup[2].key, "enter");
  EXPECT_TRUE(MustLoad(Spec(""))->SetupActions().empty());

  // m.waitOnce is a generator, not a descriptor, so it has no kind. Setup positions count from 1,
  // unlike weighted entries: the null after a valid wait is action 2.
  EXPECT_EQ(LoadError(Spec("setup = [m.waitOnce]")), "setup action 1: action missing kind");
  EXPECT_EQ(LoadError(Spec("setup = [m.wait({durationMillis: 5}), null]")),
            "setup action 2: nil action");
  // A single descriptor is not taken as a list of one.
  EXPECT_EQ(LoadError(Spec("setup = m.tap({on: 'id:x'})")), "setup must be a list of actions");
}

TEST(LoadTest, FirstFailingPropertyStopsLoadKeepingEarlierOnes) {
  // Made with New rather than MustLoad, because the verifier is inspected after its load has
  // failed.
  auto v = Verifier::New();
  ASSERT_TRUE(v);
  auto st = (*v)->Load(Spec("properties = {a: m.always(p), b: 5, c: m.always(p)}"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "property \"b\" was not produced by always()");
  // Property a was accepted before b failed and stays; c is valid but comes after b, so it was
  // never added.
  EXPECT_THAT((*v)->PropertyNames(), ElementsAre("a"));
}

// Inherited and non-enumerable keys hold valid formulas here, so only the kind of key can keep
// them out. The names are expected as a, b although b is assigned first: the order is not that of
// assignment.
TEST(LoadTest, OnlyOwnEnumerableKeysAreProperties) {
  auto v = MustLoad(Spec(
      "properties = Object.create({inherited: m.always(p)});"
      "properties.b = m.always(p); properties.a = m.now(p);"
      "Object.defineProperty(properties, 'hidden', {value: m.always(p), enumerable: false});"));
  ASSERT_TRUE(v);
  EXPECT_THAT(v->PropertyNames(), ElementsAre("a", "b"));
}

// A global set to null or undefined counts as absent, whereas a number, string or boolean for
// properties fails the load, as BadProgramsAndProperties shows.
TEST(LoadTest, MissingOrEmptyGlobalsLoadWithNothing) {
  for (const char* body : {"", "properties = {}", "properties = null; actions = null",
                           "properties = undefined; actions = undefined"}) {
    auto v = MustLoad(Spec(body));
    ASSERT_TRUE(v);
    EXPECT_THAT(v->PropertyNames(), IsEmpty()) << body;
    // No state has been pushed, and with no properties evaluation still succeeds with an empty
    // result instead of an error.
    auto verdicts = v->EvaluateProperties();
    ASSERT_TRUE(verdicts);
    EXPECT_THAT(*verdicts, IsEmpty());
    auto a = v->NextAction();
    ASSERT_FALSE(a);
    // Having no generator is reported through its own error code, so callers can tell it apart
    // without comparing text.
    EXPECT_TRUE(Is(a.error(), ErrorCode::kNoAction)) << body;
    EXPECT_EQ(a.error().message(), "verifier: no action available");
  }
}

// Passing p to two bindings makes two predicate entries: eventually(p) fills entries 0 and 1,
// always(p) fills 2 and 3, so the handles name 1 and 3.
TEST(LoadTest, HandleShapeAndTable) {
  auto v = MustLoad(Spec("globalThis.h = m.eventually(p); globalThis.a = m.always(p);"));
  ASSERT_TRUE(v);
  EXPECT_EQ(VerifierTestPeer::Eval(*v, "Object.keys(h)"),
            R"(["__marrowtideFormula","__marrowtideFormulaSpec","__marrowtideIndex","implies","or","and","not","within"])");
  EXPECT_EQ(VerifierTestPeer::Eval(*v, "[h.__marrowtideFormulaSpec, h.__marrowtideIndex, a.__marrowtideFormulaSpec]"),
            "[1,1,3]");
  // Only a handle from eventually carries within.
  EXPECT_EQ(VerifierTestPeer::Eval(*v, "'within' in a"), "false");
  EXPECT_EQ(VerifierTestPeer::Eval(*v, "Object.keys(__marrowtide__)"),
            R"(["extract","always","now","next","eventually","actions","weighted","from","tap","inputText","swipe","pressKey","wait","taps","swipes","waitOnce","pressKeys","explore"])");
  EXPECT_EQ(VerifierTestPeer::Eval(*v, "__marrowtide__.pressKeys.__marrowtideKind"), "\"pressKey\"");
  // Two predicates (with their spec entries) and two handles.
  EXPECT_EQ(VerifierTestPeer::SpecCount(*v), 4u);
}

// Verdicts of one property over steps where p takes the given values.
std::vector<ltl::Verdict> Verdicts(std::string_view property, std::vector<bool> p_values) {
  auto v = MustLoad(Spec("properties = {x: " + std::string(property) + "}"));
  std::vector<ltl::Verdict> out;
  // A failed load returns an empty list, which then fails the caller's ElementsAre; a failed
  // evaluation likewise leaves the list too short.
  if (!v) return out;
  for (size_t i = 0; i < p_values.size(); ++i) {
    // pv must change before the push and evaluation of its step, so that p reads this step's value
    // whichever of the two calls it.
    VerifierTestPeer::Eval(*v, std::string("globalThis.pv = ") + (p_values[i] ? "true" : "false"));
    EXPECT_TRUE(PushAt(*v, static_cast<int64_t>(i) * 100));
    auto r = v->EvaluateProperties();
    EXPECT_TRUE(r);
    if (r) out.push_back(r->at("x"));
  }
  return out;
}

constexpr auto S = ltl::Verdict::kSatisfied;
constexpr auto V = ltl::Verdict::kViolated;
constexpr auto P = ltl::Verdict::kPending;

TEST(LoadTest, EveryPropertyIsCheckedAtEveryStep) {
  // now(p) behaves like always(p).
  EXPECT_THAT(Verdicts("m.now(p)", {true, false, true}), ElementsAre(S, V, V));
  // The last true does not repair the verdict: once violated, a property stays violated.
  EXPECT_THAT(Verdicts("m.always(p)", {true, false, true}), ElementsAre(S, V, V));
  // A plain object naming a table entry is a handle too (entry 1: always(p)).
  EXPECT_THAT(Verdicts("(m.always(p), {__marrowtideFormulaSpec: 1})", {true, false}),
              ElementsAre(S, V));
  // within(0, 'steps') fails at the first observation where p is false.
  EXPECT_THAT(Verdicts("m.eventually(p).within(0, 'steps')", {true, false}), ElementsAre(S, V));
  // Each false observation uses one step of the bound: two are left after the first, one after the
  // second, and the third exhausts it.
  EXPECT_THAT(Verdicts("m.eventually(p).within(3, 'steps')", {false, false, false}),
              ElementsAre(P, P, V));
  // At step 1 p holds, so next(p) waits for step 2. Step 2 meets that and opens a new wait. At
  // step 3 p is false, which breaks the wait from step 2, although the implication started at step
  // 3 itself holds.
  EXPECT_THAT(Verdicts("m.now(p).implies(m.next(p))", {true, true, false}),
              ElementsAre(P, P, V));
  // A long generated chain (as from reducing a list with and) is fine.
  EXPECT_THAT(Verdicts("(() => { let f = m.now(p); for (let i = 0; i < 500; i++) f = f.and(m.now(p)); "
                       "return f; })()",
                       {true, false}),
              ElementsAre(S, V));
}

TEST(LoadTest, AlwaysOfAlwaysIsTheRootItself) {
  auto v = MustLoad(Spec(
      "globalThis.calls = 0; const q = () => { calls++; return true; };"
      "properties = {x: m.always(m.always(q))}"));
  ASSERT_TRUE(v);
  // The root always(always(q)) starts one more always(q) per step, so q is
  // called 1, 2, 3 times; one more level of always would call it 1, 3, 6 times.
  std::vector<std::string> calls;
  for (int i = 0; i < 3; ++i) {
    // Reset before both the push and the evaluation, so the count covers one step and not the run
    // so far.
    VerifierTestPeer::Eval(*v, "calls = 0");
    ASSERT_TRUE(PushAt(*v, i * 100));
    ASSERT_TRUE(v->EvaluateProperties());
    calls.push_back(VerifierTestPeer::Eval(*v, "calls"));
  }
  EXPECT_THAT(calls, ElementsAre("1", "2", "3"));
}

// The residual after one observation at which p is false.
std::string ResidualAfterFalse(std::string_view property) {
  // pv is set to false inside the spec, so p is already false at the single observation and the
  // eventuality is still open when its residual is read.
  auto v = MustLoad(Spec("globalThis.pv = false; properties = {x: " + std::string(property) + "}"));
  if (!v) return "";
  EXPECT_TRUE(PushAt(*v, 100));
  EXPECT_TRUE(v->EvaluateProperties());
  return ltl::MarshalJson(v->Residuals().at("x"));
}

// The amount is cut to a whole number before the unit is applied: 1.9 seconds becomes 1, then 1000
// milliseconds, not 1900. A time bound of zero or less means no bound, unlike zero steps, which is
// a real bound. Step and time bounds are kept side by side, but a second bound of the same sort
// replaces the first, so 1 then 2 seconds gives 2000. 1e30 seconds would be 1e33 milliseconds,
// beyond any 64-bit integer, hence the cap.
TEST(LoadTest, WithinBounds) {
  const std::string kArg = R"("arg":{"op":"predicate"})";
  struct Case {
    const char* property;
    const char* within;  // "" when the eventuality has no bound
  } cases[] = {
      {"m.eventually(p).within(1.9, 'seconds')", R"({"amount":1000,"unit":"milliseconds"})"},
      {"m.eventually(p).within(250, 'milliseconds')", R"({"amount":250,"unit":"milliseconds"})"},
      {"m.eventually(p).within(-3, 'milliseconds')", ""},
      {"m.eventually(p).within(0, 'seconds')", ""},
      // Both bounds: the step bound is shown, one step already used.
      {"m.eventually(p).within(3, 'steps').within(500, 'milliseconds')",
       R"({"amount":2,"unit":"steps"})"},
      {"m.eventually(p).within(1, 'seconds').within(2, 'seconds')",
       R"({"amount":2000,"unit":"milliseconds"})"},
      // Huge amounts saturate (at about 146 years) instead of wrapping around.
      {"m.eventually(p).within(1e30, 'seconds')",
       R"({"amount":4611686018427,"unit":"milliseconds"})"},
      // The handle eventually() returned is left unbounded.
      {"(() => { const e = m.eventually(p); e.within(3, 'steps'); return e; })()", ""},
  };
  for (const Case& c : cases) {
    std::string want = std::string(R"({"op":"eventually",)") + kArg;
    // An empty string leaves the within member out altogether; it is not written as null or zero.
    if (*c.within) want += std::string(R"(,"within":)") + c.within;
    want += "}";
    EXPECT_EQ(ResidualAfterFalse(c.property), want) << c.property;
  }
  // Reading the absent within only gives undefined, so the load succeeds; calling it is what
  // throws. That TypeError comes from the engine, so only its type is matched.
  EXPECT_EQ(LoadError(Spec("const e = m.eventually(p); m.always(p).within")), "");
  EXPECT_THAT(LoadError(Spec("m.always(p).within(1, 'steps')")), HasSubstr("TypeError"));
}

TEST(LoadTest, ActionsGlobalIsTheRootGenerator) {
  auto v = MustLoad(Spec("actions = m.waitOnce"));
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->HasActionGenerator());
  for (const char* body : {"", "actions = null", "actions = undefined"}) {
    auto none = MustLoad(Spec(body));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->HasActionGenerator()) << body;
  }
  // The root generator is used without any pushed state, as waitOnce needs nothing from the
  // screen.
  auto a = v->NextAction();
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->kind, "Wait");
  EXPECT_EQ(a->duration_millis, 500);
}

}  // namespace
}  // namespace marrowtide::verifier
