// The loop's actions from a list instead of the spec's generators: one per
// step, in order. Once the list is used up, one more step runs without an
// action to show the state the last action left, and then the run ends.
// With stop_on set, the run also ends at the first step at which that
// property is violated (nothing after it can matter for a safety property).
//
// A selector action (one without its own point) whose selector matches
// nothing in the step's hierarchy is skipped: the step performs no action
// and the next one gets the following action. A shorter list than the one
// recorded often lacks what made a target appear; the driver would wait
// for it in vain and end the run. With no hierarchy (its fetch failed) the
// action is handed on and the driver looks for the target itself.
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

  Result<std::optional<verifier::Action>> Next(int64_t step, const hierarchy::Tree* tree,
                                               const std::vector<std::string>& violations) override;
  bool Done() const override { return done_; }

  // How many actions were taken from the list, and how many of them were
  // skipped for a missing target.
  size_t used() const { return next_; }
  size_t skipped() const { return skipped_; }

 private:
  std::vector<verifier::Action> actions_;
  std::string stop_on_;
  size_t next_ = 0;
  size_t skipped_ = 0;
  bool done_ = false;
};

}  // namespace marrowtide::replay
