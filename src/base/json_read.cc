/*
 * Reads simdjson values into typed C++ targets and words the faults, along two independent paths.
 * On-demand values go through free functions that return a Status at once, naming the field and
 * the JSON type found. DOM objects go through JsonFieldReader, whose methods return no status: the
 * first fault stays in error_, so a caller can read a whole record and check ok() once at the end.
 * Nested objects get a reader of their own, whose fault is handed back through Adopt.
 * WidenBigIntegers works on plain text and belongs before a DOM parse.
 */
#include "base/json_read.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <fmt/format.h>

namespace marrowtide {

namespace od = simdjson::ondemand;
namespace dom = simdjson::dom;

std::string_view JsonTypeName(od::json_type type) {
  switch (type) {
    case od::json_type::array: return "array";
    case od::json_type::object: return "object";
    case od::json_type::number: return "number";
    case od::json_type::string: return "string";
    case od::json_type::boolean: return "bool";
    case od::json_type::null: return "null";
  }
  // Reached only for a value that matches no case above.
  return "value";
}

std::string_view JsonTypeName(dom::element_type type) {
  switch (type) {
    case dom::element_type::ARRAY: return "array";
    case dom::element_type::OBJECT: return "object";
    case dom::element_type::BOOL: return "bool";
    case dom::element_type::STRING: return "string";
    case dom::element_type::NULL_VALUE: return "null";
    // The DOM gives numbers three types: 1 is INT64, 18446744073709551615 is UINT64 and 1.5 is
    // DOUBLE. Messages call them all "number".
    case dom::element_type::INT64:
    case dom::element_type::UINT64:
    case dom::element_type::DOUBLE: return "number";
  }
  return "value";
}

std::string_view JsonTypeNoun(dom::element_type type) {
  switch (type) {
    case dom::element_type::ARRAY: return "an array";
    case dom::element_type::OBJECT: return "an object";
    case dom::element_type::INT64:
    case dom::element_type::UINT64:
    case dom::element_type::DOUBLE: return "a number";
    case dom::element_type::STRING: return "a string";
    case dom::element_type::BOOL: return "a boolean";
    case dom::element_type::NULL_VALUE: return "null";
  }
  return "a value";
}

Error JsonError(simdjson::error_code code) {
  return Error("invalid JSON: " + LowerFirst(simdjson::error_message(code)));
}

namespace {

// Whether the integer token (an optional '-' and digits) is beyond what
// the DOM parser takes: int64 for negative values, uint64 otherwise.
bool BeyondDomIntegers(std::string_view token) {
  // The conversion itself is the range test, and its value is thrown away: from_chars reports an
  // error when the digits don't fit. So -9223372036854775808 passes and -9223372036854775809 is
  // beyond.
  const char* end = token.data() + token.size();
  if (token.starts_with('-')) {
    int64_t v = 0;
    return std::from_chars(token.data(), end, v).ec != std::errc();
  }
  uint64_t v = 0;
  return std::from_chars(token.data(), end, v).ec != std::errc();
}

}  // namespace

std::string WidenBigIntegers(std::string_view text) {
  std::string out;
  // Each widened integer adds two bytes, so the spare 16 cover eight of them before the string has
  // to grow.
  out.reserve(text.size() + 16);
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {  // copy the string through its closing quote
      // A backslash steps over two bytes, so an escaped quote doesn't end the string and digits
      // inside it are never taken for a number.
      size_t j = i + 1;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      // Moves past the closing quote. The clamp matters when the text ends first, as j may then
      // already be past the end.
      j = std::min(j + 1, text.size());
      out.append(text.substr(i, j - i));
      i = j;
      continue;
    }
    // Outside strings, valid JSON has a digit or minus only within a number, and the token is
    // consumed whole, so this branch always starts at its first character.
    if (c == '-' || (c >= '0' && c <= '9')) {
      // The whole number token: sign, digits, then any fraction or exponent.
      size_t j = i + 1;
      while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
      // Remembers where the plain digits end. If the next loop moves j further, the token has a
      // fraction or exponent and is a double already.
      size_t integer_end = j;
      while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) ||
                                 text[j] == '.' || text[j] == 'e' || text[j] == 'E' ||
                                 text[j] == '+' || text[j] == '-')) {
        ++j;
      }
      std::string_view token = text.substr(i, j - i);
      out.append(token);
      // 18446744073709551616 becomes 18446744073709551616.0, while 18446744073709551615 still fits
      // uint64 and stays. In 123e3 j has passed integer_end, so nothing is appended.
      if (j == integer_end && BeyondDomIntegers(token)) out.append(".0");
      i = j;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

