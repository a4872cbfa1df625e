// The spec engine: one embedded JavaScript engine running a bundled spec,
// the __marrowtide__ API it builds its extractors, temporal properties and
// action generators with, and the per-step work the exploration loop drives.
//
//   auto v = Verifier::New({WithRand(Pcg(seed, 0))});
//   if (!v) return Wrap(v.error(), "verifier");
//   if (auto st = (*v)->Load(bundle); !st) return Wrap(st.error(), "load spec");
//   // every step, in this order:
//   (*v)->PushSnapshot({.snapshots = snapshots, .tree = tree, .last_action = last_action,
//                       .step_time = now, .run_start = start, .logs = logs,
//                       .exceptions = exceptions});
//   auto verdicts = (*v)->EvaluateProperties();
//   for (auto& [name, verdict] : *verdicts)
//     if (verdict == ltl::Verdict::kViolated) ... (*v)->PredicateError(name) ...
//   auto action = (*v)->NextAction();   // Is(action.error(), ErrorCode::kNoAction): none
//   auto residuals = (*v)->Residuals();  // ltl::MarshalJson each for the trace
//
// Every call into the spec's JavaScript (loading, extractors, predicates,
// generators) is stopped once it runs longer than the time limit (default
// kDefaultTimeLimit); the failure then says so instead of hanging the run.
//
// Ownership and threads: the Verifier owns its engine, tables and
// evaluators. Trees passed to PushSnapshot are shared and only read. Not
// thread-safe: create it and call it from one thread, one call at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_events.h"
#include "base/error.h"
#include "hierarchy/tree.h"
#include "ltl/evaluator.h"
#include "ltl/formula.h"
#include "trace/records.h"
#include "verifier/action.h"
#include "verifier/pcg.h"

namespace marrowtide::verifier {

// Snapshot name -> the raw JSON text of its value, as the app's SDK sent it.
using Snapshots = std::map<std::string, std::string>;

// What the loop observed at one step, as PushSnapshot takes it. Only
// snapshots is borrowed (it must stay alive for the call); the rest is kept
// by the Verifier until the next push.
struct Observation {
  const Snapshots& snapshots;
  std::shared_ptr<const hierarchy::Tree> tree;  // null: no hierarchy this step
  std::optional<Action> last_action;            // empty: no action was performed
  ltl::Instant step_time;
  ltl::Instant run_start;  // taken from the first push only
  std::vector<LogEntry> logs;
  std::vector<Exception> exceptions;
  // The step's abstract state (hierarchy::StateKey); explore() counts its
  // tries per (state, target). Empty reads as one state for every step.
  std::string state_key;
};

inline constexpr std::chrono::milliseconds kDefaultTimeLimit{10000};

class Verifier;
// Applied to a new Verifier before its bindings are installed.
using Option = std::function<void(Verifier&)>;

// The random source for action choices (default: Pcg(0, 0)).
Option WithRand(Pcg rng);
// The most one call into the spec's JavaScript may run; 0 means no limit.
Option WithTimeLimit(std::chrono::milliseconds limit);
// The most memory, in bytes, the program may hold while the spec's
// JavaScript runs (js::Engine::Create); past it the call fails with "script
// stopped: the program's memory reached ...", and so does every call after
// it. 0 (the default) means no limit.
Option WithMemoryLimit(uint64_t bytes);
// What --spec-memory-limit takes, in MiB: its default, and the most it
// takes (far beyond any memory, and small enough that the bytes of every
// worker's limit add up without overflow).
inline constexpr int64_t kDefaultMemoryLimitMib = 1024;
inline constexpr int64_t kMaxMemoryLimitMib = int64_t{1} << 30;
// "--spec-memory-limit must be between 0 (no limit) and ... MiB (got ...)".
Status CheckMemoryLimitMib(int64_t mib);
// Names a line and column of the loaded program in the spec's own files
// ("spec.ts:3:7", or "" when unknown): errors of the spec's JavaScript
// (loading, predicates, generators) then end with " at spec.ts:3:7".
Option WithSourceLocator(std::function<std::string(int64_t line, int64_t column)> locator);

class Verifier {
 public:
  // A Verifier with a fresh engine and the __marrowtide__ API installed.
  // Errors: "install bindings: <cause>", or the engine's own failure.
  static Result<std::unique_ptr<Verifier>> New(std::vector<Option> options = {});
  ~Verifier();
  Verifier(const Verifier&) = delete;  // owns a JavaScript engine
  Verifier& operator=(const Verifier&) = delete;

  // Runs the bundled spec once and turns its `properties` and `actions`
  // globals into evaluators and the root generator. Call once, after New.
  // Errors: "run spec: <engine's text>", "properties must be an object of
  // named formulas (got 5)", "property \"p\" is not an object",
  // "property \"p\" was not produced by always()", "property \"p\": <cause>".
  [[nodiscard]] Status Load(std::string_view program);

  // Publishes this step's state as the global `state` and advances the
  // extractors. Errors: "build state: snapshot \"s\": decode JSON: ...",
  // "extractor <i>: <engine's text>".
  [[nodiscard]] Status PushSnapshot(Observation observation);

  // Advances every property by one observation at the latest push's time
  // (the host clock before any push). A predicate that throws counts as
  // false; its first error is kept (PredicateError). The only error is the
  // temporal core's internal fault.
  [[nodiscard]] Result<std::map<std::string, ltl::Verdict>> EvaluateProperties();

  // What is left of each property: an ErrorFormula with the predicate's
  // first error once there is one; else the constant false once violated;
  // else the open obligations' left-nested conjunction; else the constant true.
  std::map<std::string, ltl::Formula> Residuals() const;

  // The first error a predicate of the property threw, or nullopt (also for
  // a name that is not a property).
  std::optional<Error> PredicateError(std::string_view property) const;

  // Why the property is violated, as of the latest EvaluateProperties: the
  // predicates that decided it at that observation with their source text,
  // the spec's extractors with their values, the obligation that failed and
  // the observation that started it (observations count from 1, one per
  // EvaluateProperties: the loop's step index), or the predicate's error.
  // Texts are cut (trace::CutText) so an explanation stays small. nullopt
  // when the property is not violated or not a property. Calls into the
  // spec's JavaScript (function texts, JSON of values) but runs no spec code.
  std::optional<trace::Explanation> Explain(std::string_view property);

  // Resolves the root generator into one action with seeded random draws,
  // in up to 16 attempts. NoActionError() when none of them gave an action
  // (or there is no generator); any other error is a faulty generator.
  [[nodiscard]] Result<Action> NextAction();

  // The actions of the spec's `setup` global (defineSpec's setup), in
  // order: performed once, one per step, before NextAction is asked.
  // Load fails with "setup action 2: <why>" for an item that is no action.
  const std::vector<Action>& SetupActions() const;

  // Property names, sorted.
  std::vector<std::string> PropertyNames() const;
  // Whether the spec set a root generator (its `actions` global).
  bool HasActionGenerator() const;

  struct Impl;  // the engine, tables and per-step state (verifier_impl.h)

 private:
  Verifier();
  friend Option WithRand(Pcg rng);
  friend Option WithTimeLimit(std::chrono::milliseconds limit);
  friend Option WithMemoryLimit(uint64_t bytes);
  friend Option WithSourceLocator(std::function<std::string(int64_t, int64_t)> locator);
  friend class VerifierTestPeer;  // tests look into the engine
  std::unique_ptr<Impl> impl_;
};

}  // namespace marrowtide::verifier
