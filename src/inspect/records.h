// The records the inspection side reads back from run directories and
// answers with: the run-directory records (meta.json, trace lines) as read,
// and the index records (RunSummary, StepSummary, RunDetail) built from them.
//
// The trace module owns writing these files; this is the reading side, kept
// apart so that inspection depends only on the file format, not on the
// writer. Writing a record back (WriteJson) gives the same byte form the
// writer uses: keys in field order, empty fields left out.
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

namespace marrowtide::inspect {

// An instant as a record holds it: with the zone offset it was written in,
// so that it is written back the same way. A default Timestamp is the zero
// time of a field the file left out, written as 0001-01-01T00:00:00Z.
struct Timestamp {
  WallTime instant{};
  int offset_seconds = 0;
  bool zero = true;
};

// RFC 3339 with an optional fraction of up to nine digits and Z or ±hh:mm.
Result<Timestamp> ParseTimestamp(std::string_view text);
// RFC 3339, fraction trimmed, Z for a zero offset.
std::string FormatTimestamp(const Timestamp& t);

// meta.json.
struct Meta {
  int64_t seed = 0;
  std::string spec_path;
  std::string bundle_sha256;
  std::string platform;
  std::string bundle_id;
  Timestamp started_at;
  std::optional<Timestamp> ended_at;
  std::string marrowtide_version;
};

struct BoundsRecord {
  int64_t x = 0, y = 0, width = 0, height = 0;
};

struct PointRecord {
  int64_t x = 0, y = 0;
};

// The action of a trace line.
struct TraceAction {
  std::string kind;
  int64_t x = 0, y = 0, from_x = 0, from_y = 0, to_x = 0, to_y = 0;
  std::string key;
  std::string text;
  int64_t duration_millis = 0;
  std::string selector;
  std::optional<BoundsRecord> resolved_bounds;
  std::optional<PointRecord> tap_point;
};

struct TraceException {
  std::string class_name;
  std::string message;
  std::string stack_trace;
  int64_t unix_millis = 0;
};

struct TraceMetrics {
  double cpu_percent = 0;
  int64_t heap_bytes = 0;
  int64_t total_memory_bytes = 0;
};

// One whole trace line. Raw JSON values (snapshots, residuals, hierarchy)
// are kept as the file holds them and compacted when written.
struct StepRecord {
  int64_t index = 0;
  Timestamp timestamp;
  std::string screen;
  std::vector<std::pair<std::string, std::string>> snapshots;  // sorted by name
  std::optional<TraceAction> action;
  std::vector<TraceException> exceptions;
  std::vector<std::string> violations;
  std::string hierarchy;  // raw object; empty when absent
  std::vector<std::pair<std::string, std::string>> residuals;  // sorted by name
  std::optional<TraceMetrics> metrics;
};

// One run in a list.
struct RunSummary {
  std::string id;
  Timestamp started_at;
  std::optional<Timestamp> ended_at;
  std::string spec_path;
  int64_t seed = 0;
  std::string platform;
  std::string bundle_id;
  int64_t duration_millis = 0;
  int64_t step_count = 0;
  int64_t violation_count = 0;
  bool in_progress = false;
};

// One step in a run's index.
struct StepSummary {
  int64_t index = 0;
  Timestamp timestamp;
  std::string screen;
  std::string action_kind;
  std::string action_label;
  bool has_violations = false;
  bool has_exceptions = false;
};

// One run with its steps.
struct RunDetail {
  RunSummary summary;
  Meta meta;
  std::vector<StepSummary> steps;
};

void WriteJson(JsonWriter& w, const Meta& m);
void WriteJson(JsonWriter& w, const StepRecord& s);
void WriteJson(JsonWriter& w, const RunSummary& s);
void WriteJson(JsonWriter& w, const std::vector<RunSummary>& list);  // [] when empty
void WriteJson(JsonWriter& w, const StepSummary& s);
void WriteJson(JsonWriter& w, const RunDetail& d);

// The summary of a run from its meta.json and its trace tallies.
RunSummary BuildSummary(std::string id, int64_t step_count, int64_t violation_count,
                        const Meta& meta);

}  // namespace marrowtide::inspect
