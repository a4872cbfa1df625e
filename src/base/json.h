// The JSON byte form of the program's records and messages: keys in the
// order written, strings escaped with <, >, & as \u003c \u003e \u0026 and
// U+2028/U+2029 as \u2028/\u2029, invalid UTF-8 as \ufffd, floats in their
// shortest round-trip form (exponent form below 1e-6 and from 1e21: 1e-7,
// 1e+21), raw values compacted and escaped the same way.
//
//   JsonWriter w;
//   w.BeginObject();
//   w.Key("step").Int(3);
//   if (!screen.empty()) w.Key("screen").String(screen);   // omit-empty
//   w.Key("snapshot").Raw(raw_bytes);
//   w.EndObject();
//   std::string line = w.Take();
//
// The writer inserts commas and colons itself; it does not check that calls
// nest properly beyond what is needed for separators.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace marrowtide {

class JsonWriter {
 public:
  JsonWriter() = default;

  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  JsonWriter& Key(std::string_view key);
  JsonWriter& String(std::string_view s);
  JsonWriter& Int(int64_t v);
  JsonWriter& Uint(uint64_t v);
  JsonWriter& Float(double v);  // NaN and infinities are written as null
  JsonWriter& Bool(bool v);
  JsonWriter& Null();
  // A JSON text inserted as a value: compacted (insignificant whitespace
  // dropped) and escaped like String. Invalid JSON is inserted as null.
  JsonWriter& Raw(std::string_view json);

  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void Separate();
  std::string out_;
  std::vector<bool> first_;  // per open container: nothing written yet
  bool after_key_ = false;
};

// Appends s as a quoted, escaped JSON string.
void AppendJsonString(std::string& out, std::string_view s);
// Shortest form of a float as JSON writes it (1e+21, 1e-7, 0.000001, 100).
std::string FormatJsonFloat(double v);
// Compacts a JSON text (and escapes <, >, & and U+2028/9 inside strings).
Result<std::string> CompactJson(std::string_view json);
// Re-indents a compact JSON text: each element on its own line, nested
// levels indented by `indent` after `prefix`. Empty objects and arrays stay {} and [].
std::string IndentJson(std::string_view compact, std::string_view prefix,
                       std::string_view indent);

}  // namespace marrowtide
