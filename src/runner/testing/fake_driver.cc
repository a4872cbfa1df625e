/*
 * Answers driver calls from values a test has set, with no device involved. An operation turns its
 * name and arguments into one line of text and passes it through Enter, which logs it, runs the
 * hook, sleeps and fails as scripted; only after that is a stored result handed out. The four
 * reads go through ConcurrentRead, which wraps Enter to count how many overlap. One mutex guards
 * the scripts, the log, the counters and the results, and it is not held while the hook runs or a
 * call sleeps.
 */
#include "runner/testing/fake_driver.h"

#include <algorithm>

#include <fmt/format.h>

namespace marrowtide::runner {

void FakeDriver::Script(const std::string& op, Behaviour b) {
  std::lock_guard lock(mu_);
  scripts_[op] = std::move(b);
}

void FakeDriver::ScriptAll(Behaviour b) {
  std::lock_guard lock(mu_);
  all_ = std::move(b);
}

void FakeDriver::SetHook(std::function<void(const std::string& call)> hook) {
  std::lock_guard lock(mu_);
  hook_ = std::move(hook);
}

void FakeDriver::SetHierarchy(std::string json) {
  std::lock_guard lock(mu_);
  hierarchy_ = std::move(json);
}

void FakeDriver::SetScreenshot(std::string png) {
  std::lock_guard lock(mu_);
  png_ = std::move(png);
}

void FakeDriver::SetMetrics(marrowtide::Metrics m) {
  std::lock_guard lock(mu_);
  metrics_ = m;
}

void FakeDriver::SetLogs(std::vector<LogEntry> logs) {
  std::lock_guard lock(mu_);
  logs_ = std::move(logs);
}

void FakeDriver::SetElementTaps(driver::ElementTap tap) {
  std::lock_guard lock(mu_);
  element_tap_ = std::move(tap);
}

bool FakeDriver::TapsElements() const {
  std::lock_guard lock(mu_);
  return element_tap_.has_value();
}

Result<driver::ElementTap> FakeDriver::TapElement(const Context& ctx, int64_t index, int x,
                                                  int y) {
  if (auto st = Enter(ctx, "TapElement", fmt::format("TapElement {} {} {}", index, x, y)); !st) {
    return std::unexpected(st.error());
  }
  std::lock_guard lock(mu_);
  // Without a set tap the answer is the point passed in, so "TapElement 3 5 5" yields x 5 and y 5;
  // the index reaches only the log.
  return element_tap_.value_or(driver::ElementTap{.x = x, .y = y});
}

std::vector<std::string> FakeDriver::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<std::string> FakeDriver::Actions() const {
  std::vector<std::string> out;
  // Calls() locks and returns a copy, so this method must not hold mu_ itself: the mutex is not
  // recursive.
  for (const std::string& c : Calls()) {
    // Prefixes are compared because Metrics and RecentLogs carry arguments. Typed text cannot
    // match, since its entry begins with InputText.
    bool read = c.starts_with("Hierarchy") || c.starts_with("Screenshot") ||
                c.starts_with("Metrics") || c.starts_with("RecentLogs");
    if (!read) out.push_back(c);
  }
  return out;
}

int FakeDriver::MaxConcurrentReads() const {
  std::lock_guard lock(mu_);
  return max_reads_in_flight_;
}

// Logs the call first, so one that fails or is cut short still appears in Calls().
Status FakeDriver::Enter(const Context& ctx, const std::string& op, std::string call) {
  Behaviour b;
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(mu_);
    calls_.push_back(call);
    // A script for the operation replaces the general one whole, without merging: after ScriptAll
    // with 10ms and a Script for Tap with just an error, Tap fails without sleeping.
    if (all_) b = *all_;
    if (auto it = scripts_.find(op); it != scripts_.end()) b = it->second;
    // Copied so that the hook runs unlocked and may itself call Script or Calls(). As b is already
    // chosen, a script set by the hook applies from the next call on.
    hook = hook_;
  }
  if (hook) hook(call);
  if (b.latency > Duration::zero()) {
    if (auto st = SleepFor(ctx, b.latency); !st) return st;
  }
  if (b.error) return std::unexpected(*b.error);
  return Ok();
}

