#include "verifier/json_scan.h"

#include <array>
#include <cstring>

namespace marrowtide::verifier::json_scan {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One past the closing quote of the string whose opening quote is at pos.
size_t StringEnd(std::string_view text, size_t pos) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  const char* p = begin + pos + 1;
  while (p < end) {
    const char* q = static_cast<const char*>(std::memchr(p, '"', end - p));
    if (!q) break;
    // Escaped when an odd number of backslashes stands before it.
    const char* b = q;
    while (b > p && b[-1] == '\\') --b;
    if ((q - b) % 2 == 0) return q - begin + 1;
    p = q + 1;
  }
  return text.size();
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

std::vector<Member> Members(std::string_view text, size_t pos) {
  std::vector<Member> out;
  size_t i = SkipSpace(text, pos + 1);
  while (i < text.size() && text[i] == '"') {
    size_t key_end = StringEnd(text, i);
    std::string_view key = text.substr(i + 1, key_end - i - 2);
    size_t value = SkipSpace(text, SkipSpace(text, key_end) + 1);  // past the colon
    size_t value_end = ValueEnd(text, value);
    out.push_back({key, {value, value_end}});
    i = SkipSpace(text, value_end);
    if (i < text.size() && text[i] == ',') i = SkipSpace(text, i + 1);
  }
  return out;
}

std::vector<Range> Elements(std::string_view text, size_t pos) {
  std::vector<Range> out;
  size_t i = SkipSpace(text, pos + 1);
  while (i < text.size() && text[i] != ']') {
    size_t end = ValueEnd(text, i);
    out.push_back({i, end});
    i = SkipSpace(text, end);
    if (i < text.size() && text[i] == ',') i = SkipSpace(text, i + 1);
  }
  return out;
}

}  // namespace marrowtide::verifier::json_scan
