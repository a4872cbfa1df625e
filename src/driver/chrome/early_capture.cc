// The idle wait's early captures. A picture waits for the browser to draw a
// new frame, and so does the idle wait's probe (one rendering update): taken
// one after the other, a step waits for both. So the idle wait asks for the
// picture as it starts, beside its probes, once the page has told its marks
// (watch_idle.js): how many DOM changes, callbacks of its own, trusted input
// and scroll events it has seen. The frame the picture shows is drawn after
// that. Once the page has settled, the hierarchy is walked too, while the
// picture is still on its way.
//
// The hold tells the marks again. When they are the ones the picture was
// asked with, nothing that changes what the page shows has happened in
// between; from then on the page is held, and only the network (a response
// that a callback handles), a navigation, an input event or an evaluation
// asked for from outside can change it. Without any of those by the time a
// capture is asked for, the next Screenshot or Hierarchy returns the early
// one instead of taking another. Otherwise (or when the page had work going
// on or a timeout due, so that the marks were "") it is dropped and the
// call takes its own. A hover that is stale (what is under the pointer has
// yet to get it) would come with the next frame; the wait gives it at once
// by moving the mouse where it rests, and then asks.
//
// Animations would change the picture from frame to frame, and they run
// until the hold. So when they are all that keeps the marks from being
// told, the wait pauses them as it begins instead, and moves them on by one
// frame's worth of time (kAnimationAdvance): about what the wait's own
// rendering update would have given them, so that an animation still takes
// about as many steps as before. One that has yet to start is started first
// (by the marks, watch_idle.js): the next frame would start it, and under a
// paused timeline it would start hours away. The marks then also carry the
// current time of every animation that plays, so that one the page moves or
// starts meanwhile shows in them.
#include <fmt/format.h>

#include "driver/chrome/cdp_json.h"
#include "driver/chrome/web_driver.h"

namespace marrowtide::driver::chrome {

namespace {

constexpr std::string_view kMarksScript =
    "globalThis.__marrowtideAgent && globalThis.__marrowtideAgent.marks ? "
    "globalThis.__marrowtideAgent.marks(false) : ''";

// The text of the marks the page told, or nullopt.
std::optional<std::string> MarksText(const Result<std::string>& json) {
  if (!json) return std::nullopt;
  auto parsed = Parse(*json);
  std::string_view text;
  if (!parsed || (*parsed)->root.get_string().get(text)) return std::nullopt;
  return std::string(text);
}

// One frame at 60 Hz, in milliseconds of the document's timeline.
constexpr double kAnimationAdvance = 1000.0 / 60;

// An early capture takes no longer than any other; this only bounds a
// browser that never answers.
constexpr Duration kEarlyCaptureTimeout = std::chrono::seconds(5);

}  // namespace

bool Driver::StartEarlyCapture(const Context& ctx) {
  DropEarlyCapture();
  if (!agent_) return false;
  PageStamp asked = StampNow();
  auto marks = MarksText(EvaluateAwaiting(ctx, kMarksScript, false));
  if (marks == kHoverMarks) {
    if (!HoverAgain(ctx)) return false;
    marks = MarksText(EvaluateAwaiting(ctx, kMarksScript, false));
  }
  bool paused = false;
  if (marks == kAnimatingMarks) {
    marks = MarksText(PauseAnimationsEarly(ctx));
    paused = animations_paused_.load();
  }
  if (!marks || marks->empty() || *marks == kAnimatingMarks || *marks == kHoverMarks) {
    return paused;
  }
  EarlyCapture early{.marks = std::move(*marks),
                     .since = asked,
                     .attempt = Context::Background().WithTimeout(kEarlyCaptureTimeout)};
  early.picture = std::async(std::launch::async,
                             [this, attempt = early.attempt] { return CaptureOnce(attempt); });
  std::lock_guard lock(early_mu_);
  early_ = std::move(early);
  return paused;
}

Result<std::string> Driver::PauseAnimationsEarly(const Context& ctx) {
  animations_paused_ = false;
  if (auto r = SetTimelineRate(ctx, 0); !r) return std::unexpected(r.error());
  animations_paused_ = true;
  return EvaluateAwaiting(
      ctx,
      fmt::format("(a => a && a.advance ? (a.advance({}), a.marks(true)) : '')"
                  "(globalThis.__marrowtideAgent)",
                  kAnimationAdvance),
      false);
}

void Driver::StartEarlyHierarchy() {
  std::lock_guard lock(early_mu_);
  if (!early_) return;
  early_->tree = std::async(std::launch::async,
                            [this, attempt = early_->attempt] { return WalkHierarchy(attempt); });
}

void Driver::DropEarlyCapture() {
  std::optional<EarlyCapture> early;
  {
    std::lock_guard lock(early_mu_);
    early = std::exchange(early_, std::nullopt);
  }
  if (!early) return;
  early->attempt.Cancel();
  if (early->picture.valid()) early->picture.wait();
  if (early->tree.valid()) early->tree.wait();
}

void Driver::ConfirmEarlyCapture(const std::string& marks_at_hold) {
  bool same;
  {
    std::lock_guard lock(early_mu_);
    if (!early_) return;
    same = early_->marks == marks_at_hold;
    if (same) {
      early_->since.outside_changes = outside_changes_.load();
      early_->confirmed = true;
    }
  }
  if (!same) DropEarlyCapture();
}

std::optional<std::string> Driver::TakeEarly(EarlyPart part) {
  std::future<Result<std::string>> capture;
  bool current;
  Context attempt;
  {
    std::lock_guard lock(early_mu_);
    if (!early_) return std::nullopt;
    std::future<Result<std::string>>& slot =
        part == EarlyPart::kPicture ? early_->picture : early_->tree;
    if (!slot.valid()) return std::nullopt;
    capture = std::move(slot);
    attempt = early_->attempt;
    current = early_->confirmed && UnchangedSince(early_->since);
  }
  // What is no longer current for one capture is not for the other either.
  if (!current) attempt.Cancel();
  Result<std::string> taken = capture.get();
  if (!current || !taken) return std::nullopt;
  ++(part == EarlyPart::kPicture ? early_pictures_used_ : early_trees_used_);
  return std::move(*taken);
}

}  // namespace marrowtide::driver::chrome
