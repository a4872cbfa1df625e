/*
 * Reduces a temporal formula by one observation and writes formulas as JSON. Reduce picks a rule
 * by the formula's kind and recurses into its operands; the result is satisfied, violated, or
 * pending with a residual formula to reduce at the next observation. The given formula is not
 * changed, so progress such as a lowered step count or a fixed deadline exists only in the
 * residual. A fault, raised by an empty formula or an ErrorFormula, passes up unchanged through
 * the operators around it. WriteJson recurses over the same kinds.
 */
#include "ltl/formula.h"

#include <string>
#include <utility>

#include "base/json.h"

namespace marrowtide::ltl {
namespace {

// The name of a kind as the fault message shows it (the Go-like %T form the
// messages have always used).
std::string_view KindName(const Formula& f) {
  if (f.empty()) return "<nil>";
  // Indexed by the variant's index, so the names must stand in the order of FormulaKind's
  // alternatives.
  static constexpr std::string_view kNames[] = {
      "ltl.PureFormula",    "ltl.ThunkFormula",   "ltl.NowFormula",
      "ltl.NextFormula",    "ltl.NotFormula",     "ltl.AlwaysFormula",
      "ltl.AndFormula",     "ltl.OrFormula",      "ltl.ImpliesFormula",
      "ltl.EventuallyFormula", "ltl.ErrorFormula"};
  // Catches a kind added without a name, but not two names in the wrong order.
  static_assert(std::size(kNames) == std::variant_size_v<FormulaKind>);
  return kNames[f.node()->kind.index()];
}

// A settled result carries an empty formula. Reducing that would be a fault, so callers read the
// residual only when the verdict is kPending.
Reduction Done(Verdict v) { return {v, Formula()}; }
Reduction Open(Formula residual) { return {Verdict::kPending, std::move(residual)}; }

Result<Reduction> ReduceThunk(const ThunkFormula& t) {
  // A predicate that cannot decide counts as false; its supplier has seen
  // (and recorded) the error already.
  Result<bool> holds = t.func ? t.func() : Result<bool>(false);
  // An error and a missing function both end as kViolated here, never as a fault of the reduction.
  return Done(holds.value_or(false) ? Verdict::kSatisfied : Verdict::kViolated);
}

// Swaps a settled verdict and keeps an open one under the negation: not(next(p)) leaves not(p). A
// predicate that could not decide counts as false, so under a not it comes out as satisfied.
Result<Reduction> ReduceNot(const NotFormula& n, Instant now) {
  auto inner = Reduce(n.inner, now);
  if (!inner) return inner;
  switch (inner->verdict) {
    case Verdict::kSatisfied:
      return Done(Verdict::kViolated);
    case Verdict::kViolated:
      return Done(Verdict::kSatisfied);
    case Verdict::kPending:
      break;
  }
  return Open(NotFormula{std::move(inner->residual)});
}

// And and Or differ only in which verdict decides the whole: `decisive`
// settles it (Violated for And, Satisfied for Or), its opposite drops out.
template <typename Kind>
Result<Reduction> ReduceJunction(const Kind& j, Instant now, Verdict decisive) {
  // Both sides are always reduced, so both sides' predicates run at every
  // observation whatever the left side decided.
  auto left = Reduce(j.left, now);
  // A fault on the left returns before the right side's predicates run.
  if (!left) return left;
  auto right = Reduce(j.right, now);
  if (!right) return right;
  // One decisive side is enough even while the other is open; the open side's residual is then
  // dropped.
  if (left->verdict == decisive || right->verdict == decisive) return Done(decisive);
  bool left_open = left->verdict == Verdict::kPending;
  bool right_open = right->verdict == Verdict::kPending;
  if (left_open && right_open) {
    return Open(Kind{std::move(left->residual), std::move(right->residual)});
  }
  // The other side took the verdict that drops out, so no junction is rebuilt: and(true, next(p))
  // leaves just p.
  if (left_open) return Open(std::move(left->residual));
  if (right_open) return Open(std::move(right->residual));
  // Both sides took the non-decisive verdict.
  return Done(decisive == Verdict::kViolated ? Verdict::kSatisfied : Verdict::kViolated);
}

// The consequent is reduced only at the observation where the antecedent becomes satisfied; until
// then its predicates are not called.
Result<Reduction> ReduceImplies(const ImpliesFormula& i, Instant now) {
  auto antecedent = Reduce(i.antecedent, now);
  if (!antecedent) return antecedent;
  switch (antecedent->verdict) {
    case Verdict::kSatisfied:
      return Reduce(i.consequent, now);
    case Verdict::kViolated:
      return Done(Verdict::kSatisfied);
    case Verdict::kPending:
      break;
  }
  // The consequent is kept unreduced, so a next or a time bound inside it counts from the
  // observation that settles the antecedent.
  return Open(ImpliesFormula{std::move(antecedent->residual), i.consequent});
}

// self is the formula that holds a. It is carried into the residual so that the body is checked
// again at each later observation, which is why an always is never reported as satisfied.
Result<Reduction> ReduceAlways(const Formula& self, const AlwaysFormula& a, Instant now) {
  auto inner = Reduce(a.inner, now);
  if (!inner) return inner;
  switch (inner->verdict) {
    case Verdict::kViolated:
      return Done(Verdict::kViolated);
    case Verdict::kSatisfied:
      return Open(self);  // the same, unreduced formula: no new node
    case Verdict::kPending:
      break;
  }
  // For always(next(p)) this leaves and(p, always(next(p))): the open instance on the left, then
  // the formula that starts the next one.
  return Open(AndFormula{std::move(inner->residual), self});
}

Result<Reduction> ReduceEventually(const EventuallyFormula& e, Instant now) {
  // Bounds are changed in a copy, as the given formula may be reduced again from its original
  // state.
  EventuallyFormula copy = e;
  // A duration becomes a deadline at the first reduction. The residual keeps has_deadline, so
  // later observations do not push the deadline back.
  if (!copy.has_deadline && copy.duration.count() > 0) {
    copy.deadline = now + copy.duration;
    copy.has_deadline = true;
  }
  auto inner = Reduce(copy.inner, now);
  if (!inner) return inner;
  // Tested before the bounds, so an inner formula that holds at the last allowed observation, or
  // at a late one, still satisfies the whole.
  if (inner->verdict == Verdict::kSatisfied) return Done(Verdict::kSatisfied);
  // The bound counts this observation: 1 means now or not at all, and 3 allows two more after this
  // one. Zero or less behaves like 1.
  if (copy.has_step_bound && copy.step_bound <= 1) return Done(Verdict::kViolated);
  // An observation exactly at the deadline is already too late. When both bounds are set, the
  // first to run out decides.
  if (copy.has_deadline && !(now < copy.deadline)) return Done(Verdict::kViolated);
  if (copy.has_step_bound) --copy.step_bound;
  return Open(std::move(copy));
}

// Writes keys into an object the caller has already opened and will close; the operand opens an
// object of its own.
void WriteUnary(JsonWriter& w, std::string_view op, const Formula& arg) {
  w.Key("op").String(op);
  w.Key("arg");
  WriteJson(w, arg);
}

void WriteBinary(JsonWriter& w, std::string_view op, const Formula& left,
                 const Formula& right) {
  w.Key("op").String(op);
  w.Key("left");
  WriteJson(w, left);
  w.Key("right");
  WriteJson(w, right);
}

void WriteWithin(JsonWriter& w, int64_t amount, std::string_view unit) {
  w.Key("within").BeginObject();
  w.Key("amount").Int(amount);
  w.Key("unit").String(unit);
  w.EndObject();
}

void WriteEventually(JsonWriter& w, const EventuallyFormula& e) {
  WriteUnary(w, "eventually", e.inner);
  // At most one bound is written: steps first, then the duration, then the deadline.
  if (e.has_step_bound) {
    WriteWithin(w, e.step_bound, "steps");
  } else if (e.duration.count() > 0) {
    // The duration wins over the deadline computed from it, so a 5 s bound reads as 5000
    // milliseconds in each residual too. Fractions of a millisecond are cut off.
    WriteWithin(w, std::chrono::duration_cast<std::chrono::milliseconds>(e.duration).count(),
                "milliseconds");
  } else if (e.has_deadline) {
    // Reached only without a positive duration; the amount is then a point in time, in
    // milliseconds since the clock's epoch.
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
        e.deadline.time_since_epoch());
    WriteWithin(w, millis.count(), "deadline");
  }
}

// Joins several lambdas into one visitor for std::visit. The visitors here have no catch-all, so a
// new kind does not compile until it is handled in both.
template <typename... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

}  // namespace

