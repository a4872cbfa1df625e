// Decoding of meta.json and trace lines (simdjson), and the action labels
// of the step index.
//
// A field the record leaves out or sets to null keeps its zero value; a
// field of the wrong type, or a line that is not one JSON object, fails
// with a message naming the field or the syntax fault. Fields the reader
// does not know are ignored.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "inspect/records.h"

namespace marrowtide::inspect {

// Readable bytes a caller must leave after a line passed with padded=true.
inline constexpr size_t kDecodePadding = 64;

// One StepSummary and the number of violation names on its line.
struct DecodedSummary {
  StepSummary summary;
  int64_t violation_count = 0;
};

// Reusable parser state. Not thread-safe: use one Decoder per thread.
class Decoder {
 public:
  Decoder();
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // The partial step of the index. Errors: "decode step: <cause>". With
  // padded=true the kDecodePadding bytes after line must be readable (the
  // line is not copied).
  Result<DecodedSummary> DecodeStepSummary(std::string_view line, bool padded = false);
  // Only the violations list of a line, for run lists. "decode step: <cause>".
  Result<int64_t> DecodeViolationCount(std::string_view line, bool padded = false);
  // The whole trace line. "decode step: <cause>".
  Result<StepRecord> DecodeStep(std::string_view line);
  // meta.json. "decode meta: <cause>".
  Result<Meta> DecodeMeta(std::string_view text);

 private:
  struct Parsers;
  std::unique_ptr<Parsers> parsers_;
};

// The short text of the step index for an action (empty when there is none).
std::string ActionLabel(const TraceAction& action);

}  // namespace marrowtide::inspect
