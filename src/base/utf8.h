// UTF-8 decoding with the strict rules the program's text forms share:
// overlong forms, surrogates and code points above U+10FFFF are invalid, and
// an invalid sequence is consumed one byte at a time. Internal to src/base.
#pragma once

#include <cstddef>
#include <string_view>

namespace marrowtide::utf8 {

struct Rune {
  char32_t value;  // the code point; meaningless when !valid
  size_t size;     // bytes consumed: 1..4, and 1 for an invalid sequence
  bool valid;
};

// Decodes the rune at the start of s. REQUIRES: !s.empty().
inline Rune Decode(std::string_view s) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1, true};
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return {0xFFFD, 1, false};
  }
  if (s.size() < n) return {0xFFFD, 1, false};
  for (size_t i = 1; i < n; ++i) {
    const unsigned char b = byte(i);
    const unsigned char min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return {0xFFFD, 1, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, n, true};
}

}  // namespace marrowtide::utf8
