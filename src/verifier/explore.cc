// explore(): guided choice among the candidate actions of a generator,
// steered toward the (state, target) pairs tried least. The memory it keeps
// is fed by PushSnapshot (the state of each step) and NextAction (the action
// chosen there), so it counts every action of the run, whichever generator
// chose it.
//
// A candidate's score is the tries of its pair or, when lower, the score of
// the best pair known to be reachable through it: kStepCost per step of the
// way plus that pair's tries, looking kLookahead steps ahead along the
// transitions seen so far. Its chance is its share of the wrapped
// generator's own choice times e^(-weight * (score - lowest score)), so
// equal scores leave the wrapped generator's distribution as it is.
//
// A pair never tried here whose target has always led to one and the same
// state wherever it was tried, from at least two states (a navigation bar
// shown on every screen), counts as half a try that led there: controls
// whose outcome here is unknown go first.
#include <cmath>
#include <limits>

#include "hierarchy/coverage.h"
#include "verifier/names.h"
#include "verifier/verifier_impl.h"

namespace marrowtide::verifier {
namespace {

constexpr double kDefaultWeight = 20;
// Small beside one try: a pair tried once more than another always scores
// worse, however near the other one's way leads to something untried.
constexpr double kStepCost = 0.1;
constexpr int kLookahead = 8;
constexpr double kTriedElsewhere = 0.5;
constexpr double kUnknown = std::numeric_limits<double>::infinity();

// The state an untried arm's target is foreseen to lead to, or -1.
int Foreseen(const ExploreMemory& mem, const ExploreMemory::Arm& arm) {
  const size_t t = size_t(arm.target);
  return mem.target_outcome_confirmed[t] ? std::max(mem.target_outcome[t], -1) : -1;
}

// The best score reachable from each state, looking kLookahead steps ahead.
// A state whose candidates explore() has never listed is unknown: some of
// its targets may be missing from its arms.
double OwnScore(const ExploreMemory& mem, const ExploreMemory::Arm& arm) {
  if (arm.tries > 0) return double(arm.tries);
  return Foreseen(mem, arm) >= 0 ? kTriedElsewhere : 0;
}

// Where the arm leads, as far as is known or foreseen; -1: not known.
int LeadsTo(const ExploreMemory& mem, const ExploreMemory::Arm& arm) {
  if (arm.led_to >= 0 || arm.tries > 0) return arm.led_to;
  return Foreseen(mem, arm);
}

// The arm's score from state s, given the best scores reachable elsewhere.
double Score(const ExploreMemory& mem, size_t s, const ExploreMemory::Arm& arm,
             const std::vector<double>* reachable) {
  double score = OwnScore(mem, arm);
  int next = LeadsTo(mem, arm);
  if (reachable && next >= 0 && size_t(next) != s) {
    score = std::min(score, kStepCost + (*reachable)[size_t(next)]);
  }
  return score;
}

std::vector<double> Reachable(const ExploreMemory& mem) {
  const size_t n = mem.states.size();
  std::vector<double> best(n, kUnknown);
  for (int round = 0; round <= kLookahead; ++round) {
    std::vector<double> next(n, kUnknown);
    for (size_t s = 0; s < n; ++s) {
      const ExploreMemory::State& st = mem.states[s];
      if (!st.listed) continue;
      double v = kUnknown;
      for (const ExploreMemory::Arm& arm : st.arms) {
        v = std::min(v, Score(mem, s, arm, round > 0 ? &best : nullptr));
      }
      next[s] = v;
    }
    best = std::move(next);
  }
  return best;
}

Result<double> ReadWeight(const Verifier::Impl& m, JSObjectRef handle) {
  JSContextRef c = m.ctx();
  if (!js::Has(c, handle, N().weight)) return kDefaultWeight;
  auto v = js::Get(c, handle, N().weight);
  if (!v) return std::unexpected(m.JsError(v.error()));
  if (JSValueIsUndefined(c, *v)) return kDefaultWeight;
  auto w = js::ToNumber(c, *v);
  if (!w) return std::unexpected(m.JsError(w.error()));
  if (!std::isfinite(*w) || *w < 0) return MakeError("explore weight must be a finite number of at least 0");
  return *w;
}

}  // namespace

int ExploreMemory::StateId(const std::string& key) {
  auto [it, added] = state_ids.try_emplace(key, int(states.size()));
  if (added) states.emplace_back();
  return it->second;
}

int ExploreMemory::TargetId(const std::string& key) {
  auto [it, added] = target_ids.try_emplace(key, int(target_tries.size()));
  if (added) {
    target_tries.push_back(0);
    target_outcome.push_back(-1);
    target_outcome_from.push_back(-1);
    target_outcome_confirmed.push_back(false);
  }
  return it->second;
}

size_t ExploreMemory::ArmOf(int state, int target) {
  std::vector<Arm>& arms = states[size_t(state)].arms;
  for (size_t i = 0; i < arms.size(); ++i) {
    if (arms[i].target == target) return i;
  }
  arms.push_back({.target = target});
  return arms.size() - 1;
}

std::string TargetKeyOf(const Action& action, const hierarchy::Tree* tree) {
  const hierarchy::Element* on = nullptr;
  std::shared_ptr<const hierarchy::Element> found;
  if (action.kind == kSwipe) {
    on = hierarchy::ElementAt(tree, {action.from_x, action.from_y});
  } else if (action.kind == kTap || action.kind == kInputText) {
    if (action.x > 0 && action.y > 0) {
      on = hierarchy::ElementAt(tree, {action.x, action.y});
    } else if (tree && !action.on.empty()) {
      found = tree->Find(action.on);
      on = found.get();
    }
  }
  return hierarchy::TargetKey(action.kind, on, action.kind == kPressKey ? action.key : "");
}

void Verifier::Impl::EnterState(const std::string& state_key) {
  int id = explore.StateId(state_key);
  if (explore.pending_state >= 0) {
    ExploreMemory::Arm& arm = explore.states[size_t(explore.pending_state)].arms[explore.pending_arm];
    arm.led_to = id;
    const size_t t = size_t(arm.target);
    int& outcome = explore.target_outcome[t];
    if (outcome == -1) {
      outcome = id;
      explore.target_outcome_from[t] = explore.pending_state;
    } else if (outcome != id) {
      outcome = -2;
    } else if (explore.target_outcome_from[t] != explore.pending_state) {
      explore.target_outcome_confirmed[t] = true;
    }
    explore.pending_state = -1;
  }
  explore.current = id;
}

void Verifier::Impl::RecordChoice(const Action& action) {
  if (explore.states.empty()) explore.StateId("");  // no push yet: the empty state
  int target = explore.TargetId(TargetKeyOf(action, last_tree.get()));
  size_t arm = explore.ArmOf(explore.current, target);
  explore.states[size_t(explore.current)].arms[arm].tries++;
  explore.target_tries[size_t(target)]++;
  explore.pending_state = explore.current;
  explore.pending_arm = arm;
}

Result<Action> Verifier::Impl::ResolveExplore(JSObjectRef handle, int depth) {
  auto weight = ReadWeight(*this, handle);
  if (!weight) return std::unexpected(weight.error());
  std::vector<Candidate> candidates;
  if (auto st = ListCandidates(handle, 1.0, depth, candidates); !st) {
    return std::unexpected(st.error());
  }
  if (candidates.empty()) return std::unexpected(NoActionError());

  // Every candidate gets an arm here before the look-ahead, so this state
  // counts as listed with all of them.
  if (explore.states.empty()) explore.StateId("");
  const int here = explore.current;
  std::vector<size_t> arms;
  arms.reserve(candidates.size());
  for (const Candidate& cand : candidates) {
    arms.push_back(explore.ArmOf(here, explore.TargetId(TargetKeyOf(cand.action, last_tree.get()))));
  }
  explore.states[size_t(here)].listed = true;
  std::vector<double> reachable = Reachable(explore);

  std::vector<double> scores;
  scores.reserve(candidates.size());
  double lowest = kUnknown;
  for (size_t arm : arms) {
    double score = Score(explore, size_t(here), explore.states[size_t(here)].arms[arm], &reachable);
    scores.push_back(score);
    lowest = std::min(lowest, score);
  }
  std::vector<double> chances;
  chances.reserve(candidates.size());
  double total = 0;
  for (size_t i = 0; i < candidates.size(); ++i) {
    double chance = candidates[i].share * std::exp(-*weight * (scores[i] - lowest));
    chances.push_back(chance);
    total += chance;
  }
  if (!(total > 0)) return std::unexpected(NoActionError());
  // One Unit draw per choice, walked like a weighted pick.
  double target = total * rng.Unit();
  double sum = 0;
  for (size_t i = 0; i < candidates.size(); ++i) {
    sum += chances[i];
    if (sum > target) return candidates[i].action;
  }
  return candidates.back().action;
}

}  // namespace marrowtide::verifier
