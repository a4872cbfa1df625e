// Boundaries of the values inside a JSON text that is already known to be
// valid (the caller has decoded it once): where a value ends, and the
// members of an object or the elements of an array, as offsets into the
// text. Nothing is decoded; keys are given as they are written, without
// their quotes.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace marrowtide::verifier::json_scan {

struct Range {
  size_t begin = 0;  // the value's first character
  size_t end = 0;    // one past its last
};

struct Member {
  std::string_view key;  // as written between the quotes (escapes kept)
  Range value;
  // When the value is an array: its elements, found on the way to its end,
  // so that a caller who wants them does not scan the array again.
  std::vector<Range> elements;
};

// The first offset at or after pos that is not JSON white space.
size_t SkipSpace(std::string_view text, size_t pos);
// One past the end of the value that starts at pos.
size_t ValueEnd(std::string_view text, size_t pos);
// The members of the object that starts at pos ('{'), in text order.
std::vector<Member> Members(std::string_view text, size_t pos);
// The elements of the array that starts at pos ('['), in text order.
std::vector<Range> Elements(std::string_view text, size_t pos);

}  // namespace marrowtide::verifier::json_scan
