// The records the inspection side answers with: the index records
// (RunSummary, StepSummary, RunDetail) built from a run directory. The
// run-directory records themselves (trace::Meta, trace::Step) and their JSON
// form are the trace module's; WriteJson of those is trace::WriteJson.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/text.h"
#include "trace/records.h"

namespace marrowtide::inspect {

// The complete trace lines that did not decode (a final line still being
// written is not one of them).
struct UnreadableLines {
  int64_t count = 0;
  int64_t first_line = 0;  // 1-based line number in trace.jsonl; 0 when count is 0
  std::string first_error;

  void Note(int64_t line, const Error& error) {
    if (count++ == 0) {
      first_line = line;
      first_error = error.message();
    }
  }
};

// One run in a list.
struct RunSummary {
  std::string id;
  ZonedTime started_at;
  std::optional<ZonedTime> ended_at;
  std::string spec_path;
  int64_t seed = 0;
  std::string platform;
  std::string bundle_id;
  int64_t duration_millis = 0;
  int64_t step_count = 0;
  int64_t violation_count = 0;
  bool in_progress = false;
  // omit-empty: every property violated at some step, in the order of its
  // first violation (by name within a step).
  std::vector<std::string> violated_properties;
  // How the run ended, from meta.json; absent while it runs and for runs
  // written before outcomes existed.
  std::optional<trace::RunOutcome> outcome;
  std::string replay_of;    // omit-empty, from meta.json
  std::string shrunk_from;  // omit-empty, from meta.json
  // omit-empty (0): trace lines left out because they did not decode, and
  // the line number of the first one.
  int64_t unreadable_lines = 0;
  int64_t first_unreadable_line = 0;
  // omit-empty: why meta.json could not be read; the run is listed with
  // what its trace says and an empty meta.
  std::string meta_error;
};

// One step in a run's index.
struct StepSummary {
  int64_t index = 0;
  ZonedTime timestamp;
  std::string screen;
  std::string action_kind;
  std::string action_label;
  bool has_violations = false;
  bool has_exceptions = false;
  // omit-empty: the properties violated at this step and at no step before,
  // by name.
  std::vector<std::string> first_violations;
  // The coverage keys of the line (hierarchy/coverage.h), when it has them.
  std::string state_key;
  std::string action_target;
};

// One run with its steps.
struct RunDetail {
  RunSummary summary;
  trace::Meta meta;
  std::vector<StepSummary> steps;
};

using trace::WriteJson;  // Meta and Step
void WriteJson(JsonWriter& w, const RunSummary& s);
void WriteJson(JsonWriter& w, const std::vector<RunSummary>& list);  // [] when empty
void WriteJson(JsonWriter& w, const StepSummary& s);
void WriteJson(JsonWriter& w, const RunDetail& d);

// The summary of a run from its meta.json and its trace tallies.
RunSummary BuildSummary(std::string id, int64_t step_count, int64_t violation_count,
                        const trace::Meta& meta);
// For a run whose meta.json could not be read (its meta is left empty): the
// reason, and the run not shown as in progress (nothing says it is).
void MarkMetaUnreadable(RunSummary& s, const Error& why);
void NoteUnreadableLines(RunSummary& s, const UnreadableLines& bad);

}  // namespace marrowtide::inspect
