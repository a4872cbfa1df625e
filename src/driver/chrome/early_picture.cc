// The idle wait's early picture. A picture waits for the browser to draw a
// new frame, and so does the idle wait's probe (one rendering update): taken
// one after the other, a step waits for both. So the idle wait asks for the
// picture as it starts, beside its probes, once the page has told its marks
// (watch_idle.js): how many DOM changes, callbacks of its own, trusted input
// and scroll events it has seen, where it is scrolled and how big its
// viewport is. The frame the picture shows is drawn after that. Should the
// marks be the same again when the picture is used, with no navigation and
// no network activity since, nothing that changes what the page shows has
// happened in between, and the picture shows the page as it stands: the
// next Screenshot returns it instead of taking another. Otherwise (or when
// the page had work going on, an animation running or a timeout due, so
// that the marks were "") it is dropped and Screenshot takes its own.
#include "driver/chrome/web_driver.h"

namespace marrowtide::driver::chrome {

namespace {

constexpr std::string_view kMarksScript =
    "globalThis.__marrowtideAgent && globalThis.__marrowtideAgent.marks ? "
    "globalThis.__marrowtideAgent.marks() : ''";

// The early picture takes no longer than any other; this only bounds a
// browser that never answers.
constexpr Duration kEarlyPictureTimeout = std::chrono::seconds(5);

}  // namespace

void Driver::StartEarlyPicture(const Context& ctx) {
  DropEarlyPicture();
  if (!agent_) return;
  Clock::time_point asked = Clock::now();
  uint64_t navigations;
  {
    std::lock_guard lock(capture_mu_);
    navigations = navigations_;
  }
  auto marks = Evaluate(ctx, kMarksScript);
  if (!marks || *marks == R"("")") return;
  EarlyPicture early{.marks = std::move(*marks),
                     .navigations = navigations,
                     .asked = asked,
                     .attempt = Context::Background().WithTimeout(kEarlyPictureTimeout)};
  early.reply = std::async(std::launch::async,
                           [this, attempt = early.attempt] { return CaptureOnce(attempt); });
  std::lock_guard lock(early_mu_);
  early_ = std::move(early);
}

void Driver::DropEarlyPicture() {
  std::optional<EarlyPicture> early;
  {
    std::lock_guard lock(early_mu_);
    early = std::exchange(early_, std::nullopt);
  }
  if (!early) return;
  early->attempt.Cancel();
  early->reply.wait();
}

std::optional<std::string> Driver::CurrentEarlyPicture(const Context& ctx) {
  std::optional<EarlyPicture> early;
  {
    std::lock_guard lock(early_mu_);
    early = std::exchange(early_, std::nullopt);
  }
  if (!early) return std::nullopt;
  auto marks = Evaluate(ctx, kMarksScript);
  bool navigated;
  {
    std::lock_guard lock(capture_mu_);
    navigated = navigations_ != early->navigations;
  }
  bool current = marks && *marks == early->marks && !navigated &&
                 Network().last_activity < early->asked;
  if (!current) early->attempt.Cancel();
  Result<std::string> reply = early->reply.get();
  if (!current || !reply) return std::nullopt;
  ++early_pictures_used_;
  return std::move(*reply);
}

}  // namespace marrowtide::driver::chrome
