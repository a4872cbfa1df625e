/*
 * Hands out a fixed list of actions one call at a time, passing over those whose target the screen
 * lacks, until the list is spent or the stop property is violated.
 */
#include "replay/list_source.h"

#include <algorithm>

namespace marrowtide::replay {

namespace {

bool TargetMissing(const verifier::Action& a, const hierarchy::Tree* tree) {
  bool targeted = a.kind == verifier::kTap || a.kind == verifier::kInputText;
  // Both coordinates must be above 0: with x=0, y=9 the selector decides.
  bool own_point = a.x > 0 && a.y > 0;
  return targeted && !own_point && !a.on.empty() && tree != nullptr && tree->Find(a.on) == nullptr;
}

}  // namespace

Result<std::optional<verifier::Action>> ListSource::Next(int64_t, const hierarchy::Tree* tree,
                                                         const std::vector<std::string>& violations) {
  // Checked before next_ moves, so the stopping step uses up no action.
  if (!stop_on_.empty() && std::ranges::find(violations, stop_on_) != violations.end()) {
    done_ = true;
    return std::nullopt;
  }
  if (next_ >= actions_.size()) {
    done_ = true;
    return std::nullopt;
  }
  const verifier::Action& a = actions_[next_++];
  if (TargetMissing(a, tree)) {
    ++skipped_;
    return std::nullopt;
  }
  return a;
}

}  // namespace marrowtide::replay
