// Performing a chosen action on the device, and describing it for the trace
// (including where a selector landed on screen). Both use the same tree and
// the same rules, so a recorded tap_point is the point that was tapped; a
// trace action with resolved_bounds but no tap_point went through
// TapSelector.
//
// Coordinates count as given only when above zero. Explicit coordinates win
// over a selector; an element whose centre lies on the top or left screen
// edge (or off screen) gives no point.
//
// Stateless; everything comes in as arguments. The tree may be null (a step
// whose hierarchy fetch failed).
#pragma once

#include <optional>

#include "base/context.h"
#include "base/error.h"
#include "driver/driver.h"
#include "hierarchy/tree.h"
#include "trace/records.h"
#include "verifier/action.h"

namespace marrowtide::runner {

// The duration of a swipe that asks for none.
inline constexpr Duration kDefaultSwipeDuration = std::chrono::milliseconds(250);

// The point an action touches: its own X and Y when both are above zero,
// else the centre of the first element its selector matches when both of
// the centre's coordinates are above zero, else none.
std::optional<hierarchy::Point> ResolveCoordinates(const verifier::Action& action,
                                                   const hierarchy::Tree* tree);

// Performs the action through the driver. Driver errors come back unchanged;
// a Wait cut short by the context returns the context's error; an unknown
// kind gives "unknown action kind \"Fly\"" (the kind quoted).
[[nodiscard]] Status ApplyAction(const Context& ctx, driver::DeviceDriver& driver,
                                 const hierarchy::Tree* tree, const verifier::Action& action);

// What performing an action did.
struct Applied {
  // A Tap or InputText that went to an element of the tree through
  // DeviceDriver::TapElement: where it landed and what it hit.
  std::optional<driver::ElementTap> tap;
  // The target was not on the screen (ErrorCode::kTargetMissing): nothing
  // was done. The run goes on.
  std::optional<Error> skipped;
};

// ApplyAction, telling what happened. The target of a Tap or InputText is
// the element the action names in the tree (its element index), else the
// first its selector matches; a driver that taps elements
// (DeviceDriver::TapsElements) taps that element itself, scrolled into view
// when needed. A target the driver reports missing is `skipped` (ApplyAction
// returns it as the error); every other failure is the error.
[[nodiscard]] Result<Applied> PerformAction(const Context& ctx, driver::DeviceDriver& driver,
                                            const hierarchy::Tree* tree,
                                            const verifier::Action& action);

// Adds to the trace action what performing it did: the point actually
// tapped, whether the target was scrolled into view, what the tap hit, or
// why it was skipped.
void StampApplied(trace::Action& out, const Applied& applied);

// The action with what its tap hit, for the next step's lastAction.
verifier::Action WithHit(verifier::Action action, const Applied& applied);

// The trace form of the action: what it asked for (a swipe without a
// duration is recorded without one), plus where a selector resolved.
trace::Action TraceActionFor(const verifier::Action& action, const hierarchy::Tree* tree);

// Fills TapPoint and ResolvedBounds of out from the action and the tree.
void StampSelectorTarget(trace::Action& out, const verifier::Action& action,
                         const hierarchy::Tree* tree);

}  // namespace marrowtide::runner
