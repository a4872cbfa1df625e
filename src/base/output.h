// Where a run's human-readable output goes: a sink that takes whole pieces
// of text, and the one that writes them to a file descriptor.
#pragma once

#include <mutex>
#include <string_view>

#include "base/error.h"

namespace marrowtide {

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

}  // namespace marrowtide
