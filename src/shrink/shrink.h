// Shrinking a failing action list to a short one that still fails: ddmin
// over its actions (shrink/ddmin.h), then simpler forms of single actions
// (shorter typed text, shorter waits), and ddmin again after any
// simplification, until a round changes nothing. Each candidate is a replay
// that a CandidateRunner performs, several at once on a pool of devices.
//
//   auto r = Shrink(budget_ctx, failing, pool, {.on_progress = bar});
//   // r->actions; r->one_minimal unless the budget ran out (r->budget_ran_out)
//
// Answers are remembered by the candidate's actions, so no list is
// replayed twice. The result is the shortest failing list found: never
// longer than the input, also when the budget runs out.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "verifier/action.h"

namespace marrowtide::shrink {

using ActionList = std::vector<verifier::Action>;

// Replays candidate lists and says which still show the failure.
// Implementations decide what "shows the failure" means (a property
// violated in at least one of K tries).
class CandidateRunner {
 public:
  virtual ~CandidateRunner() = default;
  // How many candidates TryAll is best given at once (>= 1).
  virtual int Parallelism() const = 0;
  // For each list, in order: true when its replay still fails. Honours
  // ctx: a replay cut short by it may end the call with ctx's error.
  [[nodiscard]] virtual Result<std::vector<bool>> TryAll(const Context& ctx,
                                                         const std::vector<ActionList>& lists) = 0;
};

struct Progress {
  int64_t candidates = 0;     // replayed so far
  size_t current_length = 0;  // length of the candidates replayed last
  size_t best_length = 0;     // the shortest failing list so far
  Duration elapsed{};
};

struct Options {
  // Called on the calling thread after each batch of candidates.
  std::function<void(const Progress&)> on_progress;
};

struct Shrunk {
  ActionList actions;  // the shortest failing list found
  // Removing any one action was tried and lost the failure, and no simpler
  // form of one action keeps it.
  bool one_minimal = false;
  bool budget_ran_out = false;  // ctx ended the search first
  int64_t candidates = 0;       // lists replayed
  Duration took{};
};

// Shrinks a list that is known to fail (the caller has shown it).
[[nodiscard]] Result<Shrunk> Shrink(const Context& ctx, ActionList failing,
                                    CandidateRunner& runner, const Options& options = {});

// The simpler forms of one action, simplest first: typed text cut to its
// first character and to its first half (whole characters), a wait of
// half its duration (down to 1 ms). None for other actions.
std::vector<verifier::Action> Simplifications(const verifier::Action& action);

}  // namespace marrowtide::shrink
