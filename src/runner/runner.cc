#include "runner/runner.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>

#include <simdjson.h>

#include "base/json.h"
#include "base/json_read.h"
#include "hierarchy/coverage.h"
#include "hierarchy/tree.h"
#include "runner/action_label.h"
#include "runner/apply_action.h"
#include "runner/capture.h"
#include "runner/workers.h"
#include "base/progress_log.h"

namespace marrowtide::runner {
namespace {

using hierarchy::Tree;
using TreePtr = std::shared_ptr<const Tree>;

// Metrics, logs and the after-action screenshot; the hierarchy is fetched
// on the loop's own thread.
constexpr int kCaptureWorkers = 3;

// The wall clock read once and advanced by the monotonic clock.
std::function<WallTime()> MonotonicWallClock() {
  WallTime wall_start = WallClock::now();
  Clock::time_point mono_start = Clock::now();
  return [=] { return wall_start + (Clock::now() - mono_start); };
}

// What the four concurrent captures of a step produced.
struct StepCaptures {
  TreePtr tree;                  // null when the fetch failed
  std::optional<Error> tree_error;
  std::optional<Metrics> metrics;
  std::vector<LogEntry> logs;
  bool paused_picture_taken = false;  // the step's own picture is written
};

Result<TreePtr> FetchHierarchy(const Context& ctx, driver::DeviceDriver& driver) {
  auto text = driver.Hierarchy(ctx);
  if (!text) return std::unexpected(text.error());
  auto tree = hierarchy::Parse(*text);
  if (!tree) return std::unexpected(tree.error());
  return std::make_shared<const Tree>(std::move(*tree));
}

// Runs the captures at once and returns when all have finished. Each task
// writes only its own slot; none can fail the group. The hierarchy fetch
// runs on the calling thread while the others run on the workers.
StepCaptures CaptureStep(Workers& workers, const Context& ctx, const Options& opts,
                         const Logger& logger, int64_t step, WallTime logs_since,
                         std::optional<int64_t> pending_after, bool held) {
  StepCaptures out;
  std::vector<std::function<void()>> tasks{
      [&] { out.metrics = CaptureMetrics(ctx, opts, logger, step); },
      [&] { out.logs = CollectLogs(ctx, *opts.driver, logs_since); },
  };
  if (pending_after && held) {
    // The screen has not changed since the idle wait: the after picture of
    // the last step is also this step's paused one.
    tasks.push_back([&] { CaptureHeldScreenshot(ctx, opts, logger, *pending_after, step); });
    out.paused_picture_taken = true;
  } else if (pending_after) {
    tasks.push_back([&] { CaptureScreenshot(ctx, opts, logger, *pending_after, true); });
  }
  workers.Start(std::move(tasks));
  auto tree = FetchHierarchy(ctx, *opts.driver);
  if (tree) {
    out.tree = std::move(*tree);
  } else {
    out.tree_error = tree.error();
  }
  workers.Wait();
  return out;
}

Result<agent::Message> SnapshotStep(const Context& ctx, const Options& opts) {
  Duration timeout = opts.snapshot_timeout < std::chrono::nanoseconds(1) ? kDefaultSnapshotTimeout
                                                                         : opts.snapshot_timeout;
  Context snapshot_ctx = ctx.WithTimeout(timeout);
  auto msg = opts.connection->Snapshot(snapshot_ctx);
  snapshot_ctx.Cancel();
  return msg;
}

std::vector<std::string> ViolationNames(const std::map<std::string, ltl::Verdict>& verdicts) {
  std::vector<std::string> names;
  for (const auto& [name, verdict] : verdicts) {
    if (verdict == ltl::Verdict::kViolated) names.push_back(name);
  }
  return names;
}

void WaitForIdle(const Context& ctx, const Options& opts, const Logger& logger, int64_t step) {
  Context idle_ctx = ctx.WithTimeout(opts.idle_timeout);
  Status st = opts.driver->WaitForIdle(idle_ctx, opts.idle_timeout);
  // Running into the deadline is the normal way for a busy app to end the
  // wait; only other failures are worth a line.
  if (!st && !idle_ctx.Done()) {
    logger.Warn("wait_for_idle failed", {Int("step", step), ErrAttr(st.error())});
  }
  idle_ctx.Cancel();
}

// The loop's state carried from one step to the next.
struct LoopState {
  int64_t step = 0;
  WallTime previous_start{};  // zero before step 1: no lower bound for logs
  std::optional<verifier::Action> last_action;
  std::optional<int64_t> pending_after;  // the step whose after-screenshot is due
  // The traced form of last_action with the hierarchy and the step it was
  // chosen at, for findings.
  std::optional<trace::Action> last_traced;
  TreePtr last_tree;
  int64_t last_action_step = 0;
  std::set<std::string> violated;  // every property violated so far
  bool stop_after_violation = false;
  bool held = false;  // the screen held still since the last idle wait
  size_t setup_done = 0;  // the spec's setup actions taken so far
};

// The spec's setup action i (from 0). A setup is a script: one whose
// target is not on the screen cannot be skipped as a generator's choice
// would be, so it ends the run naming the action. Without a hierarchy the
// driver looks for the target itself.
Result<verifier::Action> SetupAction(const std::vector<verifier::Action>& setup, size_t i,
                                     const Tree* tree) {
  const verifier::Action& a = setup[i];
  bool targeted = a.kind == verifier::kTap || a.kind == verifier::kInputText;
  bool own_point = a.x > 0 && a.y > 0;
  if (targeted && !own_point && !a.on.empty() && tree != nullptr && tree->Find(a.on) == nullptr) {
    return Errorf("setup action {} of {} ({}): target {} is not on the screen", i + 1,
                  setup.size(), a.kind, Quote(a.on));
  }
  return a;
}

class Loop {
 public:
  Loop(const Context& ctx, const Options& opts, Outcome* outcome)
      : ctx_(ctx),
        opts_(opts),
        logger_(opts.logger ? *opts.logger : DefaultLogger()),
        now_(opts.now ? opts.now : MonotonicWallClock()),
        outcome_(outcome) {}