std::string_view VerdictName(Verdict v) {
  switch (v) {
    case Verdict::kSatisfied:
      return "Satisfied";
    case Verdict::kViolated:
      return "Violated";
    case Verdict::kPending:
      return "Pending";
  }
  // Reached only by a value outside the enumeration.
  return "Verdict(?)";
}

Formula Pure(bool value) { return PureFormula{value}; }
Formula Thunk(ThunkFunc func, std::string name) {
  return ThunkFormula{std::move(func), std::move(name)};
}
Formula Now(Formula inner) { return NowFormula{std::move(inner)}; }
Formula Next(Formula inner) { return NextFormula{std::move(inner)}; }
Formula Not(Formula inner) { return NotFormula{std::move(inner)}; }
Formula Always(Formula inner) { return AlwaysFormula{std::move(inner)}; }
Formula And(Formula left, Formula right) {
  return AndFormula{std::move(left), std::move(right)};
}
Formula Or(Formula left, Formula right) {
  return OrFormula{std::move(left), std::move(right)};
}
Formula Implies(Formula antecedent, Formula consequent) {
  return ImpliesFormula{std::move(antecedent), std::move(consequent)};
}
Formula Eventually(Formula inner, EventuallyFormula bounds) {
  // Replaces whatever inner formula the caller left in bounds; only the limits are taken from it.
  bounds.inner = std::move(inner);
  return bounds;
}

