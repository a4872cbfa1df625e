#include "verifier/json_scan.h"

#include <algorithm>
#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace marrowtide::verifier::json_scan {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One past the closing quote of the string whose opening quote is at pos.
// Most of a snapshot's bytes are inside strings: where the machine has
// SSE2 they are passed sixteen at a time up to the next quote or backslash.
size_t StringEnd(std::string_view text, size_t pos) {
  const size_t n = text.size();
  size_t i = pos + 1;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (i + 16 <= n) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const int stops = _mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
    if (stops == 0) {
      i += 16;
      continue;
    }
    i += static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(stops)));
    if (text[i] == '"') return i + 1;
    i += 2;  // the backslash and the character it escapes, a quote included
  }
#endif
  for (; i < n; ++i) {
    if (text[i] == '\\') {
      ++i;  // the escaped character, a quote included
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return n;
}

// Characters that change the bracket depth or start a string.
constexpr std::array<bool, 256> kStops = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("\"{}[]")) t[c] = true;
  return t;
}();

// One past the bracket that closes the object or array opened at pos.
size_t ContainerEnd(std::string_view text, size_t pos) {
  int depth = 0;
  const size_t n = text.size();
  for (size_t i = pos; i < n; ++i) {
    const char c = text[i];
    if (!kStops[static_cast<unsigned char>(c)]) continue;
    if (c == '"') {
      i = StringEnd(text, i) - 1;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (--depth == 0) {
      return i + 1;
    }
  }
  return n;
}

}  // namespace

size_t SkipSpace(std::string_view text, size_t pos) {
  while (pos < text.size() && IsSpace(text[pos])) ++pos;
  return pos;
}

size_t ValueEnd(std::string_view text, size_t pos) {
  if (pos >= text.size()) return pos;
  char c = text[pos];
  if (c == '"') return StringEnd(text, pos);
  if (c == '{' || c == '[') return ContainerEnd(text, pos);
  // A number or a literal runs to the next delimiter.
  while (pos < text.size() && !IsSpace(text[pos]) && text[pos] != ',' && text[pos] != '}' &&
         text[pos] != ']') {
    ++pos;
  }
  return pos;
}

namespace {

// Appends the elements of the array that starts at pos ('[') to out;
// returns one past its closing bracket.
size_t ScanElements(std::string_view text, size_t pos, std::vector<Range>& out) {
  size_t i = SkipSpace(text, pos + 1);
  while (i < text.size() && text[i] != ']') {
    size_t end = ValueEnd(text, i);
    out.push_back({i, end});
    i = SkipSpace(text, end);
    if (i < text.size() && text[i] == ',') i = SkipSpace(text, i + 1);
  }
  return std::min(i + 1, text.size());
}

}  // namespace

std::vector<Member> Members(std::string_view text, size_t pos) {
  std::vector<Member> out;
  size_t i = SkipSpace(text, pos + 1);
  while (i < text.size() && text[i] == '"') {
    size_t key_end = StringEnd(text, i);
    Member m{.key = text.substr(i + 1, key_end - i - 2)};
    m.value.begin = SkipSpace(text, SkipSpace(text, key_end) + 1);  // past the colon
    if (m.value.begin < text.size() && text[m.value.begin] == '[') {
      m.value.end = ScanElements(text, m.value.begin, m.elements);
    } else {
      m.value.end = ValueEnd(text, m.value.begin);
    }
    i = SkipSpace(text, m.value.end);
    out.push_back(std::move(m));
    if (i < text.size() && text[i] == ',') i = SkipSpace(text, i + 1);
  }
  return out;
}

std::vector<Range> Elements(std::string_view text, size_t pos) {
  std::vector<Range> out;
  ScanElements(text, pos, out);
  return out;
}

}  // namespace marrowtide::verifier::json_scan
