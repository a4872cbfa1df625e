// Reading JSON with simdjson: the type names and error texts the program's
// messages use, the raw text of a value, lenient string decoding, and typed
// readers for the two kinds of reader in the tree:
//  - on-demand readers of one value (agent frames), failing like
//    "cannot unmarshal string into id of type uint64";
//  - JsonFieldReader over a DOM object (run records), failing like
//    "field action.x: expected an integer".
// A missing or null value leaves its target as it is in both.
//
// The on-demand readers expect text that was validated first: the parser
// only checks what it reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "base/error.h"
#include "base/text.h"

namespace marrowtide {

// "array", "object", "number", "string", "bool", "null".
std::string_view JsonTypeName(simdjson::ondemand::json_type type);
std::string_view JsonTypeName(simdjson::dom::element_type type);
// With an article, for prose: "an array", "a number", "a boolean", "null".
std::string_view JsonTypeNoun(simdjson::dom::element_type type);

// A fault of simdjson on text that was validated before (only limits are
// left): "invalid JSON: <simdjson's message, first letter lower case>".
Error JsonError(simdjson::error_code code);

// The text with every integer that fits neither int64 nor uint64 written
// as a decimal (".0" appended), which simdjson's DOM parser then reads as a
// double instead of refusing the whole text. Strings are left as they are.
// For readers whose typed fields are plain integers while other values
// (an app's snapshots) are kept as raw text read from the original.
// REQUIRES: text is valid JSON.
std::string WidenBigIntegers(std::string_view text);

// The JSON text of a value exactly as the document holds it, without the
// white space that follows a scalar. Valid until the document is reused.
Result<std::string_view> RawJsonText(simdjson::ondemand::value value);

// The text of a JSON string token as a lenient reader decodes it: escapes
// resolved, and a lone UTF-16 surrogate escape (a text cut inside an emoji,
// as JSON.stringify writes it) as U+FFFD.
// REQUIRES: token is a valid JSON string, possibly followed by white space.
std::string UnquoteJsonLenient(std::string_view token);

// "cannot unmarshal <type> into <field> of type <want>".
Error JsonUnmarshalError(simdjson::ondemand::value& value, std::string_view field,
                         std::string_view want);
// Typed on-demand readers; errors as JsonUnmarshalError. A string with a
// lone surrogate escape is read leniently (UnquoteJsonLenient).
[[nodiscard]] Status ReadJsonString(simdjson::ondemand::value value, std::string_view field,
                                    std::string& out);
[[nodiscard]] Status ReadJsonInt(simdjson::ondemand::value value, std::string_view field,
                                 int64_t& out);
[[nodiscard]] Status ReadJsonUint(simdjson::ondemand::value value, std::string_view field,
                                  uint64_t& out);

// Calls fn(key, value) -> Status for each member of an on-demand object, in
// document order, until one fails. Parser faults: JsonError. The key is
// valid while the document is.
template <typename Fn>
[[nodiscard]] Status ForEachJsonField(simdjson::ondemand::object obj, Fn&& fn) {
  for (auto field : obj) {
    std::string_view key;
    if (auto e = field.unescaped_key().get(key)) return std::unexpected(JsonError(e));
    simdjson::ondemand::value value;
    if (auto e = field.value().get(value)) return std::unexpected(JsonError(e));
    if (Status st = fn(key, value); !st) return st;
  }
  return Ok();
}

// Reads typed fields out of one DOM object, keeping the first fault
// ("field <path>: expected an integer"); later reads after a fault are
// harmless. The object must outlive the reader.
class JsonFieldReader {
 public:
  // path names the object in messages ("" for the top level, "action").
  JsonFieldReader(simdjson::dom::object obj, std::string path)
      : obj_(obj), path_(std::move(path)) {}

  // The field's element, or nullopt when missing or null.
  std::optional<simdjson::dom::element> Get(std::string_view key) const;

  void Int(std::string_view key, int64_t& out);
  void Float(std::string_view key, double& out);
  void Bool(std::string_view key, bool& out);
  void String(std::string_view key, std::string& out);
  void Time(std::string_view key, ZonedTime& out);
  void OptionalTime(std::string_view key, std::optional<ZonedTime>& out);
  // A null item reads as the empty string.
  void Strings(std::string_view key, std::vector<std::string>& out);
  // A nested object or list, or nullopt when missing or null (or of another
  // type, which is a fault).
  std::optional<simdjson::dom::object> Object(std::string_view key);
  std::optional<simdjson::dom::array> Array(std::string_view key);

  // The path of a field of this object, for the reader of a nested one.
  std::string Path(std::string_view key) const;
  // Records a fault of field key unless one is recorded already.
  void FailWith(std::string_view key, std::string_view why);
  // Takes over the first fault of a nested reader.
  void Adopt(const JsonFieldReader& inner);
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  void Fail(std::string_view key, std::string_view want);

  simdjson::dom::object obj_;
  std::string path_;
  std::string error_;
};

}  // namespace marrowtide
