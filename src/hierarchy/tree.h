// The UI hierarchy of one screen: the accessibility tree a driver returns as
// JSON, kept as a flat pre-order list of elements, queried with selectors.
//
//   Result<Tree> tree = Parse(driver_json);
//   std::shared_ptr<const Element> login = tree->Find("id:login");
//
// Selectors have the form kind:value with the kinds id, text, desc and
// descPrefix. The kind is everything before the first colon and must be
// non-empty; the value is the rest (it may be empty or hold colons). A
// malformed selector or an unknown kind matches nothing; it is not an error.
//
// Thread safety: a Tree is immutable once built; any number of threads may
// query it at once. Elements are shared, immutable values: a Find result
// stays valid for as long as the caller holds it, even past the Tree.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace marrowtide {
class JsonWriter;
}

namespace marrowtide::hierarchy {

struct Point {
  int64_t x = 0;
  int64_t y = 0;
  bool operator==(const Point&) const = default;
};

// A rectangle in device screen pixels, as the producer gave it (a right edge
// left of the left edge is kept as it is).
struct Bounds {
  int64_t left = 0;
  int64_t top = 0;
  int64_t right = 0;
  int64_t bottom = 0;

  // Any int64 coordinates parse, so the arithmetic is done in 128 bits: a
  // hostile "[-9223372036854775808,0,9223372036854775807,0]" must not
  // overflow. A difference beyond int64 saturates; a midpoint always fits.
  int64_t Width() const { return Span(left, right); }
  int64_t Height() const { return Span(top, bottom); }
  // ((left + right) / 2, (top + bottom) / 2), truncating toward zero.
  Point Center() const { return {Mid(left, right), Mid(top, bottom)}; }
  bool operator==(const Bounds&) const = default;

 private:
  static int64_t Span(int64_t from, int64_t to) {
    __int128 d = static_cast<__int128>(to) - from;
    if (d > INT64_MAX) return INT64_MAX;
    if (d < INT64_MIN) return INT64_MIN;
    return static_cast<int64_t>(d);
  }
  static int64_t Mid(int64_t a, int64_t b) {
    return static_cast<int64_t>((static_cast<__int128>(a) + b) / 2);
  }
};

// One UI node. Fields in the order of the JSON form.
struct Element {
  std::string resource_id;  // "resource-id", else "identifier"
  std::string text;         // "text"
  std::string description;  // "content-desc", else "accessibilityText"
  std::string class_name;   // "class"
  std::string package;      // "package"
  // "value": what a field holds now (the web driver fills it for inputs,
  // text areas and selects; a password only as asterisks of its length).
  std::string value;
  bool clickable = false;
  bool enabled = false;
  bool checked = false;
  bool focused = false;
  bool selected = false;
  // Filled by the web driver: visible when rendered and at least partly
  // inside the viewport, hidden when not rendered at all (display none here
  // or above, visibility hidden). Neither: rendered but scrolled out of view.
  bool visible = false;
  bool hidden = false;
  Bounds bounds;  // all 0 when "bounds" is absent, empty or malformed
  bool operator==(const Element&) const = default;
};

struct Selector {
  std::string_view kind;
  std::string_view value;
};

// Splits at the first colon; nullopt when there is none or it comes first.
// The views point into `selector`.
std::optional<Selector> ParseSelector(std::string_view selector);

// Whether the element matches (kind, value): id (equal, or ends with
// ":id/" + value), text (equal), desc (equal), descPrefix (begins with).
// Byte-wise and case-sensitive; any other kind matches nothing.
bool Matches(const Element& e, const Selector& s);

class Tree {
 public:
  Tree() = default;
  explicit Tree(std::vector<std::shared_ptr<const Element>> elements)
      : elements_(std::move(elements)) {}

  // Pre-order: a node before its children, siblings in screen order; the
  // root first. Empty for an empty hierarchy text.
  const std::vector<std::shared_ptr<const Element>>& elements() const {
    return elements_;
  }

  // The first matching element in tree order, or nullptr.
  std::shared_ptr<const Element> Find(std::string_view selector) const;
  // Every matching element in tree order (the tree's own elements).
  std::vector<std::shared_ptr<const Element>> FindAll(
      std::string_view selector) const;

 private:
  std::vector<std::shared_ptr<const Element>> elements_;
};

// The deepest nesting of nodes that Parse takes (the root is level 1); real
// screens stay far below it. Deeper documents fail with an error naming it.
inline constexpr size_t kMaxNodeDepth = 10000;

// Parses the hierarchy JSON of one screen: exactly one node object (a JSON
// null reads as an empty object; white space only gives an empty tree).
// Errors read "hierarchy: <decoder's message>".
[[nodiscard]] Result<Tree> Parse(std::string_view json);

// Parses "[L,T,R,B]" (four decimal integers, optional minus signs, nothing
// around). Errors: `bounds "<text>": not in [L,T,R,B] form`, or the integer
// conversion's error for a number out of the signed 64-bit range.
[[nodiscard]] Result<Bounds> ParseBounds(std::string_view text);

// The JSON forms: {"left":..,"top":..,"right":..,"bottom":..}; an element
// with its non-empty strings and true flags, then "bounds"; a tree as
// {"elements":[...]} ("elements":null when there are none).
void WriteJson(JsonWriter& w, const Bounds& b);
void WriteJson(JsonWriter& w, const Element& e);
void WriteJson(JsonWriter& w, const Tree& t);
std::string MarshalJson(const Tree& t);

}  // namespace marrowtide::hierarchy
