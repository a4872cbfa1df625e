// One `marrowtide test` run from start to finish: bundle the spec, get a
// device driver, listen for the app's SDK, launch the app, wait for the SDK,
// load the spec engine, open the run directory, run the exploration loop,
// stop the app, print the summary, and tear everything down in reverse
// order of setup.
//
//   Status st = testrun::Execute(ctx, {.spec = "spec.ts", .bundle_id = url,
//                                      .platform = "web", .duration = 20s}, out);
//
// Violations are not failures: a run that found some still succeeds.
// Thread safety: Execute runs the loop on the calling thread, which must be
// the one that made the context's owner; it starts one accept task itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "driver/driver.h"
#include "testrun/progress.h"

namespace marrowtide::testrun {

// The seven settings of the test command.
struct Settings {
  std::string spec;
  std::string bundle_id;
  std::string platform = "android";
  std::string avd;
  marrowtide::Duration duration = std::chrono::minutes(5);
  int64_t seed = 0;
  std::string output = "./runs";
};

// Fixed values of a run.
inline constexpr std::string_view kAgentSocketName = "marrowtide-agent";
inline constexpr auto kAcceptTimeout = std::chrono::seconds(60);
inline constexpr auto kSnapshotTimeout = std::chrono::seconds(5);
inline constexpr auto kIdleTimeout = std::chrono::seconds(1);
inline constexpr auto kTerminateTimeout = std::chrono::seconds(5);
inline constexpr std::string_view kMetaVersion = "0.0.1";

[[nodiscard]] Status Execute(const Context& ctx, const Settings& settings,
                             std::shared_ptr<OutputWriter> out);

// The spec library's entry "pkg/spec/src/index.ts" in the spec file's
// directory or the nearest ancestor that has one, else under the current
// directory; empty when none exists.
std::string ResolveSpecAPIPath(const std::string& spec_path);

// A driver and the action that releases it when the run ends.
struct BuiltDriver {
  std::unique_ptr<driver::DeviceDriver> driver;
  std::function<void()> cleanup;
  // Web only: tells the driver where the run's agent listener is, before
  // Launch (the web agent connects there once the page has loaded).
  std::function<void(uint16_t)> set_agent_port;
};

// The web driver for "web"; the sidecar client for every other platform.
[[nodiscard]] Result<BuiltDriver> BuildDriver(const Context& ctx, const Settings& settings,
                                              const std::shared_ptr<OutputWriter>& out);

// The sidecar client for "android" and "ios": unpacks and starts the
// sidecar, connects, and waits until it reports ready.
[[nodiscard]] Result<BuiltDriver> BuildSidecarDriver(const Context& ctx, const Settings& settings,
                                                     const std::shared_ptr<OutputWriter>& out);

// Clean-up actions that run in reverse order of registration when the
// stack is destroyed (or Run is called), whatever the outcome.
class CleanupStack {
 public:
  CleanupStack() = default;
  CleanupStack(const CleanupStack&) = delete;
  CleanupStack& operator=(const CleanupStack&) = delete;
  ~CleanupStack() { Run(); }

  void Push(std::function<void()> action) { actions_.push_back(std::move(action)); }
  void Run() {
    while (!actions_.empty()) {
      auto action = std::move(actions_.back());
      actions_.pop_back();
      action();
    }
  }

 private:
  std::vector<std::function<void()>> actions_;
};

// ms-rounded (halves away from zero) duration text of the summary line.
std::string SummaryDuration(Duration d);

}  // namespace marrowtide::testrun
