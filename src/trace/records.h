// The records of a run directory: Meta (meta.json) and Step (one line of
// trace.jsonl) with their parts. This header and records.cc are the one
// definition of their JSON byte form; the inspection side reads the same
// files back (DecodeMeta, DecodeStep).
//
// JSON form: keys in field order; a field marked "omit-empty" is left out
// when it is the empty string, zero, absent, an empty list or an empty map.
// Map keys are written in ascending byte order, raw JSON values compacted,
// strings escaped with <, >, & as \u003c, \u003e, \u0026 (base/json.h).
// Meta times are written in UTC, Step timestamps in the host's local zone,
// both RFC 3339 with up to nine fraction digits, trailing zeros trimmed.
//
// Records are plain values: copy them freely; nothing here is shared.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/text.h"

namespace marrowtide::trace {

// Name to raw JSON text (snapshots, residuals).
using RawMap = std::map<std::string, std::string>;

// meta.json. Every field is always written except EndedAt, which is absent
// while the run is going on.
struct Meta {
  int64_t Seed = 0;                 // seed
  std::string SpecPath;             // spec_path
  std::string BundleSHA256;         // bundle_sha256
  std::string Platform;             // platform
  std::string BundleID;             // bundle_id
  WallTime StartedAt;               // started_at
  std::optional<WallTime> EndedAt;  // ended_at
  std::string MarrowtideVersion;    // marrowtide_version

  bool operator==(const Meta&) const = default;
};

// The rectangle a selector resolved to; every field always written.
struct BoundsRecord {
  int64_t X = 0;       // x
  int64_t Y = 0;       // y
  int64_t Width = 0;   // width
  int64_t Height = 0;  // height
  bool operator==(const BoundsRecord&) const = default;
};

// The point tapped; both fields always written.
struct PointRecord {
  int64_t X = 0;  // x
  int64_t Y = 0;  // y
  bool operator==(const PointRecord&) const = default;
};

// The trace form of an action. Kind always written, the rest omit-empty.
struct Action {
  std::string Kind;  // kind: "Tap", "InputText", "Swipe", "PressKey", "Wait"
  int64_t X = 0;               // x
  int64_t Y = 0;               // y
  int64_t FromX = 0;           // from_x
  int64_t FromY = 0;           // from_y
  int64_t ToX = 0;             // to_x
  int64_t ToY = 0;             // to_y
  std::string Key;             // key
  std::string Text;            // text
  int64_t DurationMillis = 0;  // duration_millis
  std::string Selector;        // selector
  std::optional<BoundsRecord> ResolvedBounds;  // resolved_bounds
  std::optional<PointRecord> TapPoint;         // tap_point
  bool operator==(const Action&) const = default;
};

// An exception the app reported. Class always written, the rest omit-empty.
struct Exception {
  std::string Class;       // class
  std::string Message;     // message
  std::string StackTrace;  // stack_trace
  int64_t UnixMillis = 0;  // unix_millis
  bool operator==(const Exception&) const = default;
};

// App resource use. CPUPercent always written and must be finite.
struct Metrics {
  double CPUPercent = 0;         // cpu_percent
  int64_t HeapBytes = 0;         // heap_bytes, omit-empty
  int64_t TotalMemoryBytes = 0;  // total_memory_bytes, omit-empty
  bool operator==(const Metrics&) const = default;
};

// One line of trace.jsonl. Index and Timestamp always written, the rest
// omit-empty.
struct Step {
  int64_t Index = 0;                     // step (from 1)
  WallTime Timestamp;                    // timestamp
  std::string Screen;                    // screen
  RawMap Snapshots;                      // snapshots, as the app sent them
  std::optional<trace::Action> Action;   // action
  std::vector<Exception> Exceptions;     // exceptions
  std::vector<std::string> Violations;   // violations
  // hierarchy: the step's Tree in the hierarchy module's JSON form, kept
  // here as JSON text so the trace does not depend on that module.
  std::optional<std::string> Hierarchy;
  RawMap Residuals;                      // residuals, per property
  std::optional<trace::Metrics> Metrics;  // metrics
  bool operator==(const Step&) const = default;
};

// Compact JSON of a record. Fails when a raw value is not valid JSON or
// cpu_percent is not finite ("json: unsupported value: NaN").
[[nodiscard]] marrowtide::Result<std::string> EncodeMeta(const Meta& meta);
[[nodiscard]] marrowtide::Result<std::string> EncodeStep(const Step& step);
// meta.json's form: EncodeMeta indented by two spaces, no final newline.
[[nodiscard]] marrowtide::Result<std::string> EncodeMetaIndented(const Meta& meta);

// Readers of the same forms. Unknown keys are ignored; raw values come back
// as the (compact) JSON text found in the file.
[[nodiscard]] marrowtide::Result<Meta> DecodeMeta(std::string_view json);
[[nodiscard]] marrowtide::Result<Step> DecodeStep(std::string_view json);

}  // namespace marrowtide::trace
