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

#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.h"
#include "ltl/formula.h"

namespace marrowtide::ltl {

// The obligation whose reduction made a property violated: the formula as
// it stood before that observation, and the observation (1 for the first
// ObserveAt) at which it was started.
struct Failure {
  Formula obligation;
  int64_t began_at = 0;
  int64_t failed_at = 0;
};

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
  // Observations made so far (each ObserveAt before the violation counts).
  int64_t observations() const { return observations_; }
  // Set once violated.
  const std::optional<Failure>& failure() const { return failure_; }

  // What is left of the property: the constant false once violated; the
  // open obligations as a left-nested conjunction ((a and b) and c), a
  // single one standing alone; otherwise the constant true.
  Formula Residual() const;

 private:
  Formula root_;
  std::vector<Formula> pending_;
  std::vector<Formula> work_;  // scratch list of one observation
  // The observation at which each pending_ (work_) obligation was started.
  std::vector<int64_t> pending_began_;
  std::vector<int64_t> work_began_;
  int64_t observations_ = 0;
  bool violated_ = false;
  std::optional<Failure> failure_;
};

}  // namespace marrowtide::ltl
