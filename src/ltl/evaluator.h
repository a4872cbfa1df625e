// The running state of one property: turns a stream of observations into one
// verdict per observation, carrying forward only the obligations still open
// (no history of observations is kept).
//
//   Evaluator e(Always(p));
//   Result<Verdict> v = e.ObserveAt(step_time);   // once per step
//
// Not thread-safe: an Evaluator and the thunks it calls are used by one
// thread at a time; thunks run on the caller's thread.
#pragma once

#include <vector>

#include "base/error.h"
#include "ltl/formula.h"

namespace marrowtide::ltl {

class Evaluator {
 public:
  // root is normally an AlwaysFormula; any other root is taken as the body
  // that starts a fresh obligation at every observation.
  explicit Evaluator(Formula root);

  // Advances the property by one observation at `now` and returns its
  // verdict. Once violated, returns kViolated at once and calls nothing.
  // The only error is Reduce's internal fault; the observation is then
  // abandoned and the open obligations stay as they were before the call.
  [[nodiscard]] Result<Verdict> ObserveAt(Instant now);

  const Formula& root() const { return root_; }
  // Open obligations, in the order in which they were produced.
  const std::vector<Formula>& pending() const { return pending_; }
  bool violated() const { return violated_; }

  // What is left of the property: the constant false once violated; the
  // open obligations as a left-nested conjunction ((a and b) and c), a
  // single one standing alone; otherwise the constant true.
  Formula Residual() const;

 private:
  Formula root_;
  std::vector<Formula> pending_;
  std::vector<Formula> work_;  // scratch list of one observation
  bool violated_ = false;
};

}  // namespace marrowtide::ltl
