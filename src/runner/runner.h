// The exploration loop: step after step until a fixed duration has passed,
// each step gathering what the device shows, pausing the app for its state
// snapshot, feeding both to the spec engine, recording one trace line and a
// screenshot, resuming the app, performing the next action and waiting for
// the app to settle.
//
//   runner::Options opts{.duration = 5min, .snapshot_timeout = 5s, .idle_timeout = 1s,
//                        .bundle_id = app, .connection = conn.get(), .driver = driver.get(),
//                        .verifier = verifier.get(), .trace_writer = writer.get(),
//                        .logger = progress_logger};
//   runner::Outcome outcome;
//   Status st = runner::Run(ctx, opts, &outcome);
//
// Failures that end the run: the snapshot exchange, PushSnapshot, a
// NextAction error other than "no action", the trace line, the RESUME and
// the action ("step 12 snapshot: read state: ..."). Failures that are only
// logged at warning level: hierarchy, screen decoding, predicate errors of
// violated properties, the idle wait, metrics and screenshots. A failed log
// collection and an idle wait that ran into its deadline are silent.
//
// Ownership and threads: Run borrows everything in Options; the objects
// must outlive the call and Run frees none of them. Run must be called on
// the thread that created the Verifier. The driver and the logger must
// accept calls from several threads at once (the four captures at the start
// of each step run in parallel).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent/server.h"
#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "base/text.h"
#include "driver/driver.h"
#include "hierarchy/tree.h"
#include "trace/writer.h"
#include "verifier/verifier.h"

namespace marrowtide::runner {

// The deadline of one pause-and-snapshot exchange when none is given.
inline constexpr Duration kDefaultSnapshotTimeout = std::chrono::seconds(5);
// The lowest device log level handed to the spec engine.
inline constexpr std::string_view kMinLogLevel = "E";

// Supplies each step's action in place of the spec's generators (a replay
// of recorded actions), and can end the run early. Called on the loop's
// thread only.
class ActionSource {
 public:
  virtual ~ActionSource() = default;
  // The action of this step, knowing the step's hierarchy (null when its
  // fetch failed) and the properties violated at it; nullopt for none this
  // step. An error ends the run like a failing NextAction ("step 4 next
  // action: ...").
  [[nodiscard]] virtual Result<std::optional<verifier::Action>> Next(
      int64_t step, const hierarchy::Tree* tree, const std::vector<std::string>& violations) = 0;
  // True once the run should end: checked at the top of each iteration,
  // with the deadline, so the pending after-screenshot is still taken.
  virtual bool Done() const = 0;
};

struct Options {
  marrowtide::Duration duration{};           // how long to keep starting steps; > 0
  marrowtide::Duration snapshot_timeout{};   // <= 0: kDefaultSnapshotTimeout
  marrowtide::Duration idle_timeout{};       // used as given, also when 0
  std::string bundle_id;                     // metrics are captured only when set
  agent::Conn* connection = nullptr;         // required, not owned
  driver::DeviceDriver* driver = nullptr;    // required, not owned
  verifier::Verifier* verifier = nullptr;    // required, not owned
  trace::Writer* trace_writer = nullptr;     // required, not owned
  std::optional<marrowtide::Logger> logger;  // absent: DefaultLogger()
  // The clock, for tests that need repeatable times. Absent: the wall
  // clock at the start of the run advanced by the monotonic clock, so a
  // clock adjustment during a run neither ends it early nor stretches it.
  std::function<WallTime()> now;
  // Where actions come from; absent: the Verifier's NextAction. Not owned.
  ActionSource* action_source = nullptr;
  // End the run once this many steps are written (0: no limit), checked at
  // the top of each iteration with the deadline.
  int64_t max_steps = 0;
  // End the run at the top of the iteration after the first step at which
  // a property is violated (that step's after-screenshot is still taken).
  bool stop_on_violation = false;
  // Polled at the top of each iteration with the deadline: true ends the
  // run there, as the deadline would (an interrupt asks for it this way, so
  // the step in progress finishes). Called on the loop's thread.
  std::function<bool()> stop_requested;
  // Called on the loop's thread after each step's trace line and
  // screenshot, with the outcome so far.
  std::function<void(const struct Outcome&)> on_step;
};

// Why the loop ended normally.
enum class EndReason {
  kNone,           // not ended yet, or ended by an error
  kDuration,       // the duration passed
  kMaxSteps,       // max_steps were written
  kViolation,      // stop_on_violation, after a violated step
  kStopRequested,  // stop_requested said so
  kCancelled,      // the context was cancelled or expired
  kSourceDone,     // the action source was done
};

// A property's first violation: the step, the action that led into that
// state, and what came with it. The action is the one performed after the
// previous step (cause_step), labelled from that step's hierarchy.
struct Finding {
  std::string property;
  int64_t step = 0;
  std::optional<trace::Action> cause;  // absent: no action led there
  int64_t cause_step = 0;
  std::string cause_label;             // ActionLabel of cause (action_label.h)
  std::vector<Exception> exceptions;   // the app reported them with that step
  std::optional<trace::Explanation> explanation;
};

struct ViolationRecord {
  int64_t step_index = 0;
  std::vector<std::string> properties;  // violated at that step
  bool operator==(const ViolationRecord&) const = default;
};

// What the run reached, in the abstract terms of hierarchy/coverage.h.
// The keys themselves are kept so that several runs' coverage can be
// joined (--workers prints the union).
struct Coverage {
  int64_t states = 0;  // distinct state keys of the written steps
  int64_t pairs = 0;   // distinct (state key, action target) pairs acted on
  std::set<std::string> state_keys;
  std::set<std::pair<std::string, std::string>> pair_keys;  // (state key, target)
  bool operator==(const Coverage&) const = default;
};

struct Outcome {
  WallTime started{};
  std::optional<WallTime> ended;            // set only on a normal end
  int64_t step_count = 0;                   // the last step whose trace line was written
  std::vector<ViolationRecord> violations;  // in step order
  EndReason end = EndReason::kNone;         // set with ended
  std::vector<Finding> findings;            // one per violated property, by first step
  Coverage coverage;
};

// The logger used when Options has none: progress lines on standard error.
marrowtide::Logger DefaultLogger();

// The first failing check of the options, in the order of the fields:
// "runner: Connection is required", "runner: Driver is required",
// "runner: Verifier is required", "runner: TraceWriter is required",
// "runner: Duration must be positive".
[[nodiscard]] Status Validate(const Options& options);

// Runs the loop until the duration has passed or ctx is done (a normal end,
// at the top of an iteration), or a step fails. outcome is filled as the
// run goes; on an error it holds what was built so far, without ended.
// REQUIRES: outcome is not null.
[[nodiscard]] Status Run(const Context& ctx, const Options& options, Outcome* outcome);

// The screen name in the "screen" snapshot: "" when absent or JSON null;
// an error when the value is not a JSON string.
[[nodiscard]] Result<std::string> ScreenFromSnapshot(const agent::Snapshots& snapshots);

}  // namespace marrowtide::runner