Result<Reduction> Reduce(const Formula& f, Instant now) {
  const auto fault = [&f]() -> Result<Reduction> {
    return Errorf("ltl: unsupported formula type {}", KindName(f));
  };
  // Has to come before the visit, since an empty formula has no node to look into.
  if (f.empty()) return fault();
  // std::visit needs one return type from all lambdas. Those that return a plain Reduction
  // therefore name Result<Reduction> explicitly.
  return std::visit(
      Overloaded{
          [](const PureFormula& p) -> Result<Reduction> {
            return Done(p.value ? Verdict::kSatisfied : Verdict::kViolated);
          },
          [](const ThunkFormula& t) { return ReduceThunk(t); },
          [now](const NowFormula& n) { return Reduce(n.inner, now); },
          [](const NextFormula& n) -> Result<Reduction> { return Open(n.inner); },
          [now](const NotFormula& n) { return ReduceNot(n, now); },
          [&f, now](const AlwaysFormula& a) { return ReduceAlways(f, a, now); },
          [now](const AndFormula& a) { return ReduceJunction(a, now, Verdict::kViolated); },
          [now](const OrFormula& o) { return ReduceJunction(o, now, Verdict::kSatisfied); },
          [now](const ImpliesFormula& i) { return ReduceImplies(i, now); },
          [now](const EventuallyFormula& e) { return ReduceEventually(e, now); },
          [&fault](const ErrorFormula&) { return fault(); },
      },
      f.node()->kind);
}

void WriteJson(JsonWriter& w, const Formula& f) {
  // An empty operand is written as null, so a formula that Reduce would reject can still be
  // printed.
  if (f.empty()) {
    w.Null();
    return;
  }
  w.BeginObject();
  std::visit(Overloaded{
                 [&w](const PureFormula& p) { w.Key("op").String(p.value ? "true" : "false"); },
                 [&w](const ThunkFormula& t) {
                   w.Key("op").String("predicate");
                   // An unnamed predicate has no name key at all, rather than an empty one.
                   if (!t.name.empty()) w.Key("name").String(t.name);
                 },
                 [&w](const NowFormula& n) { WriteUnary(w, "now", n.inner); },
                 [&w](const NextFormula& n) { WriteUnary(w, "next", n.inner); },
                 [&w](const NotFormula& n) { WriteUnary(w, "not", n.inner); },
                 [&w](const AlwaysFormula& a) { WriteUnary(w, "always", a.inner); },
                 [&w](const AndFormula& a) { WriteBinary(w, "and", a.left, a.right); },
                 [&w](const OrFormula& o) { WriteBinary(w, "or", o.left, o.right); },
                 [&w](const ImpliesFormula& i) {
                   WriteBinary(w, "implies", i.antecedent, i.consequent);
                 },
                 [&w](const EventuallyFormula& e) { WriteEventually(w, e); },
                 [&w](const ErrorFormula& e) {
                   w.Key("op").String("error");
                   w.Key("message").String(e.message);
                 },
             },
             f.node()->kind);
  w.EndObject();
}

std::string MarshalJson(const Formula& f) {
  JsonWriter w;
  WriteJson(w, f);
  return w.Take();
}

}  // namespace marrowtide::ltl
