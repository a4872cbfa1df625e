// Action: one concrete user action chosen by the spec engine, handed by value
// to the exploration loop. Fields a kind does not use stay empty or 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"

namespace marrowtide::hierarchy {
class Tree;
}

namespace marrowtide::verifier {

// The five kinds, exactly as they appear in specs and traces.
inline constexpr std::string_view kTap = "Tap";
inline constexpr std::string_view kInputText = "InputText";
inline constexpr std::string_view kSwipe = "Swipe";
inline constexpr std::string_view kPressKey = "PressKey";
inline constexpr std::string_view kWait = "Wait";

// What performing a Tap or InputText reached, as the loop learns it from
// the driver: the point tapped and the element there (the web driver tells
// which element that is; other drivers leave it empty).
struct Hit {
  int64_t x = 0;
  int64_t y = 0;
  std::string id;
  std::string text;
  std::string desc;
  std::string class_name;
  bool scrolled = false;  // the target was scrolled into view first
  bool operator==(const Hit&) const = default;
};

struct Action {
  std::string kind;  // one of the five kinds above; empty only in a zero Action
  std::string on;    // Tap, InputText: target selector; empty when none
  std::string text;  // InputText
  // InputText: the text replaces the field's content instead of going
  // after it.
  bool replace = false;
  int64_t x = 0;     // Tap, InputText: point to touch; 0 when not given
  int64_t y = 0;
  int64_t from_x = 0;  // Swipe
  int64_t from_y = 0;
  int64_t to_x = 0;
  int64_t to_y = 0;
  int64_t duration_millis = 0;  // Swipe, Wait; 0 when not given
  std::string key;              // PressKey: passed to the driver unchanged
  // Tap, InputText: the target's index (pre-order, from 0) in the tree of
  // the step it was chosen at, for targets that are elements of it (taps,
  // and elements the spec found); -1 when none.
  int64_t element = -1;
  // Set by the loop once the action was performed, for the next step's
  // lastAction; the spec engine never sets it.
  std::optional<Hit> hit;

  bool operator==(const Action&) const = default;
};

// The action's abstract target (hierarchy::TargetKey) on the tree it was
// chosen on: the element at its point when both coordinates are above 0
// (a swipe's start), else the element its selector finds; for PressKey the
// key. A null tree finds no element.
std::string TargetKeyOf(const Action& action, const hierarchy::Tree* tree);

// "verifier: no action available" with ErrorCode::kNoAction: nothing to do
// this step (not a failure). Recognise it with Is(err, ErrorCode::kNoAction).
Error NoActionError();

}  // namespace marrowtide::verifier
