/*
 * Builds text keys for screens and action targets from a parsed hierarchy. StateKey folds the
 * visible elements into one string and hashes it; ElementAt picks the element under a point, which
 * TargetKey can then render through ElementKey. Both keys use IdShape, so generated row ids
 * collapse alike in each.
 */
#include "hierarchy/coverage.h"

#include "base/sha256.h"

namespace marrowtide::hierarchy {
namespace {

bool Visible(const Element& e) { return e.bounds.Width() > 0 && e.bounds.Height() > 0; }

bool Contains(const Bounds& b, Point p) {
  return p.x >= b.left && p.x < b.right && p.y >= b.top && p.y < b.bottom;
}

// The id with each run of ASCII digits replaced by one "*".
std::string IdShape(std::string_view id) {
  std::string out;
  out.reserve(id.size());
  bool in_digits = false;
  for (char c : id) {
    bool digit = c >= '0' && c <= '9';
    // Only the first digit of a run writes a star: "a12b3" becomes "a*b*".
    if (!digit) out.push_back(c);
    else if (!in_digits) out.push_back('*');
    in_digits = digit;
  }
  return out;
}

}  // namespace

std::string StateKey(std::string_view screen, const Tree* tree) {
  // Unit and record separators keep one element's fields apart from the
  // next one's, whatever the class and id hold.
  std::string shape;
  if (tree) {
    for (const auto& e : tree->elements()) {
      if (!Visible(*e)) continue;
      shape += e->class_name;
      shape += '\x1f';
      shape += IdShape(e->resource_id);
      // The literal is split because "\x1fc" would be read as one longer hex escape.
      shape += e->clickable ? "\x1f" "c\x1e" : "\x1f\x1e";
    }
  }
  std::string hash = Sha256Hex(shape).substr(0, 16);
  if (screen.empty()) return hash;
  return std::string(screen) + " " + hash;
}

std::string ElementKey(const Element& e) {
  std::string key = e.class_name;
  if (!e.resource_id.empty()) key += "#" + IdShape(e.resource_id);
  return key;
}

const Element* ElementAt(const Tree* tree, Point p) {
  if (!tree) return nullptr;
  const Element* clickable = nullptr;
  const Element* any = nullptr;
  for (const auto& e : tree->elements()) {
    if (!Visible(*e) || !Contains(e->bounds, p)) continue;
    // Parents precede children in tree order, so overwriting lets a child replace its parent.
    any = e.get();
    if (e->clickable) clickable = e.get();
  }
  return clickable ? clickable : any;
}

std::string TargetKey(std::string_view kind, const Element* on, std::string_view key) {
  std::string out(kind);
  if (on) out += " " + ElementKey(*on);
  else if (!key.empty()) out += " " + std::string(key);
  return out;
}

}  // namespace marrowtide::hierarchy