  Status Run() {
    outcome_->started = now_();
    WallTime deadline = AddSaturated(outcome_->started, opts_.duration);
    for (;;) {
      if (EndReason end = ShouldEnd(deadline); end != EndReason::kNone) {
        if (state_.pending_after) CaptureScreenshot(ctx_, opts_, logger_, *state_.pending_after, true);
        outcome_->ended = now_();
        outcome_->end = end;
        return Ok();
      }
      if (auto st = Step(); !st) return st;
      if (opts_.on_step) opts_.on_step(*outcome_);
    }
  }

 private:
  Status Step();
  // The screen name, or "" after logging why the snapshot gave none.
  std::string Screen(int64_t step, Result<std::string> screen);
  // Evaluates the properties; returns the violated names after logging
  // their predicate errors.
  Result<std::vector<std::string>> Judge(int64_t step);
  // Why the loop should end at the top of this iteration, or kNone.
  EndReason ShouldEnd(WallTime deadline) const;
  // Findings and explanations of the properties first violated at this step.
  void RecordFirstViolations(int64_t step, const std::vector<std::string>& violations,
                             const std::vector<Exception>& exceptions, trace::Step& line);
  Status Perform(int64_t step, const Tree* tree, std::optional<verifier::Action>& action,
                 trace::Action* traced);
  void Settle(int64_t step);

