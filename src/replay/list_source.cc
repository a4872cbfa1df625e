#include "replay/list_source.h"

#include <algorithm>

namespace marrowtide::replay {

Result<std::optional<verifier::Action>> ListSource::Next(int64_t,
                                                         const std::vector<std::string>& violations) {
  if (!stop_on_.empty() && std::ranges::find(violations, stop_on_) != violations.end()) {
    done_ = true;
    return std::nullopt;
  }
  if (next_ >= actions_.size()) {
    done_ = true;
    return std::nullopt;
  }
  return actions_[next_++];
}

}  // namespace marrowtide::replay
