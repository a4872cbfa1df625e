/*
 * Checks one-step progression and the JSON form of formulas mostly by comparing text. Show reduces
 * a formula once and flattens the outcome into one string, so a single comparison covers both
 * verdict and residual. Tests that follow a formula over several observations call Reduce
 * themselves and pass the residual back in with a later instant. CountingPredicate thunks share
 * state with the predicate that made them, so Set and Fail also affect formulas already built, and
 * call counts add up across the checks of a test.
 */
#include "ltl/formula.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ltl/testing/counting_predicate.h"

namespace marrowtide::ltl {
namespace {

using namespace std::chrono_literals;
using testing::CountingPredicate;

// A fixed whole-second instant; tests add offsets such as 5s - 1ns to land exactly on either side
// of a deadline.
const Instant kT0 = Instant(std::chrono::seconds(1'700'000'000));

// "Pending <residual json>", "Satisfied" or "Violated": one line per check.
std::string Show(const Formula& f, Instant now = kT0) {
  auto r = Reduce(f, now);
  // The error text goes into the same string, so internal faults are compared just like verdicts.
  if (!r) return "error: " + r.error().message();
  std::string out(VerdictName(r->verdict));
  // A residual is set only for a pending verdict; with the others, an empty formula would print as
  // null.
  if (r->verdict == Verdict::kPending) out += " " + MarshalJson(r->residual);
  return out;
}

// The flag must be set along with the count: it is what tells a bound of 0 from no step bound at
// all.
EventuallyFormula Steps(int64_t n) { return {.step_bound = n, .has_step_bound = true}; }
// Only the span is given here; the deadline is left for the first reduction to fix.
EventuallyFormula Lasting(std::chrono::nanoseconds d) { return {.duration = d}; }

// ---- Progression of each kind

TEST(ReduceTest, ConstantsAndThunks) {
  CountingPredicate yes(true), no(false);
  EXPECT_EQ(Show(Pure(true)), "Satisfied");
  EXPECT_EQ(Show(Pure(false)), "Violated");
  EXPECT_EQ(Show(yes.Thunk()), "Satisfied");
  EXPECT_EQ(Show(no.Thunk()), "Violated");
  EXPECT_EQ(yes.calls(), 1);
  EXPECT_EQ(no.calls(), 1);
}

TEST(ReduceTest, FailingThunkCountsAsFalse) {
  CountingPredicate p(true);
  p.Fail("TypeError: boom");
  EXPECT_EQ(Show(p.Thunk()), "Violated");
  // The failure becomes false before the negation applies, so Not turns it into Satisfied instead
  // of passing the error on.
  EXPECT_EQ(Show(Not(p.Thunk())), "Satisfied");
  // Failed calls count too, because the thunk increments its counter before it looks at the error.
  EXPECT_EQ(p.calls(), 2);
}

TEST(ReduceTest, NextDefersWithoutCalling) {
  CountingPredicate p;
  EXPECT_EQ(Show(Next(p.Thunk("p"))), R"(Pending {"op":"predicate","name":"p"})");
  EXPECT_EQ(Show(Now(p.Thunk())), "Satisfied");
  // The single call comes from Now; had Next evaluated its argument, the count would be 2.
  EXPECT_EQ(p.calls(), 1);
}

TEST(ReduceTest, NotKeepsPendingUnderNegation) {
  CountingPredicate p;
  EXPECT_EQ(Show(Not(Pure(true))), "Violated");
  EXPECT_EQ(Show(Not(Pure(false))), "Satisfied");
  // The residual of Next is the bare predicate, so Not has to wrap it again or the next
  // observation would check the opposite.
  EXPECT_EQ(Show(Not(Next(p.Thunk()))), R"(Pending {"op":"not","arg":{"op":"predicate"}})");
}

TEST(ReduceTest, AndOrCombineVerdicts) {
  // n and m are both pending but leave different residuals, true and false, so the expected text
  // shows which side survived. A side that is already decided drops out: And(t, n) leaves only the
  // residual of n, without an "and" around it.
  const Formula t = Pure(true), f = Pure(false), n = Next(Pure(true)), m = Next(Pure(false));
  struct Case {
    Formula formula;
    std::string want;
  } cases[] = {
      {And(t, t), "Satisfied"},
      {And(t, f), "Violated"},
      {And(f, n), "Violated"},
      {And(t, n), R"(Pending {"op":"true"})"},
      {And(m, t), R"(Pending {"op":"false"})"},
      {And(n, m), R"(Pending {"op":"and","left":{"op":"true"},"right":{"op":"false"}})"},
      {Or(f, f), "Violated"},
      {Or(f, t), "Satisfied"},
      {Or(n, t), "Satisfied"},
      {Or(f, n), R"(Pending {"op":"true"})"},
      {Or(m, f), R"(Pending {"op":"false"})"},
      {Or(n, m), R"(Pending {"op":"or","left":{"op":"true"},"right":{"op":"false"}})"},
  };
  for (const auto& c : cases) {
    // The loop reports one source line for all cases, so the formula is printed to tell which one
    // failed.
    EXPECT_EQ(Show(c.formula), c.want) << MarshalJson(c.formula);
  }
}

TEST(ReduceTest, BothSidesAlwaysReduced) {
  CountingPredicate left(false), right(true);
  // The false left side already settles the And, yet the right thunk must still run; the Or below
  // repeats this with a true left side, taking the count from 1 to 2.
  EXPECT_EQ(Show(And(left.Thunk(), right.Thunk())), "Violated");
  EXPECT_EQ(right.calls(), 1);
  left.Set(true);
  EXPECT_EQ(Show(Or(left.Thunk(), right.Thunk())), "Satisfied");
  EXPECT_EQ(right.calls(), 2);
}

TEST(ReduceTest, ImpliesEvaluatesConsequentOnlyWhenAntecedentHolds) {
  CountingPredicate a(false), b(false);
  EXPECT_EQ(Show(Implies(a.Thunk(), b.Thunk())), "Satisfied");
  EXPECT_EQ(b.calls(), 0);
  a.Set(true);
  EXPECT_EQ(Show(Implies(a.Thunk(), b.Thunk())), "Violated");
  EXPECT_EQ(b.calls(), 1);
  // A pending antecedent keeps the consequent unevaluated.
  EXPECT_EQ(Show(Implies(Next(a.Thunk("a")), b.Thunk("b"))),
            R"(Pending {"op":"implies","left":{"op":"predicate","name":"a"},)"
            R"("right":{"op":"predicate","name":"b"}})");
  // Although a is now true, Next defers it, so the count of b stays at the 1 reached by the
  // previous check.
  EXPECT_EQ(b.calls(), 1);
}

TEST(ReduceTest, AlwaysCarriesItsUnreducedBody) {
  CountingPredicate p;
  Formula always = Always(p.Thunk());
  auto r = Reduce(always, kT0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->verdict, Verdict::kPending);
  // Comparing node pointers proves sharing, which equal JSON could not: when the body is
  // satisfied, the residual is the original handle and does not grow from one observation to the
  // next.
  EXPECT_EQ(r->residual.node(), always.node()) << "the same formula, not a rebuilt one";

  // A pending body gives two obligations: its own residual, here false, and the whole always with
  // its Next intact for the next observation.
  EXPECT_EQ(Show(Always(Next(Pure(false)))),
            R"(Pending {"op":"and","left":{"op":"false"},)"
            R"("right":{"op":"always","arg":{"op":"next","arg":{"op":"false"}}}})");
  // The formula was built while p was true; it sees the change because the thunk reads the shared
  // state at each call.
  p.Set(false);
  EXPECT_EQ(Show(always), "Violated");
}

TEST(ReduceTest, EventuallyStepBound) {
  CountingPredicate p(false);
  // With a bound of 2, the first failed try leaves 1 step and the second, on the residual, uses it
  // up and violates.
  Formula e = Eventually(p.Thunk(), Steps(2));
  EXPECT_EQ(Show(e), R"(Pending {"op":"eventually","arg":{"op":"predicate"},)"
                     R"("within":{"amount":1,"unit":"steps"}})");
  // The input is unchanged: reducing it again starts from 2 once more.
  auto r = Reduce(e, kT0);
  ASSERT_TRUE(r);
  EXPECT_EQ(Show(r->residual), "Violated");
  EXPECT_EQ(e.As<EventuallyFormula>()->step_bound, 2);
  // Bounds of 0 or less behave like 1.
  EXPECT_EQ(Show(Eventually(p.Thunk(), Steps(0))), "Violated");
  EXPECT_EQ(Show(Eventually(p.Thunk(), Steps(-4))), "Violated");
  p.Set(true);
  // The last allowed step still counts: the body is tried before the bound is judged.
  EXPECT_EQ(Show(Eventually(p.Thunk(), Steps(1))), "Satisfied");
}

TEST(ReduceTest, EventuallyInnerResidualIsDropped) {
  // The inner formula is tried afresh at each observation.
  EXPECT_EQ(Show(Eventually(Next(Pure(true)))),
            R"(Pending {"op":"eventually","arg":{"op":"next","arg":{"op":"true"}}})");
}

TEST(ReduceTest, EventuallyDeadlineFixedAtFirstObservation) {
  CountingPredicate p(false);
  auto first = Reduce(Eventually(p.Thunk(), Lasting(5s)), kT0);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->verdict, Verdict::kPending);
  // The pointer refers into the node held by first, so first must stay alive while e is used.
  const auto* e = first->residual.As<EventuallyFormula>();
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->has_deadline);
  EXPECT_EQ(e->deadline, kT0 + 5s);
  // The configured span is shown, not the time left.
  EXPECT_EQ(MarshalJson(first->residual),
            R"({"op":"eventually","arg":{"op":"predicate"},)"
            R"("within":{"amount":5000,"unit":"milliseconds"}})");

  // The first 7 characters are exactly the word Pending; the cut drops the residual JSON, which is
  // not under test here.
  EXPECT_EQ(Show(first->residual, kT0 + 5s - 1ns).substr(0, 7), "Pending");
  // The same residual is reduced three times with different instants; nodes are immutable, so
  // every check starts from the deadline kT0 + 5s.
  EXPECT_EQ(Show(first->residual, kT0 + 5s), "Violated");
  p.Set(true);
  EXPECT_EQ(Show(first->residual, kT0 + 5s), "Satisfied") << "holding at the deadline counts";
}

TEST(ReduceTest, EventuallyFirstObservationNeverViolatesTimeBound) {
  CountingPredicate p(false);
  // The deadline becomes kT0 + 1ns, still ahead of the observation that fixes it, so even the
  // shortest span leaves one more chance.
  EXPECT_EQ(Show(Eventually(p.Thunk(), Lasting(1ns))).substr(0, 7), "Pending");
}

TEST(ReduceTest, EventuallyWhicheverBoundRunsOutFirst) {
  CountingPredicate p(false);
  Formula both = Eventually(p.Thunk(), {.step_bound = 3, .has_step_bound = true, .duration = 1s});
  // This first try leaves 2 steps and a deadline of kT0 + 1s, the starting point for both endings
  // below.
  auto r1 = Reduce(both, kT0);
  ASSERT_TRUE(r1);
  // Two steps remain, but kT0 + 2s is past the deadline.
  EXPECT_EQ(Show(r1->residual, kT0 + 2s), "Violated") << "time runs out first";
  auto r2 = Reduce(r1->residual, kT0 + 1ms);
  ASSERT_TRUE(r2);
  // The second try left 1 step, and this third one spends it 998ms before the deadline.
  EXPECT_EQ(Show(r2->residual, kT0 + 2ms), "Violated") << "steps run out first";
}

// ---- Internal faults

TEST(ReduceTest, UnsupportedKindsAreFaults) {
  EXPECT_EQ(Show(ErrorFormula{"boom"}), "error: ltl: unsupported formula type ltl.ErrorFormula");
  EXPECT_EQ(Show(Formula()), "error: ltl: unsupported formula type <nil>");
  // The fault sits two levels down and must come up through Not and And as an error, not be turned
  // into a verdict.
  EXPECT_EQ(Show(And(Pure(true), Not(Formula()))),
            "error: ltl: unsupported formula type <nil>");
  EXPECT_EQ(Show(Always(ErrorFormula{"x"})),
            "error: ltl: unsupported formula type ltl.ErrorFormula");
}

// ---- JSON form

TEST(FormulaJsonTest, ConstantsHaveTheirExactSize) {
  EXPECT_EQ(MarshalJson(Pure(true)), R"({"op":"true"})");
  EXPECT_EQ(MarshalJson(Pure(true)).size(), 13u);
  EXPECT_EQ(MarshalJson(Pure(false)), R"({"op":"false"})");
  EXPECT_EQ(MarshalJson(Pure(false)).size(), 14u);
}

TEST(FormulaJsonTest, EveryKind) {
  // This thunk has no label, so "name" is absent from the expected text. Writing a formula does
  // not call its thunks, which is why a null function will do in the labelled case.
  const Formula p = Thunk([] -> Result<bool> { return true; });
  // Given in milliseconds so that the expected "amount" is the same number. Spans are cut down to
  // whole milliseconds, not rounded: 1999999ns gives 1. A negative span is no time bound, so it
  // writes no "within", while a step bound of 0 is written because its flag is set.
  const Instant deadline = Instant(std::chrono::milliseconds(1'700'000'123'456));
  struct Case {
    Formula formula;
    std::string want;
  } cases[] = {
      {Always(p), R"({"op":"always","arg":{"op":"predicate"}})"},
      {Now(p), R"({"op":"now","arg":{"op":"predicate"}})"},
      {Next(p), R"({"op":"next","arg":{"op":"predicate"}})"},
      {Not(p), R"({"op":"not","arg":{"op":"predicate"}})"},
      {And(p, Pure(false)), R"({"op":"and","left":{"op":"predicate"},"right":{"op":"false"}})"},
      {Or(Pure(true), p), R"({"op":"or","left":{"op":"true"},"right":{"op":"predicate"}})"},
      {Implies(p, Pure(true)),
       R"({"op":"implies","left":{"op":"predicate"},"right":{"op":"true"}})"},
      {Thunk(nullptr, "screen is Home"), R"({"op":"predicate","name":"screen is Home"})"},
      {ErrorFormula{"predicate: <\"x\">"},
       R"({"op":"error","message":"predicate: \u003c\"x\"\u003e"})"},
      {Formula(), "null"},
      // The "within" choice: steps first, then the span, then a bare deadline.
      {Eventually(p), R"({"op":"eventually","arg":{"op":"predicate"}})"},
      {Eventually(p, Steps(0)),
       R"({"op":"eventually","arg":{"op":"predicate"},"within":{"amount":0,"unit":"steps"}})"},
      {Eventually(p, {.step_bound = 4, .has_step_bound = true, .duration = 2s}),
       R"({"op":"eventually","arg":{"op":"predicate"},"within":{"amount":4,"unit":"steps"}})"},
      {Eventually(p, Lasting(1999999ns)),
       R"({"op":"eventually","arg":{"op":"predicate"},)"
       R"("within":{"amount":1,"unit":"milliseconds"}})"},
      {Eventually(p, {.deadline = deadline, .has_deadline = true}),
       R"({"op":"eventually","arg":{"op":"predicate"},)"
       R"("within":{"amount":1700000123456,"unit":"deadline"}})"},
      {Eventually(p, Lasting(-1s)), R"({"op":"eventually","arg":{"op":"predicate"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(MarshalJson(c.formula), c.want);
}

}  // namespace
}  // namespace marrowtide::ltl
