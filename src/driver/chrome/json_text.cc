// Hand-written: no JSON library offers this repair, and it is a single
// pass over the escapes.
#include "driver/chrome/json_text.h"

#include <string_view>

namespace marrowtide::driver::chrome {
namespace {

int HexValue(std::string_view s) {
  int v = 0;
  for (char c : s) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

}  // namespace

void ReplaceLoneSurrogates(std::string& json) {
  if (json.find("\\u") == std::string::npos) return;
  auto surrogate_at = [&](size_t i) {  // the escape's value when json[i..] is \uXXXX
    if (i + 6 > json.size() || json[i] != '\\' || json[i + 1] != 'u') return -1;
    return HexValue(std::string_view(json).substr(i + 2, 4));
  };
  for (size_t i = 0; i + 1 < json.size(); ++i) {
    if (json[i] != '\\') continue;
    if (json[i + 1] != 'u') {
      ++i;  // another escape, \\ included
      continue;
    }
    int v = surrogate_at(i);
    if (v >= 0xD800 && v <= 0xDBFF) {
      int low = surrogate_at(i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 11;  // a proper pair
        continue;
      }
    }
    if (v >= 0xD800 && v <= 0xDFFF) json.replace(i + 2, 4, "fffd");
    i += 5;
  }
}

}  // namespace marrowtide::driver::chrome