Result<std::string_view> RawJsonText(od::value value) {
  od::json_type type{};
  if (auto e = value.type().get(type)) return std::unexpected(JsonError(e));
  std::string_view raw;
  simdjson::error_code e = simdjson::SUCCESS;
  // Containers need raw_json(), which walks to the matching close; a raw token would cover just
  // the opening bracket. The walk consumes the value, so it can't be read again afterwards.
  if (type == od::json_type::object) {
    od::object o;
    e = value.get_object().get(o);
    if (!e) e = o.raw_json().get(raw);
  } else if (type == od::json_type::array) {
    od::array a;
    e = value.get_array().get(a);
    if (!e) e = a.raw_json().get(raw);
  } else {
    // A scalar's token runs up to the next structural character.
    raw = value.raw_json_token();
  }
  if (e) return std::unexpected(JsonError(e));
  // Shortens the view without copying: "1.50 \n" becomes "1.50". White space inside a container is
  // kept.
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\n' ||
                          raw.back() == '\r')) {
    raw.remove_suffix(1);
  }
  return raw;
}

std::string UnquoteJsonLenient(std::string_view token) {
  std::string json(token);
  // Repairs the copy in place first, because the strict parser below would refuse a lone
  // surrogate.
  ReplaceLoneSurrogates(json);
  // Once repaired the token is one plain JSON string.
  thread_local dom::parser parser;
  std::string_view s;
  // If the repaired token still doesn't parse, it is returned as it stands, quotes included.
  if (parser.parse(json).get_string().get(s) != simdjson::SUCCESS) return json;
  // s points into the parser's own buffer, which the next call on this thread reuses, so the text
  // must be copied out.
  return std::string(s);
}

Error JsonUnmarshalError(od::value& value, std::string_view field, std::string_view want) {
  od::json_type t{};
  // Asks for the type after the typed read has failed, to tell what was there instead. Reading
  // true as an int64 into step gives "cannot unmarshal bool into step of type int64".
  if (value.type().get(t) != simdjson::SUCCESS) {
    return Error(fmt::format("invalid value for {}", field));
  }
  return Error(fmt::format("cannot unmarshal {} into {} of type {}", JsonTypeName(t), field, want));
}

Status ReadJsonString(od::value value, std::string_view field, std::string& out) {
  if (value.is_null()) return Ok();
  std::string_view s;
  if (value.get_string().get(s) != simdjson::SUCCESS) {
    // simdjson refuses a lone surrogate escape; the text was validated, so
    // a string token here is one of those and is decoded leniently.
    od::json_type t{};
    if (value.type().get(t) == simdjson::SUCCESS && t == od::json_type::string) {
      out = UnquoteJsonLenient(value.raw_json_token());
      return Ok();
    }
    return std::unexpected(JsonUnmarshalError(value, field, "string"));
  }
  out.assign(s);
  return Ok();
}

Status ReadJsonInt(od::value value, std::string_view field, int64_t& out) {
  if (value.is_null()) return Ok();
  // get() writes out only on success. A fraction such as 1.5 is refused too, and the message then
  // names the type found as "number".
  if (value.get_int64().get(out) != simdjson::SUCCESS) {
    return std::unexpected(JsonUnmarshalError(value, field, "int64"));
  }
  return Ok();
}

Status ReadJsonUint(od::value value, std::string_view field, uint64_t& out) {
  if (value.is_null()) return Ok();
  if (value.get_uint64().get(out) != simdjson::SUCCESS) {
    return std::unexpected(JsonUnmarshalError(value, field, "uint64"));
  }
  return Ok();
}

// --- JsonFieldReader ---------------------------------------------------------

