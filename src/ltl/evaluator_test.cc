/*
 * Feeds sequences of observations to an Evaluator and checks the verdicts, the obligations left
 * open, the number of predicate calls and the recorded failure. Observe joins the verdicts of
 * several observations into one string, so a whole run is compared at once. The predicates are
 * CountingPredicate thunks whose value a test changes between observations, and whose call count
 * shows what was really evaluated. Order matters within a test, because each observation starts
 * from the obligations the one before left open. Time is passed in as instants, so nothing here
 * sleeps.
 */
#include "ltl/evaluator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "ltl/testing/counting_predicate.h"

namespace marrowtide::ltl {
namespace {

using namespace std::chrono_literals;
using testing::CountingPredicate;

// An arbitrary fixed start; only the distances from it matter to the time bounds.
const Instant kT0 = Instant(std::chrono::seconds(1'700'000'000));

// Observes once per instant and names the verdicts: "Pending Pending Violated".
std::string Observe(Evaluator& e, const std::vector<Instant>& at) {
  // An error takes the place of its verdict in the string and the loop goes on, so a test can
  // compare faults the same way.
  std::string out;
  for (Instant t : at) {
    auto v = e.ObserveAt(t);
    if (!out.empty()) out += " ";
    out += v ? std::string(VerdictName(*v)) : "error: " + v.error().message();
  }
  return out;
}

// n observations one second apart from kT0.
std::vector<Instant> Seconds(int n) {
  std::vector<Instant> at;
  for (int i = 0; i < n; ++i) at.push_back(kT0 + std::chrono::seconds(i));
  return at;
}

TEST(EvaluatorTest, AlwaysCallsOncePerObservationUntilViolated) {
  CountingPredicate p(true);
  Evaluator e(Always(p.Thunk()));
  EXPECT_EQ(Observe(e, {kT0}), "Satisfied");
  p.Set(false);
  EXPECT_EQ(Observe(e, {kT0 + 1s}), "Violated");
  p.Set(true);
  EXPECT_EQ(Observe(e, {kT0 + 2s}), "Violated");
  // One call for each of the first two observations; the third returned before reducing anything,
  // though p was true again.
  EXPECT_EQ(p.calls(), 2);
  EXPECT_TRUE(e.violated());
  EXPECT_TRUE(e.pending().empty());
  // The violation cleared the open obligations, yet the residual is false and not the true that an
  // empty list otherwise gives.
  EXPECT_EQ(MarshalJson(e.Residual()), R"({"op":"false"})");
}

TEST(EvaluatorTest, NextChecksTheInstanceOfThePreviousObservation) {
  CountingPredicate p(true);
  Evaluator e(Always(Next(p.Thunk())));
  EXPECT_EQ(Observe(e, {kT0}), "Pending");
  // Reducing next(p) only unwraps it: p is left open and is not called until the following
  // observation.
  EXPECT_EQ(p.calls(), 0);
  EXPECT_EQ(e.pending().size(), 1u);
  EXPECT_EQ(Observe(e, {kT0 + 1s}), "Pending");
  EXPECT_EQ(p.calls(), 1);
  EXPECT_EQ(Observe(e, {kT0 + 2s}), "Pending");
  EXPECT_EQ(p.calls(), 2);
  // The count stays at 1: each observation settles the p left by the one before and opens a new
  // one.
  EXPECT_EQ(e.pending().size(), 1u);
  p.Set(false);
  // The p that fails here was opened at the third observation.
  EXPECT_EQ(Observe(e, {kT0 + 3s}), "Violated");
}

// With a bound of 3 the first instance goes 3 to 2, then 2 to 1, and fails at the third
// observation, where its bound is 1 and p is still false.
TEST(EvaluatorTest, StepBoundedEventualityFailsAtItsLastObservation) {
  CountingPredicate p(false);
  Evaluator e(Always(Eventually(p.Thunk(), {.step_bound = 3, .has_step_bound = true})));
  EXPECT_EQ(Observe(e, {kT0}), "Pending");
  EXPECT_EQ(e.pending().size(), 1u);
  EXPECT_EQ(Observe(e, {kT0 + 1s}), "Pending");
  EXPECT_EQ(e.pending().size(), 2u);
  // The oldest instance comes first and has one step left; the one behind it has two.
  EXPECT_EQ(MarshalJson(e.pending()[0]),
            R"({"op":"eventually","arg":{"op":"predicate"},"within":{"amount":1,"unit":"steps"}})");
  EXPECT_EQ(Observe(e, {kT0 + 2s}), "Violated");
  EXPECT_EQ(p.calls(), 4) << "1 + 2, then the oldest instance fails first";
}

TEST(EvaluatorTest, TimeBoundedEventuality) {
  CountingPredicate p(false);
  // Deadlines are set in the residuals and not in this formula, so both evaluators below can start
  // from the same root.
  Formula root = Always(Eventually(p.Thunk(), {.duration = 5'000'000'000ns}));
  {
    Evaluator e(root);
    EXPECT_EQ(Observe(e, {kT0, kT0 + 2s, kT0 + 4999ms}), "Pending Pending Pending");
    // The first instance has its deadline at kT0 + 5s. An observation exactly at the deadline is
    // already too late, while 4999 ms was still in time.
    EXPECT_EQ(Observe(e, {kT0 + 5s}), "Violated");
  }
  {
    Evaluator e(root);
    EXPECT_EQ(Observe(e, {kT0, kT0 + 2s}), "Pending Pending");
    p.Set(true);
    // The first instance is past its deadline by a second, but p is tested before the deadline and
    // settles it.
    EXPECT_EQ(Observe(e, {kT0 + 6s}), "Satisfied") << "p holds at the late observation";
    EXPECT_TRUE(e.pending().empty());
  }
}

TEST(EvaluatorTest, EventualitySatisfiedLaterClosesAllInstances) {
  CountingPredicate p(false);
  Evaluator e(Always(Eventually(p.Thunk())));
  EXPECT_EQ(Observe(e, Seconds(3)), "Pending Pending Pending");
  // Instances are not merged, although all three read the same.
  EXPECT_EQ(e.pending().size(), 3u);
  EXPECT_EQ(MarshalJson(e.Residual()),
            R"({"op":"and","left":{"op":"and","left":{"op":"eventually","arg":{"op":"predicate"}},)"
            R"("right":{"op":"eventually","arg":{"op":"predicate"}}},)"
            R"("right":{"op":"eventually","arg":{"op":"predicate"}}})");
  p.Set(true);
  // A single true observation settles the three open instances and the fresh one.
  EXPECT_EQ(Observe(e, {kT0 + 3s}), "Satisfied");
  EXPECT_EQ(MarshalJson(e.Residual()), R"({"op":"true"})");
}

TEST(EvaluatorTest, AndCallsRightSideEvenWhenLeftIsViolated) {
  CountingPredicate left(false), right(true);
  Evaluator e(Always(And(left.Thunk(), right.Thunk())));
  EXPECT_EQ(Observe(e, {kT0}), "Violated");
  // Both sides are reduced at each observation, so a predicate's call count does not depend on
  // what the other side gave.
  EXPECT_EQ(right.calls(), 1);
}

TEST(EvaluatorTest, ImpliesWithNextAntecedentChecksConsequentOneObservationLater) {
  CountingPredicate a(false), b(true);
  Evaluator e(Always(Implies(Next(a.Thunk()), Now(b.Thunk()))));
  // The antecedent is still open, so what remains is implies(a, now(b)) and neither predicate has
  // run.
  EXPECT_EQ(Observe(e, {kT0}), "Pending");
  EXPECT_EQ(a.calls() + b.calls(), 0);
  // a false at the second observation: the first instance is discharged
  // without evaluating b.
  EXPECT_EQ(Observe(e, {kT0 + 1s}), "Pending");
  EXPECT_EQ(a.calls(), 1);
  EXPECT_EQ(b.calls(), 0);
  a.Set(true);
  // The instance from the second observation finds a true and checks b in this same observation; b
  // holds, so only the fresh instance stays open.
  EXPECT_EQ(Observe(e, {kT0 + 2s}), "Pending");
  EXPECT_EQ(b.calls(), 1);
  b.Set(false);
  EXPECT_EQ(Observe(e, {kT0 + 3s}), "Violated");
}

TEST(EvaluatorTest, ViolatedEvaluatorCallsNothing) {
  CountingPredicate first(true), later(false), p(false);
  // Obligations are reduced in order; the first violation stops the rest.
  Evaluator e(Always(And(Next(later.Thunk()), first.Thunk())));
  // first is called and drops out as satisfied, which leaves later alone as the open obligation.
  EXPECT_EQ(Observe(e, {kT0}), "Pending");
  EXPECT_EQ(Observe(e, {kT0 + 1s}), "Violated");
  EXPECT_EQ(first.calls(), 1) << "the fresh instance was not reduced";
  // These instants begin again at kT0; a violated evaluator no longer looks at the time.
  EXPECT_EQ(Observe(e, Seconds(5)), "Violated Violated Violated Violated Violated");
  EXPECT_EQ(first.calls() + later.calls(), 2);
  EXPECT_TRUE(e.pending().empty());
}

TEST(EvaluatorTest, NestedAlwaysAddsACopyPerObservation) {
  CountingPredicate p(true);
  Evaluator e(Always(Always(p.Thunk())));
  EXPECT_EQ(Observe(e, Seconds(4)), "Pending Pending Pending Pending");
  // The outer always is taken off and its body, always(p), is added anew at each observation. Each
  // copy stays open and calls p again, so the calls grow with the square of the run's length.
  EXPECT_EQ(p.calls(), 1 + 2 + 3 + 4);
  EXPECT_EQ(e.pending().size(), 4u);
}

TEST(EvaluatorTest, NonAlwaysRootIsTheBody) {
  CountingPredicate p(true);
  // The whole root is started afresh at each observation, as if it stood inside an always.
  Evaluator e(Now(p.Thunk()));
  EXPECT_EQ(Observe(e, Seconds(3)), "Satisfied Satisfied Satisfied");
  EXPECT_EQ(p.calls(), 3);
}

TEST(EvaluatorTest, SingleObligationResidualStandsAlone) {
  Evaluator e(Always(Next(Pure(true))));
  // Nothing has been observed yet, so this true stands for an empty list; the one below is an open
  // obligation that happens to be true.
  EXPECT_EQ(MarshalJson(e.Residual()), R"({"op":"true"})");
  EXPECT_EQ(Observe(e, {kT0}), "Pending");
  EXPECT_EQ(MarshalJson(e.Residual()), R"({"op":"true"})") << "next(true) leaves true alone";
  Evaluator f(Always(Next(Next(Pure(true)))));
  EXPECT_EQ(Observe(f, {kT0}), "Pending");
  EXPECT_EQ(MarshalJson(f.Residual()), R"({"op":"next","arg":{"op":"true"}})");
}

TEST(EvaluatorTest, FaultKeepsOpenObligations) {
  CountingPredicate p(true);
  // The fault sits behind a next, so it surfaces at the second observation.
  Evaluator e(Always(And(Next(p.Thunk()), Next(ErrorFormula{"x"}))));
  // Leaves and(p, error) open, which the next observation reduces and fails on.
  EXPECT_EQ(Observe(e, {kT0}), "Pending");
  ASSERT_EQ(e.pending().size(), 1u);
  const FormulaNode* before = e.pending()[0].node();
  EXPECT_EQ(Observe(e, {kT0 + 1s}), "error: ltl: unsupported formula type ltl.ErrorFormula");
  ASSERT_EQ(e.pending().size(), 1u);
  // Comparing node addresses shows that the very same obligation was put back, not an equal one
  // built anew.
  EXPECT_EQ(e.pending()[0].node(), before);
  EXPECT_FALSE(e.violated());
}

// The failure names the obligation that failed, as it stood before the
// violating observation, and the observation that started it.
TEST(EvaluatorTest, FailureNamesTheObligationAndWhereItBegan) {
  struct Case {
    const char* name;
    std::function<Formula(const CountingPredicate&)> root;
    int fail_at;  // the predicate turns false before this observation
    int64_t began_at;
    const char* obligation;
  } cases[] = {
      {"always: the fresh instance fails", [](auto& p) { return Always(p.Thunk()); }, 3, 3,
       R"({"op":"predicate"})"},
      {"a step bound that runs out began two observations earlier",
       [](auto& p) { return Always(Eventually(p.Thunk(), {.step_bound = 3, .has_step_bound = true})); },
       1, 1, R"({"op":"eventually","arg":{"op":"predicate"},"within":{"amount":1,"unit":"steps"}})"},
      {"next: the instance of the observation before",
       [](auto& p) { return Always(Next(p.Thunk())); }, 4, 3, R"({"op":"predicate"})"},
  };
  for (const auto& c : cases) {
    CountingPredicate p(true);
    Evaluator e(c.root(p));
    EXPECT_FALSE(e.failure().has_value());
    std::string verdicts;
    // Five observations are enough, as the latest violation among the cases comes at the fourth.
    for (int i = 1; i <= 5 && !e.violated(); ++i) {
      if (i == c.fail_at) p.Set(false);
      // A violation is a verdict and not an error, so each call must return a value.
      ASSERT_TRUE(e.ObserveAt(kT0 + std::chrono::seconds(i)).has_value());
    }
    ASSERT_TRUE(e.failure().has_value()) << c.name;
    EXPECT_EQ(e.failure()->began_at, c.began_at) << c.name;
    EXPECT_EQ(MarshalJson(e.failure()->obligation), c.obligation) << c.name;
    // The violating observation is counted and the loop stops there, so both numbers agree.
    EXPECT_EQ(e.failure()->failed_at, e.observations()) << c.name;
  }
}

}  // namespace
}  // namespace marrowtide::ltl
