// Progress output of a test run: turns the loop's structured log records
// into short human-readable lines, one per record, such as
//
//   step index=3 screen="Home" nodes=41
//   warn: hierarchy fetch failed step=4 err=hierarchy: connection refused
//
// No timestamps, no colours, no JSON. Records below the handler's level are
// dropped; warnings and errors carry their lower-case level name first.
//
// Thread safety: ProgressHandler keeps no state between records and may be
// called from several threads at once. Each line goes to its OutputWriter in
// one Write call; the writer keeps whole writes from interleaving.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "base/logger.h"
#include "base/output.h"

namespace marrowtide {

// "DEBUG", "INFO", "WARN", "ERROR"; other levels are named by the nearest
// lower one plus the signed difference ("WARN+2", "DEBUG-2").
std::string LevelName(int level);

// The text of one attribute value: strings quoted with backslash escapes,
// integers in decimal, booleans as true/false, floats in their shortest
// form, durations in duration notation, errors as their message unquoted.
std::string FormatAttrValue(const AttrValue& value);

class ProgressHandler : public LogHandler {
 public:
  // REQUIRES: writer is not null. The handler shares ownership of it.
  ProgressHandler(std::shared_ptr<OutputWriter> writer, int level)
      : writer_(std::move(writer)), level_(level) {}

  bool Enabled(int level) const override { return level >= level_; }
  // Writes the record's line; returns the write's error.
  Status Handle(const LogRecord& record) override;

  // The line Handle writes, newline included.
  static std::string FormatLine(const LogRecord& record);

 private:
  std::shared_ptr<OutputWriter> writer_;
  int level_;
};

// The run's logger: a ProgressHandler at the info level on writer.
Logger NewProgressLogger(std::shared_ptr<OutputWriter> writer);

}  // namespace marrowtide
