/*
 * Carries out one action through a device driver and builds the trace record that describes it.
 * PerformAction dispatches on the kind: taps and typing go through TapTarget, which chooses
 * between an element tap, a point tap and a selector tap, and the rest go to ApplyOther.
 * TraceActionFor works from the action and tree alone; StampApplied then overwrites parts of its
 * record with what the driver reported, so it has to run second. Both sides find elements through
 * TargetIndex, which keeps the tapped and the recorded element the same.
 */
#include "runner/apply_action.h"

#include <algorithm>
#include <climits>

#include "base/text.h"

namespace marrowtide::runner {
namespace {

// Driver coordinates are ints; spec values are 64-bit and unchecked, so
// saturate rather than wrap an absurd value into a different point.
int ToInt(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

// The index of the action's target in the tree: the element it names, else
// the first its selector matches.
std::optional<size_t> TargetIndex(const verifier::Action& action, const hierarchy::Tree* tree) {
  if (tree == nullptr) return std::nullopt;
  const auto& elements = tree->elements();
  // A negative index counts as not given. One past the end of the tree is ignored too, and the
  // selector is tried instead.
  if (action.element >= 0 && uint64_t(action.element) < elements.size()) {
    return size_t(action.element);
  }
  if (action.on.empty()) return std::nullopt;
  auto s = hierarchy::ParseSelector(action.on);
  // A selector that does not parse is treated like one that matches nothing, so TapTarget can
  // still hand its raw text to the driver.
  if (!s) return std::nullopt;
  for (size_t i = 0; i < elements.size(); ++i) {
    if (hierarchy::Matches(*elements[i], *s)) return i;
  }
  return std::nullopt;
}

std::shared_ptr<const hierarchy::Element> FindTarget(const verifier::Action& action,
                                                     const hierarchy::Tree* tree) {
  auto i = TargetIndex(action, tree);
  return i ? tree->elements()[*i] : nullptr;
}

// Zero counts as unset. A box from x 0 to 1 has its centre at x 0, so it gives no point.
bool OnScreen(hierarchy::Point p) { return p.x > 0 && p.y > 0; }

// Spec durations are unchecked 64-bit milliseconds; beyond about 292 years
// their nanoseconds overflow, and a wait({durationMillis: Infinity}) would
// wrap into one that returns at once. A century is as long as any clock
// here can wait.
Duration Millis(int64_t millis) {
  // This is 3,153,600,000,000 ms, or about 3.15e18 ns, under the 64-bit limit of about 9.22e18.
  // Starting with int64_t keeps the product itself from overflowing int.
  constexpr int64_t kCenturyMillis = int64_t{100} * 365 * 24 * 3600 * 1000;
  // Only the upper end is capped; both callers pass values above zero.
  return std::chrono::milliseconds(std::min(millis, kCenturyMillis));
}

// Taps the action's target: the element itself when the driver taps
// elements, else its point, else its selector, else nothing.
Status TapTarget(const Context& ctx, driver::DeviceDriver& driver, const hierarchy::Tree* tree,
                 const verifier::Action& action, Applied& applied) {
  // A point that comes with an element index is not explicit: a driver that taps elements gets the
  // element, while other drivers get the point.
  bool explicit_point = action.element < 0 && action.x > 0 && action.y > 0;
  if (!explicit_point && driver.TapsElements()) {
    if (auto i = TargetIndex(action, tree)) {
      // The centre is passed on without the OnScreen check, because such a driver may scroll the
      // element into view first.
      hierarchy::Point c = tree->elements()[*i]->bounds.Center();
      auto tap = driver.TapElement(ctx, int64_t(*i), ToInt(c.x), ToInt(c.y));
      if (!tap) return std::unexpected(tap.error());
      applied.tap = std::move(*tap);
      return Ok();
    }
  }
  if (auto point = ResolveCoordinates(action, tree)) {
    return driver.Tap(ctx, ToInt(point->x), ToInt(point->y));
  }
  // Reached when nothing in the tree matched, there was no tree, or the match has no usable
  // centre. The driver then resolves the selector itself.
  if (!action.on.empty()) return driver.TapSelector(ctx, action.on);
  // Having no target is a success, which lets InputText go on to type into whatever holds the
  // focus.
  return Ok();
}

Status Wait(const Context& ctx, int64_t millis) {
  // Zero and negative waits succeed at once, without looking at the context.
  if (millis <= 0) return Ok();
  return SleepFor(ctx, Millis(millis));
}

// Swipe, PressKey, Wait and unknown kinds.
Status ApplyOther(const Context& ctx, driver::DeviceDriver& driver,
                  const verifier::Action& action) {
  const std::string& kind = action.kind;
  if (kind == verifier::kSwipe) {
    Duration d =
        action.duration_millis > 0 ? Millis(action.duration_millis) : kDefaultSwipeDuration;
    return driver.Swipe(ctx, ToInt(action.from_x), ToInt(action.from_y), ToInt(action.to_x),
                        ToInt(action.to_y), d);
  }
  if (kind == verifier::kPressKey) {
    // A missing key succeeds without a driver call.
    if (action.key.empty()) return Ok();
    return driver.PressKey(ctx, action.key);
  }
  if (kind == verifier::kWait) return Wait(ctx, action.duration_millis);
  return Errorf("unknown action kind {}", Quote(kind));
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
  auto applied = PerformAction(ctx, driver, tree, action);
  if (!applied) return std::unexpected(applied.error());
  if (applied->skipped) return std::unexpected(*applied->skipped);
  return Ok();
}

Result<Applied> PerformAction(const Context& ctx, driver::DeviceDriver& driver,
                              const hierarchy::Tree* tree, const verifier::Action& action) {
  Applied applied;
  // Folds a step's status into the result: a missing target becomes a successful Applied with
  // skipped set, other failures stay errors, and success returns what was collected. It captures
  // applied by reference, so it sees the tap that TapTarget stored while its argument was being
  // evaluated.
  auto done = [&](Status st) -> Result<Applied> {
    if (!st && Is(st.error(), ErrorCode::kTargetMissing)) {
      // InputText may have tapped its element before a later driver call reports the target
      // missing. Clearing the tap keeps tap and skipped from both being set.
      applied.tap.reset();
      applied.skipped = st.error();
      return applied;
    }
    if (!st) return std::unexpected(st.error());
    return applied;
  };
  const std::string& kind = action.kind;
  if (kind == verifier::kTap) return done(TapTarget(ctx, driver, tree, action, applied));
  if (kind == verifier::kInputText) {
    // The order is tap, caret, text. Each failure returns at once, so text is not typed into a
    // field that was not reached or prepared.
    if (auto st = TapTarget(ctx, driver, tree, action, applied); !st) return done(st);
    // As a user types: after what the field holds, wherever the tap put
    // the caret, or in place of it.
    if (auto st = driver.PlaceCaret(ctx, action.replace); !st) return done(st);
    return done(driver.InputText(ctx, action.text));
  }
  return done(ApplyOther(ctx, driver, action));
}

trace::Action TraceActionFor(const verifier::Action& action, const hierarchy::Tree* tree) {
  trace::Action out;
  out.kind = action.kind;
  out.x = action.x;
  out.y = action.y;
  const std::string& kind = action.kind;
  if (kind == verifier::kTap || kind == verifier::kInputText) {
    if (kind == verifier::kInputText) {
      out.text = action.text;
      out.replace = action.replace;
    }
    out.selector = action.on;
    StampSelectorTarget(out, action, tree);
  } else if (kind == verifier::kSwipe) {
    out.from_x = action.from_x;
    out.from_y = action.from_y;
    out.to_x = action.to_x;
    out.to_y = action.to_y;
    out.duration_millis = action.duration_millis;
    // Undoes the copy made above for all kinds, since a swipe is described by its from and to
    // points alone.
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
  if (action.element >= 0) out.element = action.element;
  if (action.x > 0 && action.y > 0) {
    out.tap_point = trace::PointRecord{action.x, action.y};
    // A bare point ends here without a selector lookup, so resolved_bounds stays unset even if the
    // selector would match.
    if (action.element < 0) return;
  }
  auto element = FindTarget(action, tree);
  if (!element) return;
  // The given point is already in tap_point and is kept; only the element's bounds are added, not
  // its centre.
  if (action.x > 0 && action.y > 0) {  // an element found by the spec, or a taps pick
    const hierarchy::Bounds& b = element->bounds;
    out.resolved_bounds = trace::BoundsRecord{b.left, b.top, b.Width(), b.Height()};
    return;
  }
  const hierarchy::Bounds& b = element->bounds;
  out.resolved_bounds = trace::BoundsRecord{b.left, b.top, b.Width(), b.Height()};
  hierarchy::Point center = b.Center();
  if (OnScreen(center)) out.tap_point = trace::PointRecord{center.x, center.y};
}


void StampApplied(trace::Action& out, const Applied& applied) {
  if (applied.skipped) {
    out.skipped = applied.skipped->message();
    return;
  }
  // Without an element tap there is nothing to correct, and the point recorded by TraceActionFor
  // stands.
  if (!applied.tap) return;
  const driver::ElementTap& t = *applied.tap;
  out.tap_point = trace::PointRecord{t.x, t.y};
  out.scrolled = t.scrolled;
  // A hit record is made only if the driver named something, so an unset hit means that nothing
  // was reported.
  if (!t.hit_id.empty() || !t.hit_text.empty() || !t.hit_desc.empty() || !t.hit_class.empty()) {
    out.hit = trace::HitRecord{.id = t.hit_id, .text = t.hit_text, .desc = t.hit_desc,
                               .class_name = t.hit_class};
  }
}

// Works on its own copy of the action. Without an element tap the action comes back as it was
// passed in.
verifier::Action WithHit(verifier::Action action, const Applied& applied) {
  if (applied.tap) {
    const driver::ElementTap& t = *applied.tap;
    action.hit = verifier::Hit{.x = t.x, .y = t.y, .id = t.hit_id, .text = t.hit_text,
                               .desc = t.hit_desc, .class_name = t.hit_class,
                               .scrolled = t.scrolled};
  }
  return action;
}

}  // namespace marrowtide::runner