std::optional<dom::element> JsonFieldReader::Get(std::string_view key) const {
  dom::element e;
  // The lookup scans members in order, so the first of duplicate keys wins. Folding null into
  // nullopt here is what makes every typed read skip it.
  if (obj_[key].get(e) != simdjson::SUCCESS || e.is_null()) return std::nullopt;
  return e;
}

void JsonFieldReader::Int(std::string_view key, int64_t& out) {
  if (auto e = Get(key)) {
    // Doubles are refused even when whole: 3.0 fails, and so does an integer that WidenBigIntegers
    // gave a ".0".
    if (e->get_int64().get(out) != simdjson::SUCCESS) Fail(key, "an integer");
  }
}

void JsonFieldReader::Float(std::string_view key, double& out) {
  if (auto e = Get(key)) {
    // Integers are accepted and converted, so 2 reads as 2.0.
    if (!e->is_number() || e->get_double().get(out) != simdjson::SUCCESS) Fail(key, "a number");
  }
}

void JsonFieldReader::Bool(std::string_view key, bool& out) {
  if (auto e = Get(key)) {
    if (e->get_bool().get(out) != simdjson::SUCCESS) Fail(key, "a boolean");
  }
}

void JsonFieldReader::String(std::string_view key, std::string& out) {
  if (auto e = Get(key)) {
    std::string_view s;
    if (e->get_string().get(s) != simdjson::SUCCESS) return Fail(key, "a string");
    out.assign(s);
  }
}

void JsonFieldReader::Time(std::string_view key, ZonedTime& out) {
  if (auto e = Get(key)) {
    std::string_view s;
    if (e->get_string().get(s) != simdjson::SUCCESS) return Fail(key, "a time string");
    auto t = ParseZonedTime(s);
    // A string that isn't a time keeps the parser's own message instead of an "expected ..." text.
    if (!t) return FailWith(key, t.error().message());
    out = *t;
  }
}

void JsonFieldReader::OptionalTime(std::string_view key, std::optional<ZonedTime>& out) {
  if (Get(key)) {
    // Reads into a temporary so that out isn't engaged by a failed parse. ok() covers the whole
    // reader, so a fault in an earlier field also leaves out unchanged.
    ZonedTime t;
    Time(key, t);
    if (ok()) out = t;
  }
}

void JsonFieldReader::Strings(std::string_view key, std::vector<std::string>& out) {
  auto e = Get(key);
  if (!e) return;
  dom::array arr;
  if (e->get_array().get(arr) != simdjson::SUCCESS) return Fail(key, "a list of strings");
  // Items are appended to whatever out already holds, and those read before a bad item stay in it.
  for (dom::element item : arr) {
    std::string_view s;
    if (item.is_null()) {
      out.emplace_back();
    } else if (item.get_string().get(s) != simdjson::SUCCESS) {
      return Fail(key, "a list of strings");
    } else {
      out.emplace_back(s);
    }
  }
}

std::optional<dom::object> JsonFieldReader::Object(std::string_view key) {
  auto e = Get(key);
  if (!e) return std::nullopt;
  dom::object o;
  if (e->get_object().get(o) != simdjson::SUCCESS) {
    // Absent and wrongly typed both return nullopt; only the recorded fault tells them apart.
    Fail(key, "an object");
    return std::nullopt;
  }
  return o;
}

std::optional<dom::array> JsonFieldReader::Array(std::string_view key) {
  auto e = Get(key);
  if (!e) return std::nullopt;
  dom::array a;
  if (e->get_array().get(a) != simdjson::SUCCESS) {
    Fail(key, "a list");
    return std::nullopt;
  }
  return a;
}

std::string JsonFieldReader::Path(std::string_view key) const {
  // With path "action", key "x" gives "action.x"; at the top level it is just "x".
  return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

void JsonFieldReader::FailWith(std::string_view key, std::string_view why) {
  if (error_.empty()) error_ = fmt::format("field {}: {}", Path(key), why);
}

void JsonFieldReader::Adopt(const JsonFieldReader& inner) {
  // The inner message is copied without a prefix, since a nested reader built with Path() already
  // names the full path. An inner reader without a fault changes nothing.
  if (error_.empty()) error_ = inner.error_;
}

void JsonFieldReader::Fail(std::string_view key, std::string_view want) {
  FailWith(key, fmt::format("expected {}", want));
}

}  // namespace marrowtide
