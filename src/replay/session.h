// One device kept for many replays: its driver (one browser on web), the
// agent listener the app's SDK connects to (forwarded from the device on
// Android), and the spec bundle. Each Replay starts the app clean (cleared
// storage and a fresh load in the same browser on web; the clear-and-launch
// of the sidecar on Android), loads a fresh spec engine, and runs the
// exploration loop with the given actions into a run directory of its own.
//
//   auto bundle = BundleSpec(ctx, "examples/todo/spec.ts", out);
//   auto session = Session::Open(ctx, {.spec = ..., .bundle_id = url, .platform = "web"},
//                                *bundle, out);
//   auto r = (*session)->Replay(ctx, actions, {.output = "runs", .replay_of = "runs/x"});
//
// Thread safety: one thread at a time per Session (Replay creates and uses
// its spec engine on the calling thread). Sessions are independent of one
// another: a pool runs one per thread. The destructor stops the app and
// releases everything in reverse order of setup.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "base/output.h"
#include "bundler/bundler.h"
#include "runner/runner.h"
#include "verifier/action.h"
#include "verifier/verifier.h"

namespace marrowtide::replay {

// What replays run against.
struct Target {
  std::string spec;
  std::string bundle_id;
  std::string platform = "web";
  std::string avd;
  std::string device;  // adb serial; empty: $ANDROID_SERIAL, else the first ready device
  // The most memory the spec's JavaScript may take the program to, in MiB
  // (--spec-memory-limit); 0: no limit.
  int64_t spec_memory_mib = verifier::kDefaultMemoryLimitMib;
};

// A replay ends by itself once its actions are used up; this bounds one
// that never gets there (a very long list of long waits).
inline constexpr Duration kMaxReplayDuration = std::chrono::hours(1);

struct ReplayOptions {
  // The parent of the new run directory; empty: a scratch directory that
  // is removed once the replay has been judged (shrinking candidates).
  std::filesystem::path output;
  std::string replay_of;    // meta.json: the run this one replays
  std::string shrunk_from;  // meta.json: the run this one is the shrunk form of
  int64_t seed = 0;         // recorded in meta.json; a replay draws no actions
  std::string stop_on;      // end at the first step that violates this property
  bool pictures = true;     // step screenshots
  Logger logger;            // the loop's progress lines; default: none
};

struct ReplayResult {
  std::filesystem::path dir;  // the run directory; empty when it was scratch
  runner::Outcome outcome;
  std::map<std::string, int64_t> first_violation;  // property -> first violating step
  size_t skipped = 0;  // actions left out because their target was not on screen
};

// The spec bundled as a test run bundles it; prints the "bundled spec" line.
[[nodiscard]] Result<bundler::BundleResult> BundleSpec(const Context& ctx, const std::string& spec,
                                                       const std::shared_ptr<OutputWriter>& out);

class Session {
 public:
  // Makes sure a device is there (mobile platforms), opens the listener and
  // starts the driver. out receives the set-up lines and may be null. The
  // bundle must outlive the session.
  [[nodiscard]] static Result<std::unique_ptr<Session>> Open(
      const Context& ctx, const Target& target, const bundler::BundleResult& bundle,
      std::shared_ptr<OutputWriter> out);
  ~Session();
  Session(const Session&) = delete;  // owns a device
  Session& operator=(const Session&) = delete;

  // Replays actions from a clean app. Errors: "launch app: ...", "accept
  // SDK: ...", "load spec: ...", "trace writer: ...", "runner: ...".
  [[nodiscard]] Result<ReplayResult> Replay(const Context& ctx,
                                            const std::vector<verifier::Action>& actions,
                                            const ReplayOptions& options);

 private:
  struct Impl;
  explicit Session(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace marrowtide::replay
