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
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/logger.h"

namespace marrowtide::testrun {

// A sink for whole pieces of output. Write must deliver data as one
// contiguous piece even when called from several threads at once.
class OutputWriter {
 public:
  virtual ~OutputWriter() = default;
  [[nodiscard]] virtual Status Write(std::string_view data) = 0;
};

// Writes to a file descriptor it does not own (stdout for a run). The
// mutex keeps one caller's bytes together when write(2) returns short.
class FdWriter : public OutputWriter {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  Status Write(std::string_view data) override;

 private:
  std::mutex mu_;
  int fd_;
};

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

}  // namespace marrowtide::testrun
