/*
 * Turns a traced action into one readable line in two stages: Target finds the element the action
 * was aimed at in the step's hierarchy, and ElementLabel names it. ActionLabel picks the wording
 * by kind, and sends taps and typing through TargetText, which falls back to the raw selector and
 * then the point when no element yields a name.
 */
#include "runner/action_label.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "base/text.h"

namespace marrowtide::runner {
namespace {

// Counted in bytes, so a non-ASCII text keeps fewer than 60 characters. The ellipsis comes on top
// of the limit.
constexpr size_t kMaxTextBytes = 60;

std::string Short(std::string_view text) {
  if (text.size() <= kMaxTextBytes) return std::string(text);
  return std::string(text.substr(0, CharBoundaryBefore(text, kMaxTextBytes))) + "\u2026";
}

// An Android id "com.app:id/add" reads as add.
std::string_view ShortId(std::string_view id) {
  if (size_t at = id.find(":id/"); at != std::string_view::npos) return id.substr(at + 4);
  return id;
}

// Half-open on both axes: with left 600 and right 800, x 600 is inside and 800 is not. Adjacent
// boxes therefore never share a point, and an empty box holds none.
bool Contains(const hierarchy::Bounds& b, int64_t x, int64_t y) {
  return x >= b.left && x < b.right && y >= b.top && y < b.bottom;
}

// The innermost element holding the point: the last one in pre-order,
// where children follow their parents. A clickable one wins over a label
// drawn on top of it.
std::shared_ptr<const hierarchy::Element> ElementAt(const hierarchy::Tree& tree, int64_t x, int64_t y) {
  std::shared_ptr<const hierarchy::Element> any, clickable;
  for (const auto& e : tree.elements()) {
    if (!Contains(e->bounds, x, y)) continue;
    any = e;
    if (e->clickable) clickable = e;
  }
  return clickable ? clickable : any;
}

std::shared_ptr<const hierarchy::Element> Target(const trace::Action& a, const hierarchy::Tree* tree) {
  if (tree == nullptr) return nullptr;
  // A full point overrides the selector, as it does in TapTarget. A selector that finds nothing
  // falls through to the points below.
  if (!a.selector.empty() && !(a.x > 0 && a.y > 0)) {
    if (auto e = tree->Find(a.selector)) return e;
  }
  // Preferred to x and y because StampApplied may have set it to where the driver really tapped.
  if (a.tap_point) return ElementAt(*tree, a.tap_point->x, a.tap_point->y);
  if (a.x > 0 && a.y > 0) return ElementAt(*tree, a.x, a.y);
  return nullptr;
}

// The target as the label names it, falling back to the selector, then
// the point.
std::string TargetText(const trace::Action& a, const hierarchy::Tree* tree) {
  if (auto e = Target(a, tree)) {
    if (std::string name = ElementLabel(*e); !name.empty()) return name;
  }
  if (!a.selector.empty()) return Short(a.selector);
  if (a.tap_point) return fmt::format("({}, {})", a.tap_point->x, a.tap_point->y);
  if (a.x != 0 || a.y != 0) return fmt::format("({}, {})", a.x, a.y);
  return "";
}

std::string Join(std::string_view verb, const std::string& rest) {
  return rest.empty() ? std::string(verb) : fmt::format("{} {}", verb, rest);
}

}  // namespace

std::string ElementLabel(const hierarchy::Element& e) {
  std::string_view id = ShortId(e.resource_id);
  // A short text without letters or digits ("×", "+") says less than a
  // description.
  bool wordy = e.text.size() > 4 || std::any_of(e.text.begin(), e.text.end(), [](char c) {
                 // The cast matters: std::isalnum is undefined for negative values, which a plain
                 // char holding a UTF-8 byte can have.
                 return std::isalnum(static_cast<unsigned char>(c));
               });
  std::string name;
  // A symbol still serves as the name when there is no description to replace it.
  if (!e.text.empty() && (wordy || e.description.empty())) {
    name = Quote(Short(e.text));
  } else if (!e.description.empty()) {
    name = Quote(Short(e.description));
  }
  if (!id.empty()) return name.empty() ? "#" + Short(id) : fmt::format("{} (#{})", name, Short(id));
  if (!name.empty()) return name;
  return Short(e.class_name);
}

std::string ActionLabel(const trace::Action& a, const hierarchy::Tree* tree) {
  if (a.kind == "Tap") return Join("tap", TargetText(a, tree));
  if (a.kind == "InputText") {
    std::string target = TargetText(a, tree);
    std::string typed = fmt::format("type {}", Quote(Short(a.text)));
    return target.empty() ? typed : fmt::format("{} into {}", typed, target);
  }
  if (a.kind == "PressKey") return Join("press", a.key);
  if (a.kind == "Swipe") {
    return fmt::format("swipe ({}, {}) to ({}, {})", a.from_x, a.from_y, a.to_x, a.to_y);
  }
  if (a.kind == "Wait") {
    return a.duration_millis > 0 ? fmt::format("wait {}ms", a.duration_millis) : "wait";
  }
  return Short(a.kind);
}

}  // namespace marrowtide::runner
