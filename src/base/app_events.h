// What the app under test reports besides its state: uncaught exceptions,
// device log lines and resource use. Declared here, below every package
// that passes them along (the agent protocol, the driver, the verifier, the
// trace and its inspection), so that one value travels from the app to the
// trace without conversions. Plain values: copy them freely.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"

namespace marrowtide {

// An uncaught exception the app reported. In the agent protocol and the
// trace: class (always), message, stack_trace, unix_millis (each only when
// non-empty / non-zero). unix_millis <= 0 is not shown.
struct Exception {
  std::string class_name;   // class
  std::string message;      // message
  std::string stack_trace;  // stack_trace
  int64_t unix_millis = 0;  // unix_millis: milliseconds since the Unix epoch

  bool operator==(const Exception&) const = default;
};

// Appends the JSON form above.
void WriteJson(JsonWriter& w, const Exception& e);

// A device log line, as the driver reported it. level is one of V, D, I, W,
// E, F (rising).
struct LogEntry {
  int64_t unix_millis = 0;
  std::string level;
  std::string tag;
  std::string message;

  bool operator==(const LogEntry&) const = default;
};

// App resource use. All three zero means no measurement. In the trace:
// cpu_percent (always, finite), heap_bytes and total_memory_bytes (each only
// when non-zero).
struct Metrics {
  double cpu_percent = 0;
  int64_t heap_bytes = 0;
  int64_t total_memory_bytes = 0;

  bool empty() const { return cpu_percent == 0 && heap_bytes == 0 && total_memory_bytes == 0; }
  bool operator==(const Metrics&) const = default;
};

}  // namespace marrowtide
