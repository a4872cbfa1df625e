// Internal to the verifier module: the state behind Verifier, shared by the
// files that implement its parts (bindings.cc: the __marrowtide__ API;
// state.cc: the per-step state object; generators.cc: action selection;
// verifier.cc: loading and evaluation).
#pragma once

#include <map>
#include <memory>
#include <unordered_map>
#include <optional>
#include <string>
#include <vector>

#include <simdjson.h>

#include "verifier/js.h"
#include "verifier/json_scan.h"
#include "verifier/verifier.h"

namespace marrowtide::verifier {

// Kinds of the formula spec table; the numbers are fixed.
enum SpecKind : int64_t {
  kSpecPure = 0,
  kSpecPredicate = 1,
  kSpecNow = 2,
  kSpecNext = 3,
  kSpecEventually = 4,
  kSpecImplies = 5,
  kSpecOr = 6,
  kSpecAnd = 7,
  kSpecNot = 8,
  kSpecAlways = 9,
};

// One entry of the formula spec table. Entries are only appended.
struct FormulaSpec {
  int64_t kind = kSpecPure;
  bool pure_value = false;
  int64_t predicate_index = 0;
  int64_t child_a = 0;
  int64_t child_b = 0;
  int64_t step_bound = 0;
  bool has_step_bound = false;
  int64_t duration_ns = 0;
};

struct FormulaState {
  js::Value predicate;
  std::optional<Error> err;  // the first error it threw; never cleared
  // The latest call, for explanations: the observation it was made at (0:
  // never called), what it returned, and whether it threw.
  int64_t last_observation = 0;
  bool last_value = false;
  bool last_threw = false;
};

struct ExtractorState {
  js::Value getter;
  js::Value handle;
};

// A large snapshot array decoded element by element (lazy_json.cc): the
// text it lies in, its place there, and whether the spec read it whole.
struct LazyArrayText {
  std::shared_ptr<const std::string> text;
  json_scan::Range whole;
  std::vector<json_scan::Range> elements;
  bool read_whole = false;
};

// Per snapshot name: the large arrays of its latest decoding, and the
// places to decode at once for a while (steps left) because the spec read
// the array there whole. Places are keys joined with NUL bytes.
struct SnapshotMemory {
  std::map<std::string, std::shared_ptr<LazyArrayText>> arrays;
  std::map<std::string, int> eager;
};

// What explore() remembers from step to step: per abstract state, the
// targets offered or tried there, how often each was chosen and where that
// led the last time. States and targets are interned as indexes.
struct ExploreMemory {
  struct Arm {
    int target = 0;
    int64_t tries = 0;
    int led_to = -1;  // the state seen at the step after its last try; -1: none yet
  };
  struct State {
    std::vector<Arm> arms;
    bool listed = false;  // explore() has listed every candidate here at least once
  };
  std::unordered_map<std::string, int> state_ids;
  std::unordered_map<std::string, int> target_ids;
  std::vector<int64_t> target_tries;  // per target, its tries in every state
  // Per target, the one state it has always led to, wherever it was tried:
  // -1 before its first outcome, -2 once two outcomes differed.
  std::vector<int> target_outcome;
  // Per target, the state its first outcome was seen from, and whether the
  // same outcome has been seen from another state too: only then is it taken
  // for a control that leads there from anywhere (one Continue button seen
  // once says nothing about the next page's).
  std::vector<int> target_outcome_from;
  std::vector<bool> target_outcome_confirmed;
  std::vector<State> states;
  int current = 0;        // this step's state
  int pending_state = -1; // the state and arm chosen last step, until the
  size_t pending_arm = 0; // next push says where it led

  int StateId(const std::string& key);
  int TargetId(const std::string& key);
  // The arm of target in state, made when missing.
  size_t ArmOf(int state, int target);
};

struct Verifier::Impl {
  // Declared first so it is destroyed last: every js::Value below belongs
  // to its context.
  std::unique_ptr<js::Engine> engine;
  Pcg rng{0, 0};
  std::chrono::milliseconds time_limit = kDefaultTimeLimit;
  uint64_t memory_limit = 0;  // bytes; 0: none
  js::Engine::Locator locator;  // WithSourceLocator

