#include "ltl/evaluator.h"

#include <utility>

namespace marrowtide::ltl {

Evaluator::Evaluator(Formula root) : root_(std::move(root)) {}

Result<Verdict> Evaluator::ObserveAt(Instant now) {
  if (violated_) return Verdict::kViolated;
  const auto* always = root_.As<AlwaysFormula>();
  // Open obligations first, in their order, then the instance this
  // observation starts. The two buffers swap so no observation allocates a
  // list of its own.
  work_.swap(pending_);
  pending_.clear();
  work_.push_back(always != nullptr ? always->inner : root_);
  for (size_t i = 0; i < work_.size(); ++i) {
    auto r = Reduce(work_[i], now);
    if (!r) {
      // Abandon the observation: the obligations open before it stay open.
      work_.pop_back();
      pending_.swap(work_);
      work_.clear();
      return std::unexpected(r.error());
    }
    if (r->verdict == Verdict::kViolated) {
      violated_ = true;
      pending_.clear();
      work_.clear();
      return Verdict::kViolated;
    }
    if (r->verdict == Verdict::kPending) pending_.push_back(std::move(r->residual));
  }
  work_.clear();
  return pending_.empty() ? Verdict::kSatisfied : Verdict::kPending;
}

Formula Evaluator::Residual() const {
  if (violated_) return Pure(false);
  if (pending_.empty()) return Pure(true);
  Formula conjunction = pending_.front();
  for (size_t i = 1; i < pending_.size(); ++i) conjunction = And(conjunction, pending_[i]);
  return conjunction;
}

}  // namespace marrowtide::ltl
