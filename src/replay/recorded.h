// A finished (or stopped) run read back for replaying: its meta.json, the
// actions its steps performed, in order, and where each property was first
// violated. Reading never writes to the run directory.
//
//   auto run = ReadRecordedRun("runs/20260101-120000");
//   run->actions;                        // what to replay
//   run->ActionsBefore(run->first_violation.at("counter_matches_list"));
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "trace/records.h"
#include "verifier/action.h"

namespace marrowtide::replay {

struct RecordedRun {
  std::filesystem::path dir;
  trace::Meta meta;
  int64_t step_count = 0;                   // trace lines
  std::vector<verifier::Action> actions;    // steps without an action left out
  std::vector<int64_t> action_steps;        // the step of each action
  std::map<std::string, int64_t> first_violation;  // property -> first violating step
  // The violated properties in the order they first showed (ties by name).
  std::vector<std::string> violated;

  // The actions performed before the given step: all that can have led to
  // the state that step saw.
  std::vector<verifier::Action> ActionsBefore(int64_t step) const;
};

// Reads dir/meta.json and dir/trace.jsonl. Errors name the run and the
// fault: run "runs/x": no trace.jsonl; run "runs/x": trace.jsonl line 12
// is torn (it ends without a line feed); run "runs/x": trace.jsonl line 3:
// decode step: ...
[[nodiscard]] Result<RecordedRun> ReadRecordedRun(const std::filesystem::path& dir);

// A run directory path as given, cleaned: "runs/x/" and "runs/./x" are
// "runs/x".
std::filesystem::path CleanRunPath(const std::filesystem::path& dir);
// Where the runs made from a run go by default: beside it, in its runs
// directory ("." for a run named without a directory).
std::filesystem::path BesideRun(const std::filesystem::path& dir);

// What a trace line's action asked for, as the loop can perform it again:
// selectors are resolved anew against the hierarchy of the replay, points
// are tapped where they were recorded, text, keys, swipes and waits are as
// recorded. The recorded resolution (resolved_bounds, tap_point) is not
// needed: a point action carries its point in x and y.
verifier::Action FromTrace(const trace::Action& recorded);

}  // namespace marrowtide::replay