  std::vector<ExtractorState> extractors;
  std::vector<FormulaState> formulas;
  std::vector<FormulaSpec> specs;
  std::map<std::string, int64_t> properties;
  js::Value action_generator;  // empty: no root generator
  std::vector<Action> setup;   // the spec's setup actions, in order
  std::map<std::string, ltl::Evaluator> evaluators;
  // The predicate behind each thunk node the formulas were built from.
  std::map<const ltl::FormulaNode*, size_t> thunk_predicates;
  // EvaluateProperties calls so far: the observation predicates are at.
  int64_t observation = 0;

  std::shared_ptr<const hierarchy::Tree> last_tree;
  // Raised with every PushSnapshot: element objects carry the number of the
  // tree they come from, and name their element only within it.
  int64_t tree_number = 0;
  std::optional<Action> last_action;
  std::vector<LogEntry> last_logs;
  std::vector<Exception> last_exceptions;
  ltl::Instant step_time{};
  ltl::Instant run_start{};

  // Key of the hidden property where a list picker's generate keeps its list.
  js::Value list_key;
  // Makes an array decoded element by element (lazy_json.cc); empty until
  // installed.
  js::Value lazy_array;
  size_t lazy_arrays_made = 0;  // for tests
  std::map<std::string, SnapshotMemory> snapshot_memory;
  simdjson::dom::parser json_parser;  // checks snapshot texts before lazy decoding
  // The taps handle, which explore() explores when given no generator.
  js::Value taps_handle;

  ExploreMemory explore;

  JSContextRef ctx() const { return engine->ctx(); }
  // An Error carrying the engine's text for a thrown value.
  Error JsError(JSValueRef thrown) const { return Error(engine->Describe(thrown)); }

  // bindings.cc
  [[nodiscard]] Status InstallBindings();
  // A formula handle for a new table entry.
  js::JsResult<JSObjectRef> MakeHandle(const FormulaSpec& spec);
  // Registers fn as a predicate; returns its spec index.
  int64_t RegisterPredicate(JSObjectRef fn);
  // The spec index of a formula handle, or nullopt when v is none.
  js::JsResult<std::optional<int64_t>> ExtractSpecIndex(JSValueRef v);

  // verifier.cc
  Result<ltl::Formula> BuildFormula(int64_t index);
  Result<ltl::Formula> BuildFormulaNode(int64_t index, int depth);
  std::optional<Error> FirstThunkError(int64_t index, int depth) const;

  // state.cc
  Result<JSObjectRef> BuildState(const Snapshots& snapshots);

  // lazy_json.cc
  [[nodiscard]] Status InstallLazyArrays();
  // A snapshot's value as JSON.parse gives it; large arrays decode their
  // elements when first read. Errors are the engine decoder's.
  Result<JSValueRef> DecodeSnapshot(const std::string& name, std::string_view raw);
  // The valid JSON value at r of text, large arrays inside it lazy; memory
  // is the snapshot's when r is its whole value, else null.
  Result<JSValueRef> DecodeRange(const std::shared_ptr<const std::string>& text,
                                 json_scan::Range r, SnapshotMemory* memory);
  // A lazy array over the array at r of text, whose elements are at
  // `elements`.
  Result<std::pair<JSValueRef, std::shared_ptr<LazyArrayText>>> MakeLazyArray(
      const std::shared_ptr<const std::string>& text, json_scan::Range r,
      std::vector<json_scan::Range> elements);

  // generators.cc
  Result<Action> ResolveGenerator(JSValueRef g, int depth);
  // The actions of a `setup` list (an array of action descriptors).
  Result<std::vector<Action>> ReadSetup(JSValueRef list);
  // Every action generator g could give at this step, each with its share
  // of g's choice (shares of one generator sum to `share`).
  struct Candidate {
    Action action;
    double share = 0;
  };
  Status ListCandidates(JSValueRef g, double share, int depth, std::vector<Candidate>& out);

  // explore.cc
  Result<Action> ResolveExplore(JSObjectRef handle, int depth);
  // Coverage bookkeeping: this step's state (PushSnapshot) and the action
  // chosen at it (NextAction).
  void EnterState(const std::string& state_key);
  void RecordChoice(const Action& action);
};

}  // namespace marrowtide::verifier
