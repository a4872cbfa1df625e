#include "runner/apply_action.h"

#include <algorithm>
#include <climits>

#include "base/text.h"

namespace marrowtide::runner {
namespace {

// Driver coordinates are ints; spec values are 64-bit and unchecked, so
// saturate rather than wrap an absurd value into a different point.
int ToInt(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

std::shared_ptr<const hierarchy::Element> FindTarget(const verifier::Action& action,
                                                     const hierarchy::Tree* tree) {
  if (tree == nullptr || action.on.empty()) return nullptr;
  return tree->Find(action.on);
}

bool OnScreen(hierarchy::Point p) { return p.x > 0 && p.y > 0; }

// Spec durations are unchecked 64-bit milliseconds; beyond about 292 years
// their nanoseconds overflow, and a wait({durationMillis: Infinity}) would
// wrap into one that returns at once. A century is as long as any clock
// here can wait.
Duration Millis(int64_t millis) {
  constexpr int64_t kCenturyMillis = int64_t{100} * 365 * 24 * 3600 * 1000;
  return std::chrono::milliseconds(std::min(millis, kCenturyMillis));
}

// Taps the action's target: its point, else its selector, else nothing.
Status TapTarget(const Context& ctx, driver::DeviceDriver& driver, const hierarchy::Tree* tree,
                 const verifier::Action& action) {
  if (auto point = ResolveCoordinates(action, tree)) {
    return driver.Tap(ctx, ToInt(point->x), ToInt(point->y));
  }
  if (!action.on.empty()) return driver.TapSelector(ctx, action.on);
  return Ok();
}

Status Wait(const Context& ctx, int64_t millis) {
  if (millis <= 0) return Ok();
  return SleepFor(ctx, Millis(millis));
}

}  // namespace

std::optional<hierarchy::Point> ResolveCoordinates(const verifier::Action& action,
                                                   const hierarchy::Tree* tree) {
  if (action.x > 0 && action.y > 0) return hierarchy::Point{action.x, action.y};
  if (auto element = FindTarget(action, tree)) {
    hierarchy::Point center = element->bounds.Center();
    if (OnScreen(center)) return center;
  }
  return std::nullopt;
}

Status ApplyAction(const Context& ctx, driver::DeviceDriver& driver, const hierarchy::Tree* tree,
                   const verifier::Action& action) {
  const std::string& kind = action.kind;
  if (kind == verifier::kTap) return TapTarget(ctx, driver, tree, action);
  if (kind == verifier::kInputText) {
    if (auto st = TapTarget(ctx, driver, tree, action); !st) return st;
    return driver.InputText(ctx, action.text);
  }
  if (kind == verifier::kSwipe) {
    Duration d =
        action.duration_millis > 0 ? Millis(action.duration_millis) : kDefaultSwipeDuration;
    return driver.Swipe(ctx, ToInt(action.from_x), ToInt(action.from_y), ToInt(action.to_x),
                        ToInt(action.to_y), d);
  }
  if (kind == verifier::kPressKey) {
    if (action.key.empty()) return Ok();
    return driver.PressKey(ctx, action.key);
  }
  if (kind == verifier::kWait) return Wait(ctx, action.duration_millis);
  return Errorf("unknown action kind {}", Quote(kind));
}

trace::Action TraceActionFor(const verifier::Action& action, const hierarchy::Tree* tree) {
  trace::Action out;
  out.kind = action.kind;
  out.x = action.x;
  out.y = action.y;
  const std::string& kind = action.kind;
  if (kind == verifier::kTap || kind == verifier::kInputText) {
    if (kind == verifier::kInputText) out.text = action.text;
    out.selector = action.on;
    StampSelectorTarget(out, action, tree);
  } else if (kind == verifier::kSwipe) {
    out.from_x = action.from_x;
    out.from_y = action.from_y;
    out.to_x = action.to_x;
    out.to_y = action.to_y;
    out.duration_millis = action.duration_millis;
    out.x = 0;
    out.y = 0;
  } else if (kind == verifier::kPressKey) {
    out.key = action.key;
  } else if (kind == verifier::kWait) {
    out.duration_millis = action.duration_millis;
  }
  return out;
}

void StampSelectorTarget(trace::Action& out, const verifier::Action& action,
                         const hierarchy::Tree* tree) {
  if (action.x > 0 && action.y > 0) {
    out.tap_point = trace::PointRecord{action.x, action.y};
    return;
  }
  auto element = FindTarget(action, tree);
  if (!element) return;
  const hierarchy::Bounds& b = element->bounds;
  out.resolved_bounds = trace::BoundsRecord{b.left, b.top, b.Width(), b.Height()};
  hierarchy::Point center = b.Center();
  if (OnScreen(center)) out.tap_point = trace::PointRecord{center.x, center.y};
}

}  // namespace marrowtide::runner