// Two overlapping reads raise the in-flight count to 1 and then 2, and the maximum stays at 2
// after both have left. The lock is released before Enter, which takes it again.
Status FakeDriver::ConcurrentRead(const Context& ctx, const std::string& op, std::string call) {
  {
    std::lock_guard lock(mu_);
    max_reads_in_flight_ = std::max(max_reads_in_flight_, ++reads_in_flight_);
  }
  Status st = Enter(ctx, op, std::move(call));
  std::lock_guard lock(mu_);
  // Reached on a scripted error too, so a failed read does not inflate later counts.
  --reads_in_flight_;
  return st;
}

Status FakeDriver::Launch(const Context& ctx, const std::string& bundle_id, bool clear_state) {
  return Enter(ctx, "Launch", fmt::format("Launch {} {}", bundle_id, clear_state));
}

Status FakeDriver::Terminate(const Context& ctx) { return Enter(ctx, "Terminate", "Terminate"); }

Status FakeDriver::Tap(const Context& ctx, int x, int y) {
  return Enter(ctx, "Tap", fmt::format("Tap {} {}", x, y));
}

Status FakeDriver::TapSelector(const Context& ctx, const std::string& selector) {
  return Enter(ctx, "TapSelector", "TapSelector " + selector);
}

Status FakeDriver::InputText(const Context& ctx, const std::string& text) {
  return Enter(ctx, "InputText", "InputText " + text);
}

Status FakeDriver::Swipe(const Context& ctx, int from_x, int from_y, int to_x, int to_y,
                         Duration duration) {
  return Enter(ctx, "Swipe",
               fmt::format("Swipe {} {} {} {} {}", from_x, from_y, to_x, to_y,
                           FormatDuration(duration)));
}

Status FakeDriver::PressKey(const Context& ctx, const std::string& key) {
  return Enter(ctx, "PressKey", "PressKey " + key);
}

Result<driver::Image> FakeDriver::Screenshot(const Context& ctx) {
  if (auto st = ConcurrentRead(ctx, "Screenshot", "Screenshot"); !st) {
    return std::unexpected(st.error());
  }
  std::lock_guard lock(mu_);
  // Read after the sleep, so an image set by the hook or during the latency is the one returned.
  return driver::Image{png_, 1, 1};
}

Result<std::string> FakeDriver::Hierarchy(const Context& ctx) {
  if (auto st = ConcurrentRead(ctx, "Hierarchy", "Hierarchy"); !st) {
    return std::unexpected(st.error());
  }
  std::lock_guard lock(mu_);
  return hierarchy_;
}

Result<std::vector<LogEntry>> FakeDriver::RecentLogs(const Context& ctx, WallTime since,
                                                             const std::string& min_level) {
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since.time_since_epoch());
  // The two arguments show up only in the log text; the stored entries come back unfiltered.
  std::string call = fmt::format("RecentLogs {} {}", millis.count(), min_level);
  if (auto st = ConcurrentRead(ctx, "RecentLogs", std::move(call)); !st) {
    return std::unexpected(st.error());
  }
  std::lock_guard lock(mu_);
  return logs_;
}

Status FakeDriver::WaitForIdle(const Context& ctx, Duration timeout) {
  return Enter(ctx, "WaitForIdle", "WaitForIdle " + FormatDuration(timeout));
}

Result<driver::Health> FakeDriver::Health(const Context& ctx) {
  if (auto st = Enter(ctx, "Health", "Health"); !st) return std::unexpected(st.error());
  return driver::Health{true, "fake", "test"};
}

Result<marrowtide::Metrics> FakeDriver::Metrics(const Context& ctx, const std::string& bundle_id) {
  if (auto st = ConcurrentRead(ctx, "Metrics", "Metrics " + bundle_id); !st) {
    return std::unexpected(st.error());
  }
  std::lock_guard lock(mu_);
  return metrics_;
}

}  // namespace marrowtide::runner
