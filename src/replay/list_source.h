// The loop's actions from a list instead of the spec's generators: one per
// step, in order. Once the list is used up, one more step runs without an
// action to show the state the last action left, and then the run ends.
// With stop_on set, the run also ends at the first step at which that
// property is violated (nothing after it can matter for a safety property).
//
//   ListSource source(actions, "counter_matches_list");
//   options.action_source = &source;
#pragma once

#include <string>
#include <vector>

#include "runner/runner.h"
#include "verifier/action.h"

namespace marrowtide::replay {

class ListSource : public runner::ActionSource {
 public:
  explicit ListSource(std::vector<verifier::Action> actions, std::string stop_on = "")
      : actions_(std::move(actions)), stop_on_(std::move(stop_on)) {}

  Result<std::optional<verifier::Action>> Next(int64_t step,
                                               const std::vector<std::string>& violations) override;
  bool Done() const override { return done_; }

  // How many actions were handed out.
  size_t used() const { return next_; }

 private:
  std::vector<verifier::Action> actions_;
  std::string stop_on_;
  size_t next_ = 0;
  bool done_ = false;
};

}  // namespace marrowtide::replay
