// A test OutputWriter that keeps everything written to it. Thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "base/output.h"

namespace marrowtide::testing {

class StringWriter : public OutputWriter {
 public:
  Status Write(std::string_view data) override {
    std::lock_guard l(mu_);
    text_ += data;
    return Ok();
  }
  std::string text() {
    std::lock_guard l(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

}  // namespace marrowtide::testing
