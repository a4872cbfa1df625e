// One `marrowtide test` run from start to finish: make sure a device is
// there (mobile platforms), bundle the spec, listen for the app's SDK, get a
// device driver that knows the listener's port, launch the app, wait for the
// SDK, load the spec engine, open the run directory, run the exploration
// loop, stop the app, print the summary, and tear everything down in reverse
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
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/output.h"
#include "bundler/bundler.h"
#include "driver/driver.h"
#include "runner/runner.h"
#include "verifier/verifier.h"

namespace marrowtide::testrun {

inline constexpr int64_t kDefaultSpecMemoryMib = verifier::kDefaultMemoryLimitMib;

// The settings of the test command, what shapes how a run ends and shows
// its progress, then what tells one run of several apart (--workers,
// --shard; see fleet.h).
struct Settings {
  std::string spec;
  std::string bundle_id;
  std::string platform = "android";
  std::string avd;
  // The adb serial of the device to use (--device); empty: $ANDROID_SERIAL,
  // else the first ready device. Once the device step has run, the driver
  // is built with the serial it chose here.
  std::string device;
  marrowtide::Duration duration = std::chrono::minutes(5);
  int64_t seed = 0;
  std::string output = "./runs";
  // The page's viewport for web runs (--viewport), WIDTHxHEIGHT in CSS
  // pixels.
  std::string viewport = "1280x800";
  // Origins web runs may visit besides the app's own (--allow-origin).
  std::vector<std::string> allow_origins;
  // The folder served for the run (--serve); bundle_id is then the page's
  // address on the server.
  std::string serve;
  // The most memory the spec's JavaScript may take the program to, in MiB
  // (--spec-memory-limit); past it the run fails. 0: no limit.
  int64_t spec_memory_mib = kDefaultSpecMemoryMib;

  int64_t max_steps = 0;           // end after this many steps; 0: no limit
  bool stop_on_violation = false;  // end after the first step with a violation
  bool progress_bar = false;       // a live line (ProgressBar) instead of a line per step
  bool terminal = false;           // the output is a terminal (for the bar)
  // Polled by the loop: true ends the run as the deadline would (an
  // interrupt). The outcome is then "interrupted". Absent: never.
  std::function<bool()> stop_requested;
  // Called once, just before the loop starts (the run is set up).
  std::function<void()> on_loop_start;

  std::optional<int64_t> exact_seed;  // used as it is (0 included) instead of seed
  std::string run_tag;                // appended to the run directory's name
  std::string shard;                  // meta.json "shard"
  int64_t worker = 0;                 // meta.json "worker"
};

// The status words of meta.json's outcome.
inline constexpr std::string_view kStatusCompleted = "completed";
inline constexpr std::string_view kStatusStopped = "stopped";
inline constexpr std::string_view kStatusAborted = "aborted";
inline constexpr std::string_view kStatusInterrupted = "interrupted";

// What a run leaves for its caller: where it was written, what it found and
// how it ended, for a combined summary, the end-of-run block, the JUnit file
// and the exit status (src/report, src/cli).
struct RunReport {
  int64_t seed = 0;                 // the seed used (after 0 was replaced)
  std::filesystem::path directory;  // the run directory; empty until it exists
  runner::Outcome outcome;
  std::filesystem::path spec;           // the spec path made absolute
  std::vector<std::string> properties;  // every property of the spec, sorted
  std::string status;  // one of the kStatus words; empty before the loop ran
  std::string error;   // the error text of an aborted run
  WallTime started{};  // when the run directory was made
  WallTime ended{};    // when the loop ended, normally or not
};

// Fixed values of a run.
inline constexpr std::string_view kAgentSocketName = "marrowtide-agent";
inline constexpr auto kAcceptTimeout = std::chrono::seconds(60);
inline constexpr auto kSnapshotTimeout = std::chrono::seconds(5);
inline constexpr auto kIdleTimeout = std::chrono::seconds(1);
inline constexpr auto kTerminateTimeout = std::chrono::seconds(5);

// The checks a run's settings pass before anything starts, each message
// naming the test command's flag: a positive duration, and for the web an
// http, https or file URL. Execute makes them first.
[[nodiscard]] Status CheckSettings(const Settings& settings);

// A run fills *report (when given) as far as it got, also when it fails.
// A run that fails after its loop began prints its summary before
// returning the error; meta.json gets an outcome when the loop ran.
[[nodiscard]] Status Execute(const Context& ctx, const Settings& settings,
                             std::shared_ptr<OutputWriter> out, RunReport* report = nullptr);
// Execute, returning the run's report (only when it succeeded).
[[nodiscard]] Result<RunReport> ExecuteRun(const Context& ctx, const Settings& settings,
                                           std::shared_ptr<OutputWriter> out);

// The spec library's entry "pkg/spec/src/index.ts" in the spec file's
// directory or the nearest ancestor that has one, else under the current
// directory; empty when none exists.
std::string ResolveSpecAPIPath(const std::string& spec_path);

// The spec library's entry a run bundles with: ResolveSpecAPIPath's, else
// node_modules/@marrowtide/spec/src/index.ts in the spec's directory or the
// nearest ancestor that has one (the packed library installed with npm),
// else the program's own library (bundler/own_copy.h); empty when none.
std::string FindSpecLibraryEntry(const std::string& spec_path);

// How a run bundles its spec: the spec library's aliases (found with
// FindSpecLibraryEntry) and the MARROWTIDE_TEST_PHONE and MARROWTIDE_TEST_OTP
// defines from the environment.
bundler::BundleOptions SpecBundleOptions(const std::string& spec);

// A driver and the action that releases it when the run ends.
struct BuiltDriver {
  std::unique_ptr<driver::DeviceDriver> driver;
  std::function<void()> cleanup;
};

// The web driver for "web", whose web agent connects to the run's agent
// listener on 127.0.0.1:agent_port once a page has loaded; the sidecar
// client for every other platform (its app reaches the listener through
// adb reverse, so the port is not the driver's business). agent_token,
// when set, is what the app must say in its HELLO (agent/token.h): the web
// agent sends it, and the sidecar hands it to every app it launches.
[[nodiscard]] Result<BuiltDriver> BuildDriver(const Context& ctx, const Settings& settings,
                                              uint16_t agent_port,
                                              const std::shared_ptr<OutputWriter>& out,
                                              const std::string& agent_token = "");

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
