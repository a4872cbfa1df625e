// The partial reading of trace lines for the step index and run lists, and
// the action labels of the index. Whole records (meta.json, a trace line)
// are read by trace::Decoder, the one reader of the run-directory format;
// this adds only the cheaper reads over the same definitions.
//
// As there: a field the record leaves out or sets to null keeps its zero
// value; a field of the wrong type, or a line that is not one JSON object,
// fails with a message naming the field or the syntax fault.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "inspect/records.h"
#include "trace/records.h"

namespace marrowtide::inspect {

// Readable bytes a caller must leave after a line passed with padded=true.
using trace::kDecodePadding;

// One StepSummary and the violation names on its line.
struct DecodedSummary {
  StepSummary summary;
  int64_t violation_count = 0;
  std::vector<std::string> violations;
};

// Which properties were violated for the first time, line after line.
class FirstViolations {
 public:
  // The names of this line not seen on an earlier one, sorted.
  std::vector<std::string> Note(const std::vector<std::string>& names);
  // Every name seen, in the order of its first line (by name within a line).
  const std::vector<std::string>& names() const { return order_; }

 private:
  std::set<std::string, std::less<>> seen_;
  std::vector<std::string> order_;
};

// Reusable parser state. Not thread-safe: use one Decoder per thread.
class Decoder {
 public:
  // The partial step of the index. Errors: "decode step: <cause>". With
  // padded=true the kDecodePadding bytes after line must be readable (the
  // line is not copied).
  Result<DecodedSummary> DecodeStepSummary(std::string_view line, bool padded = false);
  // Only the violations list of a line, for run lists. "decode step: <cause>".
  Result<std::vector<std::string>> DecodeViolations(std::string_view line, bool padded = false);
  // The whole trace line. "decode step: <cause>".
  Result<trace::Step> DecodeStep(std::string_view line) { return records_.DecodeStep(line); }
  // meta.json. "decode meta: <cause>".
  Result<trace::Meta> DecodeMeta(std::string_view text) { return records_.DecodeMeta(text); }

 private:
  trace::Decoder records_;
};

// The short text of the step index for an action (empty when there is none).
std::string ActionLabel(const trace::Action& action);

}  // namespace marrowtide::inspect
