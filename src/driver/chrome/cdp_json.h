// Reading the JSON of the browser's events and replies with simdjson, for
// the web driver's files. A missing or mistyped field reads as empty or 0:
// the browser leaves out what does not apply.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace marrowtide::driver::chrome {

// A parsed reply; the parser owns the element's storage.
struct Parsed {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
};

// Error: "decode reply: <simdjson's message>".
Result<std::unique_ptr<Parsed>> Parse(std::string_view json);

// The string at the JSON pointer, or "".
std::string StringAt(simdjson::dom::element e, std::string_view pointer);

// The number at the JSON pointer, truncated to an integer, or 0.
int64_t NumberOrZero(simdjson::dom::element e, std::string_view pointer);

// For optional fields: a missing or mistyped one keeps its default.
inline void IgnoreError(simdjson::error_code) {}

}  // namespace marrowtide::driver::chrome
