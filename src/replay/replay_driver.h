// The device as one replay of many on the same driver sees it: device logs
// start at the replay's launch (a step-1 request for "every line" would
// otherwise return the lines of earlier replays too), and screenshots can
// be switched off for replays whose pictures nobody looks at (shrinking
// candidates), which the loop then records as steps without pictures.
//
// Everything else goes to the wrapped driver unchanged. StartReplay is
// called between runs, never while a loop uses the driver; the rest has the
// wrapped driver's thread safety.
#pragma once

#include "driver/driver.h"

namespace marrowtide::replay {

class ReplayDriver final : public driver::DeviceDriver {
 public:
  explicit ReplayDriver(driver::DeviceDriver* inner) : inner_(inner) {}

  // A new replay starts now; pictures says whether its screenshots are taken.
  void StartReplay(WallTime launched, bool pictures) {
    launched_ = launched;
    pictures_ = pictures;
  }

  Status Launch(const Context& ctx, const std::string& bundle_id, bool clear_state) override {
    return inner_->Launch(ctx, bundle_id, clear_state);
  }
  Status Terminate(const Context& ctx) override { return inner_->Terminate(ctx); }
  Status Tap(const Context& ctx, int x, int y) override { return inner_->Tap(ctx, x, y); }
  Status TapSelector(const Context& ctx, const std::string& selector) override {
    return inner_->TapSelector(ctx, selector);
  }
  Status InputText(const Context& ctx, const std::string& text) override {
    return inner_->InputText(ctx, text);
  }
  Status Swipe(const Context& ctx, int from_x, int from_y, int to_x, int to_y,
               Duration duration) override {
    return inner_->Swipe(ctx, from_x, from_y, to_x, to_y, duration);
  }
  Status PressKey(const Context& ctx, const std::string& key) override {
    return inner_->PressKey(ctx, key);
  }
  Result<driver::Image> Screenshot(const Context& ctx) override {
    if (!pictures_) return driver::Image{};
    return inner_->Screenshot(ctx);
  }
  Result<std::string> Hierarchy(const Context& ctx) override { return inner_->Hierarchy(ctx); }
  Result<std::vector<LogEntry>> RecentLogs(const Context& ctx, WallTime since,
                                                   const std::string& min_level) override {
    return inner_->RecentLogs(ctx, std::max(since, launched_), min_level);
  }
  Status WaitForIdle(const Context& ctx, Duration timeout) override {
    return inner_->WaitForIdle(ctx, timeout);
  }
  Result<driver::Health> Health(const Context& ctx) override { return inner_->Health(ctx); }
  Result<marrowtide::Metrics> Metrics(const Context& ctx, const std::string& bundle_id) override {
    return inner_->Metrics(ctx, bundle_id);
  }

 private:
  driver::DeviceDriver* inner_;  // not owned
  WallTime launched_{};
  bool pictures_ = true;
};

}  // namespace marrowtide::replay
