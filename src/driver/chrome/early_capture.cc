// The idle wait's early captures. A picture waits for the browser to draw a
// new frame, and so does the idle wait's probe (one rendering update): taken
// one after the other, a step waits for both. So the idle wait asks for the
// picture as it starts, beside its probes, once the page has told its marks
// (watch_idle.js): how many DOM changes, callbacks of its own, trusted input
// and scroll events it has seen, where it is scrolled and how big its
// viewport is. The frame the picture shows is drawn after that. Once the
// page has settled and is held, the hierarchy is walked too, while the
// picture is still on its way.
//
// Should the marks be the same again when a capture is used, with no
// navigation and no network activity since, nothing that changes what the
// page shows has happened in between, and the capture shows the page as it
// stands: the next Screenshot or Hierarchy returns it instead of taking
// another. Otherwise (or when the page had work going on, an animation
// running or a timeout due, so that the marks were "") it is dropped and
// the call takes its own.
#include "driver/chrome/web_driver.h"

namespace marrowtide::driver::chrome {

namespace {

constexpr std::string_view kMarksScript =
    "globalThis.__marrowtideAgent && globalThis.__marrowtideAgent.marks ? "
    "globalThis.__marrowtideAgent.marks() : ''";

// An early capture takes no longer than any other; this only bounds a
// browser that never answers.
constexpr Duration kEarlyCaptureTimeout = std::chrono::seconds(5);

}  // namespace

void Driver::StartEarlyCapture(const Context& ctx) {
  DropEarlyCapture();
  if (!agent_) return;
  Clock::time_point asked = Clock::now();
  uint64_t navigations;
  {
    std::lock_guard lock(capture_mu_);
    navigations = navigations_;
  }
  auto marks = Evaluate(ctx, kMarksScript);
  if (!marks || *marks == R"("")") return;
  EarlyCapture early{.marks = std::move(*marks),
                     .navigations = navigations,
                     .asked = asked,
                     .attempt = Context::Background().WithTimeout(kEarlyCaptureTimeout)};
  early.picture = std::async(std::launch::async,
                             [this, attempt = early.attempt] { return CaptureOnce(attempt); });
  std::lock_guard lock(early_mu_);
  early_ = std::move(early);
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

std::optional<std::string> Driver::TakeEarly(const Context& ctx, EarlyPart part) {
  std::future<Result<std::string>> capture;
  std::string marks;
  uint64_t navigations = 0;
  Clock::time_point asked;
  Context attempt;
  {
    std::lock_guard lock(early_mu_);
    if (!early_) return std::nullopt;
    std::future<Result<std::string>>& slot =
        part == EarlyPart::kPicture ? early_->picture : early_->tree;
    if (!slot.valid()) return std::nullopt;
    capture = std::move(slot);
    marks = early_->marks;
    navigations = early_->navigations;
    asked = early_->asked;
    attempt = early_->attempt;
  }
  auto now = Evaluate(ctx, kMarksScript);
  bool navigated;
  {
    std::lock_guard lock(capture_mu_);
    navigated = navigations_ != navigations;
  }
  bool current = now && *now == marks && !navigated && Network().last_activity < asked;
  // What is no longer current for one capture is not for the other either.
  if (!current) attempt.Cancel();
  Result<std::string> taken = capture.get();
  if (!current || !taken) return std::nullopt;
  ++(part == EarlyPart::kPicture ? early_pictures_used_ : early_trees_used_);
  return std::move(*taken);
}

}  // namespace marrowtide::driver::chrome
