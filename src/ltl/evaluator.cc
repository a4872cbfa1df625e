#include "ltl/evaluator.h"

#include <utility>

namespace marrowtide::ltl {

Evaluator::Evaluator(Formula root) : root_(std::move(root)) {}

Result<Verdict> Evaluator::ObserveAt(Instant now) {
  if (violated_) return Verdict::kViolated;
  const int64_t observation = ++observations_;
  const auto* always = root_.As<AlwaysFormula>();
  // Open obligations first, in their order, then the instance this
  // observation starts. The buffers swap so no observation allocates a
  // list of its own.
  work_.swap(pending_);
  work_began_.swap(pending_began_);
  pending_.clear();
  pending_began_.clear();
  work_.push_back(always != nullptr ? always->inner : root_);
  work_began_.push_back(observation);
  for (size_t i = 0; i < work_.size(); ++i) {
    auto r = Reduce(work_[i], now);
    if (!r) {
      // Abandon the observation: the obligations open before it stay open.
      work_.pop_back();
      work_began_.pop_back();
      pending_.swap(work_);
      pending_began_.swap(work_began_);
      work_.clear();
      work_began_.clear();
      --observations_;
      return std::unexpected(r.error());
    }
    if (r->verdict == Verdict::kViolated) {
      violated_ = true;
      failure_ = Failure{work_[i], work_began_[i], observation};
      pending_.clear();
      pending_began_.clear();
      work_.clear();
      work_began_.clear();
      return Verdict::kViolated;
    }
    if (r->verdict == Verdict::kPending) {
      pending_.push_back(std::move(r->residual));
      pending_began_.push_back(work_began_[i]);
    }
  }
  work_.clear();
  work_began_.clear();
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