  const Context& ctx_;
  const Options& opts_;
  Logger logger_;
  std::function<WallTime()> now_;
  Outcome* outcome_;
  LoopState state_;
  Workers workers_{kCaptureWorkers};
};

Status Loop::Step() {
  WallTime start = now_();
  int64_t step = ++state_.step;

  StepCaptures cap = CaptureStep(workers_, ctx_, opts_, logger_, step, state_.previous_start,
                                 state_.pending_after, state_.held);
  if (cap.tree_error) {
    logger_.Warn("hierarchy fetch failed", {Int("step", step), ErrAttr(*cap.tree_error)});
  }
  std::vector<std::string> turned_back = opts_.driver->TakeTurnedBack();
  for (const std::string& url : turned_back) {
    logger_.Warn("navigation out of the app turned back", {Int("step", step), Str("url", url)});
  }
  const Tree* tree = cap.tree.get();
  int64_t nodes = tree ? static_cast<int64_t>(tree->elements().size()) : 0;

  auto msg = SnapshotStep(ctx_, opts_);
  std::optional<Exception> crash = opts_.driver->Crash();
  if (!msg && crash) return Errorf("step {}: {}", step, crash->message);
  if (!msg) return Wrap(msg.error(), "step {} snapshot", step);
  // A crash is a finding: the step records it and the spec sees it.
  if (crash && std::find(msg->exceptions.begin(), msg->exceptions.end(), *crash) ==
                   msg->exceptions.end()) {
    msg->exceptions.push_back(*crash);
  }
  Result<std::string> screen_name = ScreenFromSnapshot(msg->snapshots);
  std::string state_key = hierarchy::StateKey(screen_name ? *screen_name : "", tree);
  if (auto st = opts_.verifier->PushSnapshot({.snapshots = msg->snapshots,
                                              .tree = cap.tree,
                                              .last_action = state_.last_action,
                                              .step_time = start,
                                              .run_start = outcome_->started,
                                              .logs = std::move(cap.logs),
                                              .exceptions = msg->exceptions,
                                              .state_key = state_key});
      !st) {
    return Wrap(st.error(), "step {} push", step);
  }
  std::string screen = Screen(step, std::move(screen_name));
  logger_.Info("step", {Int("index", step), Str("screen", screen), Int("nodes", nodes)});

  auto violations = Judge(step);
  if (!violations) return std::unexpected(violations.error());
  std::optional<verifier::Action> action;
  const std::vector<verifier::Action>& setup = opts_.verifier->SetupActions();
  if (!opts_.action_source && state_.setup_done < setup.size()) {
    auto next = SetupAction(setup, state_.setup_done++, tree);
    if (!next) return Wrap(next.error(), "step {} setup", step);
    action = std::move(*next);
  } else if (opts_.action_source) {
    auto next = opts_.action_source->Next(step, tree, *violations);
    if (!next) return Wrap(next.error(), "step {} next action", step);
    action = std::move(*next);
  } else if (auto next = opts_.verifier->NextAction(); next) {
    action = std::move(*next);
  } else if (!Is(next.error(), ErrorCode::kNoAction)) {
    return Wrap(next.error(), "step {} next action", step);
  }

  trace::Step line{.index = step,
                   .timestamp = ZonedTime::Local(start),
                   .screen = std::move(screen),
                   .snapshots = msg->snapshots,
                   .exceptions = msg->exceptions,
                   .violations = *violations,
                   .residuals = EncodeResiduals(opts_.verifier->Residuals()),
                   .metrics = cap.metrics,
                   .state_key = state_key,
                   .turned_back = std::move(turned_back)};
  if (action) {
    line.action = TraceActionFor(*action, tree);
    line.action->target = verifier::TargetKeyOf(*action, tree);
  }
  if (tree) line.hierarchy = hierarchy::MarshalJson(*tree);
  RecordFirstViolations(step, *violations, msg->exceptions, line);
  if (!cap.paused_picture_taken && !crash) CaptureScreenshot(ctx_, opts_, logger_, step, false);
  // The line is written once the action was performed, so that it says
  // where a tap landed, what it hit, or why it was skipped; a failed
  // release or action still leaves the line. Nothing more can happen in
  // a crashed page.
  Status performed =
      crash ? Status(Errorf("step {}: {}", step, crash->message))
            : Perform(step, tree, action, line.action ? &*line.action : nullptr);
  if (auto st = opts_.trace_writer->WriteStep(line); !st) {
    return Wrap(st.error(), "step {} trace", step);
  }
  outcome_->step_count = step;
  Coverage& cov = outcome_->coverage;
  cov.state_keys.insert(state_key);
  if (line.action) cov.pair_keys.insert({state_key, line.action->target});
  cov.states = int64_t(cov.state_keys.size());
  cov.pairs = int64_t(cov.pair_keys.size());
  if (!violations->empty()) outcome_->violations.push_back({step, std::move(*violations)});
  if (!performed) return performed;

  // Kept for the findings of the next step, which label it only if needed;
  // a skipped action led nowhere.
  if (state_.last_action) {
    state_.last_traced = std::move(line.action);
    state_.last_tree = cap.tree;
    state_.last_action_step = step;
  } else {
    state_.last_traced.reset();
  }
  Settle(step);
  state_.previous_start = start;
  return Ok();
}

EndReason Loop::ShouldEnd(WallTime deadline) const {
  // The clock is read once per check, first, whatever ends the run.
  const bool time_is_up = now_() >= deadline;
  if (ctx_.Done()) return EndReason::kCancelled;
  if (opts_.stop_requested && opts_.stop_requested()) return EndReason::kStopRequested;
  if (opts_.action_source && opts_.action_source->Done()) return EndReason::kSourceDone;
  if (state_.stop_after_violation) return EndReason::kViolation;
  if (opts_.max_steps > 0 && outcome_->step_count >= opts_.max_steps) return EndReason::kMaxSteps;
  if (time_is_up) return EndReason::kDuration;
  return EndReason::kNone;
}

void Loop::RecordFirstViolations(int64_t step, const std::vector<std::string>& violations,
                                 const std::vector<Exception>& exceptions, trace::Step& line) {
  for (const std::string& name : violations) {
    if (!state_.violated.insert(name).second) continue;
    Finding f{.property = name, .step = step, .exceptions = exceptions};
    // The action performed after the previous step led into this state.
    if (state_.last_traced && state_.last_action_step == step - 1) {
      f.cause = state_.last_traced;
      f.cause_step = state_.last_action_step;
      f.cause_label = ActionLabel(*state_.last_traced, state_.last_tree.get());
    }
    f.explanation = opts_.verifier->Explain(name);
    if (f.explanation) line.explanations[name] = *f.explanation;
    outcome_->findings.push_back(std::move(f));
  }
  if (opts_.stop_on_violation && !violations.empty()) state_.stop_after_violation = true;
}

std::string Loop::Screen(int64_t step, Result<std::string> screen) {
  if (screen) return std::move(*screen);
  logger_.Warn("screen snapshot decode failed", {Int("step", step), ErrAttr(screen.error())});
  return {};
}

Result<std::vector<std::string>> Loop::Judge(int64_t step) {
  auto verdicts = opts_.verifier->EvaluateProperties();
  if (!verdicts) return Wrap(verdicts.error(), "step {} evaluate", step);
  std::vector<std::string> violations = ViolationNames(*verdicts);
  for (const std::string& name : violations) {
    if (auto err = opts_.verifier->PredicateError(name)) {
      logger_.Warn("predicate error", {Int("step", step), Str("property", name), ErrAttr(*err)});
    }
  }
  return violations;
}

// Lets the app run again and performs the action; a target that is not on
// the screen skips it with a warning. What happened goes into `traced`.
Status Loop::Perform(int64_t step, const Tree* tree, std::optional<verifier::Action>& action,
                     trace::Action* traced) {
  state_.last_action.reset();
  if (auto st = opts_.connection->Release(ctx_); !st) {
    return Wrap(st.error(), "step {} release", step);
  }
  if (!action) return Ok();
  auto applied = PerformAction(ctx_, *opts_.driver, tree, *action);
  if (!applied) return Wrap(applied.error(), "step {} apply", step);
  if (traced) StampApplied(*traced, *applied);
  if (applied->skipped) {
    logger_.Warn("action skipped",
                 {Int("step", step), Str("kind", action->kind), ErrAttr(*applied->skipped)});
    return Ok();
  }
  state_.last_action = WithHit(std::move(*action), *applied);
  return Ok();
}

// Waits for the app to settle after the step's action.
void Loop::Settle(int64_t step) {
  WaitForIdle(ctx_, opts_, logger_, step);
  state_.pending_after = state_.last_action ? std::optional<int64_t>(step) : std::nullopt;
  state_.held = state_.last_action && opts_.driver->HeldStill();
}

}  // namespace

Logger DefaultLogger() {
  static const Logger logger =
      NewProgressLogger(std::make_shared<FdWriter>(STDERR_FILENO));
  return logger;
}

Status Validate(const Options& o) {
  if (o.connection == nullptr) return MakeError("runner: Connection is required");
  if (o.driver == nullptr) return MakeError("runner: Driver is required");
  if (o.verifier == nullptr) return MakeError("runner: Verifier is required");
  if (o.trace_writer == nullptr) return MakeError("runner: TraceWriter is required");
  if (o.duration <= Duration::zero()) return MakeError("runner: Duration must be positive");
  return Ok();
}

Status Run(const Context& ctx, const Options& options, Outcome* outcome) {
  *outcome = Outcome{};
  if (auto st = Validate(options); !st) return st;
  return Loop(ctx, options, outcome).Run();
}

Result<std::string> ScreenFromSnapshot(const agent::Snapshots& snapshots) {
  auto it = snapshots.find("screen");
  if (it == snapshots.end()) return std::string();
  simdjson::padded_string raw(it->second);
  simdjson::dom::parser parser;
  simdjson::dom::element value;
  if (auto err = parser.parse(raw).get(value)) {
    // simdjson refuses a lone surrogate escape (a name cut inside an emoji)
    // that a lenient reader takes as U+FFFD.
    std::string_view text = it->second;
    size_t first = text.find_first_not_of(" \t\r\n");
    if (err == simdjson::STRING_ERROR && first != std::string_view::npos && text[first] == '"' &&
        CompactJson(text)) {
      return UnquoteJsonLenient(text.substr(first));
    }
    return Errorf("decode screen: {}", simdjson::error_message(err));
  }
  switch (value.type()) {
    case simdjson::dom::element_type::NULL_VALUE:
      return std::string();
    case simdjson::dom::element_type::STRING:
      return std::string(value.get_string().value());
    default:
      return Errorf("json: cannot unmarshal {} into a string", JsonTypeName(value.type()));
  }
}

}  // namespace marrowtide::runner
