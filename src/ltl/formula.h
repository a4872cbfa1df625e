// Temporal formulas: a closed family of immutable values, their one-step
// progression (Reduce) and their JSON form.
//
// A Formula is a cheap handle to a shared, immutable node. Copying a Formula
// copies a pointer; sub-formulas may be shared freely between formulas,
// because nothing modifies a node once it is built and progression always
// builds new nodes. A default-constructed Formula holds no node ("no formula
// at all"); Reduce reports it as an internal fault.
//
//   Formula p = Thunk([&] -> Result<bool> { return screen == "Home"; });
//   Formula f = Always(Implies(p, Eventually(p, {.step_bound = 5, .has_step_bound = true})));
//   Result<Reduction> r = Reduce(f, now);
//
// Thread safety: formula nodes are immutable and may be read from any thread,
// but reducing a formula calls its thunks, which run on the caller's thread;
// a formula whose thunks are not thread-safe must be reduced by one thread
// at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/error.h"

namespace marrowtide {
class JsonWriter;
}

namespace marrowtide::ltl {

// The host clock's instants (wall clock, nanosecond resolution). Deadlines
// are compared in this clock only, and written as Unix milliseconds.
using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// The numeric values are part of the contract: the loop compares verdicts
// with 1 and maps of verdicts carry the raw numbers.
enum class Verdict : int32_t {
  kSatisfied = 0,  // nothing is left to check for this observation
  kViolated = 1,   // the formula is false; final for an Evaluator
  kPending = 2,    // obligations remain for later observations
};

// "Satisfied", "Violated" or "Pending".
std::string_view VerdictName(Verdict v);

// An atomic proposition, decided at each observation that reaches it. An
// error means the predicate could not decide; Reduce counts it as false at
// that observation. Recording the error (first one wins, and so on) is the
// supplier's job: the thunk sees the error before returning it.
using ThunkFunc = std::function<Result<bool>()>;

struct FormulaNode;

class Formula {
 public:
  // No formula at all.
  Formula() = default;
  // Any of the kinds below converts implicitly: Formula f = PureFormula{true};
  template <typename Kind>
    requires(!std::is_same_v<std::remove_cvref_t<Kind>, Formula>)
  Formula(Kind kind);  // NOLINT(google-explicit-constructor)

  bool empty() const { return node_ == nullptr; }
  // The node's kind, or nullptr for a formula of another kind (or none).
  template <typename Kind>
  const Kind* As() const;
  // The node, or nullptr when empty.
  const FormulaNode* node() const { return node_.get(); }

 private:
  std::shared_ptr<const FormulaNode> node_;
};

// The kinds. Fields follow the order of the formula table; all are plain
// values, so a kind may be built with designated initialisers.
struct PureFormula {
  bool value = false;
};
struct ThunkFormula {
  ThunkFunc func;
  // Predicate label: written as "name" in the JSON form when non-empty.
  std::string name;
};
struct NowFormula {
  Formula inner;
};
struct NextFormula {
  Formula inner;
};
struct NotFormula {
  Formula inner;
};
struct AlwaysFormula {
  Formula inner;
};
struct AndFormula {
  Formula left;
  Formula right;
};
struct OrFormula {
  Formula left;
  Formula right;
};
struct ImpliesFormula {
  Formula antecedent;
  Formula consequent;
};
struct EventuallyFormula {
  Formula inner;
  int64_t step_bound = 0;
  bool has_step_bound = false;
  std::chrono::nanoseconds duration{0};  // > 0: a time bound
  Instant deadline{};                    // fixed at the first observation
  bool has_deadline = false;
};
// Report-only: stands in a residual for a property whose predicate failed.
// Never evaluated; Reduce reports it as an internal fault.
struct ErrorFormula {
  std::string message;
};

using FormulaKind =
    std::variant<PureFormula, ThunkFormula, NowFormula, NextFormula, NotFormula,
                 AlwaysFormula, AndFormula, OrFormula, ImpliesFormula,
                 EventuallyFormula, ErrorFormula>;

struct FormulaNode {
  FormulaKind kind;
};

template <typename Kind>
  requires(!std::is_same_v<std::remove_cvref_t<Kind>, Formula>)
Formula::Formula(Kind kind)
    : node_(std::make_shared<const FormulaNode>(
          FormulaNode{FormulaKind(std::move(kind))})) {}

template <typename Kind>
const Kind* Formula::As() const {
  return node_ == nullptr ? nullptr : std::get_if<Kind>(&node_->kind);
}

// Builders, for readable formulas in code and tests.
Formula Pure(bool value);
Formula Thunk(ThunkFunc func, std::string name = {});
Formula Now(Formula inner);
Formula Next(Formula inner);
Formula Not(Formula inner);
Formula Always(Formula inner);
Formula And(Formula left, Formula right);
Formula Or(Formula left, Formula right);
Formula Implies(Formula antecedent, Formula consequent);
// The bounds of an eventuality; inner is ignored (taken from the argument).
Formula Eventually(Formula inner, EventuallyFormula bounds = {});

// The outcome of reducing a formula at one observation. residual is set only
// when verdict is kPending: what must hold from the next observation on.
struct Reduction {
  Verdict verdict = Verdict::kSatisfied;
  Formula residual;
};

// Rewrites f against the observation at `now`, calling the thunks it
// reaches (each at most once per occurrence). Does not change f. The only
// error is the internal fault for an ErrorFormula or an empty formula:
// "ltl: unsupported formula type ltl.ErrorFormula" / "... type <nil>".
[[nodiscard]] Result<Reduction> Reduce(const Formula& f, Instant now);

// The JSON form: one compact object per node, e.g. {"op":"always","arg":...},
// {"op":"true"} (13 bytes), {"op":"false"} (14 bytes). An empty formula is
// written as null.
void WriteJson(JsonWriter& w, const Formula& f);
std::string MarshalJson(const Formula& f);

}  // namespace marrowtide::ltl
