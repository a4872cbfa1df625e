/*
 * Parses a reply into a heap-held parser and root, then reads single fields by JSON pointer,
 * copying strings out so they outlive the parsed document.
 */
#include "driver/chrome/cdp_json.h"

#include <cmath>

namespace marrowtide::driver::chrome {

Result<std::unique_ptr<Parsed>> Parse(std::string_view json) {
  auto p = std::make_unique<Parsed>();
  if (auto err = p->parser.parse(json).get(p->root)) {
    return Errorf("decode reply: {}", simdjson::error_message(err));
  }
  return p;
}

std::string StringAt(simdjson::dom::element e, std::string_view pointer) {
  std::string_view s;
  if (e.at_pointer(pointer).get_string().get(s)) return {};
  return std::string(s);
}

int64_t NumberOrZero(simdjson::dom::element e, std::string_view pointer) {
  auto v = e.at_pointer(pointer);
  double d;
  // The cast drops the fraction toward zero: 12.9 gives 12 and -12.9 gives -12.
  if (!v.get_double().get(d) && std::isfinite(d)) return static_cast<int64_t>(d);
  int64_t i;
  if (!v.get_int64().get(i)) return i;
  return 0;
}

}  // namespace marrowtide::driver::chrome
