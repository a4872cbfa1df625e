// Hands whole pieces of a command's output to a stream; the lock keeps
// lines that several threads print at once from mixing.
#pragma once

#include <mutex>
#include <ostream>

#include "base/output.h"

namespace marrowtide::cli {

class StreamWriter : public OutputWriter {
 public:
  explicit StreamWriter(std::ostream& out) : out_(out) {}
  Status Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    out_.write(data.data(), static_cast<std::streamsize>(data.size()));
    out_.flush();
    if (!out_) return MakeError("write output: stream failed");
    return Ok();
  }

 private:
  std::mutex mu_;
  std::ostream& out_;
};

}  // namespace marrowtide::cli
