// FakeDriver: a scriptable DeviceDriver for the runner's tests and the loop
// benchmark. Every operation sleeps for its scripted latency (ending early
// with the context's error when the context ends), then returns its scripted
// error or result, and is recorded in a call log.
//
//   FakeDriver d;
//   d.SetHierarchy(R"({"attributes":{"text":"OK","bounds":"[0,0,10,10]"}})");
//   d.Script("Metrics", {.latency = 10ms});
//   d.Script("Tap", {.error = Error("device gone")});
//   ... run ...
//   EXPECT_THAT(d.Actions(), ElementsAre("Tap 5 5"));
//
// Thread-safe: every method may be called from any thread, as the loop's
// concurrent captures do.
#pragma once

#include <atomic>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "driver/driver.h"

namespace marrowtide::runner {

class FakeDriver : public driver::DeviceDriver {
 public:
  // How one operation behaves: sleep for latency, then fail with error if set.
  struct Behaviour {
    Duration latency{};
    std::optional<Error> error;
  };

  // Scripts one operation by its name ("Tap", "Hierarchy", "WaitForIdle", ...).
  void Script(const std::string& op, Behaviour b);
  // Scripts every operation at once (a driver that fails every call).
  void ScriptAll(Behaviour b);

  // Called with every call's text (as in Calls()) before the call sleeps;
  // lets a test act at an exact point of a step. Runs on the caller's thread.
  void SetHook(std::function<void(const std::string& call)> hook);

  void SetHierarchy(std::string json);
  void SetScreenshot(std::string png);
  // What HeldStill answers (false unless set).
  void SetHeldStill(bool held) { held_still_ = held; }
  // Makes the fake tap elements itself (TapsElements), answering every
  // TapElement with `tap` (scripted as "TapElement").
  void SetElementTaps(driver::ElementTap tap);
  void SetMetrics(marrowtide::Metrics m);
  void SetLogs(std::vector<LogEntry> logs);

  // Every call in order, as "Op args": "Tap 5 5", "TapSelector id:ok",
  // "InputText hello", "Swipe 1 2 3 4 250ms", "PressKey back",
  // "TapElement 3 5 5" (index, then the centre it was given),
  // "WaitForIdle 1s", "Hierarchy", "Screenshot", "Metrics app",
  // "RecentLogs 0 E" (since in Unix milliseconds, 0 for the zero time).
  std::vector<std::string> Calls() const;
  // Calls() without the four per-step reads: the actions and idle waits.
  std::vector<std::string> Actions() const;
  // The most Hierarchy, Metrics, RecentLogs and Screenshot calls seen in
  // flight at the same moment.
  int MaxConcurrentReads() const;

  Status Launch(const Context& ctx, const std::string& bundle_id, bool clear_state) override;
  Status Terminate(const Context& ctx) override;
  Status Tap(const Context& ctx, int x, int y) override;
  Status TapSelector(const Context& ctx, const std::string& selector) override;
  bool TapsElements() const override;
  Result<driver::ElementTap> TapElement(const Context& ctx, int64_t index, int x,
                                        int y) override;
  Status InputText(const Context& ctx, const std::string& text) override;
  Status Swipe(const Context& ctx, int from_x, int from_y, int to_x, int to_y,
               Duration duration) override;
  Status PressKey(const Context& ctx, const std::string& key) override;
  Result<driver::Image> Screenshot(const Context& ctx) override;
  Result<std::string> Hierarchy(const Context& ctx) override;
  Result<std::vector<LogEntry>> RecentLogs(const Context& ctx, WallTime since,
                                                   const std::string& min_level) override;
  Status WaitForIdle(const Context& ctx, Duration timeout) override;
  bool HeldStill() const override { return held_still_; }
  Result<driver::Health> Health(const Context& ctx) override;
  Result<marrowtide::Metrics> Metrics(const Context& ctx, const std::string& bundle_id) override;

 private:
  // Records the call, sleeps, and returns the scripted error if any.
  Status Enter(const Context& ctx, const std::string& op, std::string call);
  Status ConcurrentRead(const Context& ctx, const std::string& op, std::string call);

  mutable std::mutex mu_;
  std::map<std::string, Behaviour> scripts_;
  std::optional<Behaviour> all_;
  std::function<void(const std::string&)> hook_;
  std::vector<std::string> calls_;
  std::string hierarchy_ = "{}";
  std::string png_;
  marrowtide::Metrics metrics_;
  std::vector<LogEntry> logs_;
  int reads_in_flight_ = 0;
  int max_reads_in_flight_ = 0;
  std::atomic<bool> held_still_{false};
  std::optional<driver::ElementTap> element_tap_;  // guarded by mu_
};

}  // namespace marrowtide::runner
