// DeviceDriver: the one interface through which the program touches a
// device. Two implementations: the web driver (driver/chrome) and the
// sidecar client (driver/sidecar).
//
// Thread safety: Hierarchy, RecentLogs, Metrics and Screenshot may be called
// concurrently with one another (the loop's per-step captures); every other
// call comes alone. Implementations guard any state their own event threads
// share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/app_events.h"
#include "base/context.h"
#include "base/error.h"
#include "base/text.h"

namespace marrowtide::driver {

struct Health {
  bool ready = false;
  std::string version;
  std::string platform;
};

// An empty PNG means no screenshot.
struct Image {
  std::string png;
  int width = 0;
  int height = 0;
};

// Rank of a level letter (V=0 .. F=5); -1 for anything else.
int LevelRank(std::string_view level);

// Where a tap on an element of the last hierarchy went.
struct ElementTap {
  int x = 0;  // the point tapped
  int y = 0;
  bool scrolled = false;  // the element was scrolled into view first
  // The element a tap at that point reaches, in the hierarchy's terms: the
  // target itself (also when the point lies on one of its children), or
  // whatever covers it. Empty when the driver cannot tell.
  std::string hit_id;
  std::string hit_text;
  std::string hit_desc;
  std::string hit_class;
};

class DeviceDriver {
 public:
  virtual ~DeviceDriver() = default;

  virtual Status Launch(const Context& ctx, const std::string& bundle_id, bool clear_state) = 0;
  virtual Status Terminate(const Context& ctx) = 0;
  virtual Status Tap(const Context& ctx, int x, int y) = 0;
  virtual Status TapSelector(const Context& ctx, const std::string& selector) = 0;
  // Taps element `index` (pre-order, from 0) of the tree the last Hierarchy
  // call returned, whose centre was then at (x, y). The web driver taps
  // that very element, scrolled into view first when its centre lies
  // outside the viewport, and fails with ErrorCode::kTargetMissing when it
  // has left the document or is hidden. Other drivers tap (x, y).
  // True for a driver whose TapElement taps the element itself (the web
  // driver); the loop then sends element targets there.
  virtual bool TapsElements() const { return false; }
  virtual Result<ElementTap> TapElement(const Context& ctx, int64_t index, int x, int y) {
    (void)index;
    if (auto st = Tap(ctx, x, y); !st) return std::unexpected(st.error());
    return ElementTap{.x = x, .y = y};
  }
  virtual Status InputText(const Context& ctx, const std::string& text) = 0;
  // Called between the tap that focused a field and InputText: puts the
  // caret after the field's content, or with `replace` selects the content
  // so that the text takes its place. Drivers that cannot leave the caret
  // where the tap put it and refuse `replace`.
  virtual Status PlaceCaret(const Context& ctx, bool replace) {
    (void)ctx;
    if (replace) return MakeError("inputText replace is not supported on this platform");
    return Ok();
  }
  virtual Status Swipe(const Context& ctx, int from_x, int from_y, int to_x, int to_y,
                       Duration duration) = 0;
  virtual Status PressKey(const Context& ctx, const std::string& key) = 0;
  virtual Result<Image> Screenshot(const Context& ctx) = 0;
  virtual Result<std::string> Hierarchy(const Context& ctx) = 0;
  // Lines not older than since whose level is at least min_level ("" = all).
  // A default-constructed (zero) since selects every line.
  virtual Result<std::vector<LogEntry>> RecentLogs(const Context& ctx, WallTime since,
                                                   const std::string& min_level) = 0;
  virtual Status WaitForIdle(const Context& ctx, Duration timeout) = 0;
  // True when the last WaitForIdle left the screen held still until the
  // app's next RESUME (the web driver freezes the page): a picture taken
  // after it then also shows the state the next snapshot sees. Drivers
  // that cannot promise it say false.
  virtual bool HeldStill() const { return false; }
  // A fault of the app under test that ends the run (its page crashed), as
  // the exception a step records it under; nullopt while there is none.
  // May be called from any thread.
  virtual std::optional<Exception> Crash() const { return std::nullopt; }
  // The addresses of navigations that would have left the app and were
  // stopped or turned back since the last call (the web driver keeps runs
  // in the app's origin); drivers that do not judge navigations have none.
  virtual std::vector<std::string> TakeTurnedBack() { return {}; }
  virtual Result<driver::Health> Health(const Context& ctx) = 0;
  virtual Result<marrowtide::Metrics> Metrics(const Context& ctx, const std::string& bundle_id) = 0;
};

}  // namespace marrowtide::driver
