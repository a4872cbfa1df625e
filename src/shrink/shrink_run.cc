/*
 * Turns a recorded run that violated a property into a shorter action list, a new run directory
 * and an action file. ShrinkRun reads the run, bundles its spec, picks the property and cuts the
 * recording at the first violation. It then proves on a session pool that the cut list still
 * fails, searches for a shorter one under a time budget while ProgressView shows the state, and
 * replays the result once on a new session. The steps build on each other, and an error in any of
 * them ends the call.
 */
#include "shrink/shrink_run.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "base/text.h"
#include "replay/action_file.h"
#include "replay/recorded.h"
#include "replay/session.h"
#include "shrink/pool.h"
#include "verifier/verifier.h"

namespace marrowtide::shrink {
namespace fs = std::filesystem;
namespace {

// The result of the write is dropped, so output that cannot be written does not stop a shrink.
void Print(const std::shared_ptr<OutputWriter>& out, std::string_view text) { (void)out->Write(text); }

std::string Seconds(Duration d) {
  // Cut to whole milliseconds first, so finer digits do not reach the output.
  return FormatDuration(std::chrono::duration_cast<std::chrono::milliseconds>(d));
}

// The spec's property names, from a spec engine loaded with the bundle.
Result<std::vector<std::string>> PropertyNames(const bundler::BundleResult& bundle,
                                               int64_t memory_mib) {
  // The shift turns MiB into bytes: 256 becomes 268435456.
  auto v = verifier::Verifier::New({verifier::WithMemoryLimit(static_cast<uint64_t>(memory_mib) << 20)});
  if (!v) return Wrap(v.error(), "verifier");
  if (auto st = (*v)->Load(bundle.program); !st) return Wrap(st.error(), "load spec");
  return (*v)->PropertyNames();
}

// The property to shrink for: the one asked for, which the spec must
// define and the run must have violated, else the run's first.
Result<std::string> ChooseProperty(const ShrinkSettings& s, const replay::RecordedRun& run,
                                   const std::vector<std::string>& defined) {
  std::string name = Quote(s.run_dir.string());
  if (s.property.empty()) {
    // ShrinkRun makes the same check before it bundles the spec. Here it guards the front() below.
    if (run.violated.empty()) return Errorf("run {}: no violation to shrink", name);
    return run.violated.front();
  }
  // Asked before the violation check, so a mistyped name is answered with the names the spec does
  // define.
  if (std::ranges::find(defined, s.property) == defined.end()) {
    return Errorf("the spec {} defines no property {} (it has: {})", Quote(run.meta.spec_path),
                  Quote(s.property), FormatList(defined));
  }
  if (!run.first_violation.contains(s.property)) {
    return Errorf("run {}: property {} was never violated, no violation to shrink (violated: {})",
                  name, Quote(s.property), FormatList(run.violated));
  }
  return s.property;
}

// A word as a POSIX shell reads it back: plain when it is only safe
// characters, else in single quotes.
std::string ShellWord(std::string_view word) {
  // An empty word is not plain: it becomes '' so that it still counts as an argument. The cast is
  // needed because isalnum is undefined for negative values.
  bool plain = !word.empty() && std::ranges::all_of(word, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("_/.:=@%+,-").find(c) != std::string_view::npos;
  });
  if (plain) return std::string(word);
  std::string out = "'";
  // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped quote
  // added and the quoting opened again: it's becomes 'it'\''s'.
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void PrintList(const std::shared_ptr<OutputWriter>& out, const ActionList& list) {
  // The list can shrink to nothing when the violation shows without any action.
  if (list.empty()) Print(out, "  (no actions: the app violates it as it starts)\n");
  for (size_t i = 0; i < list.size(); ++i) {
    Print(out, fmt::format("  {}. {}\n", i + 1, replay::DescribeAction(list[i])));
  }
}

}  // namespace

// On a terminal, one line is redrawn at every call. Elsewhere whole lines are printed, and less
// often, so that a log stays readable.
void ProgressView::Update(const Progress& p) {
  if (terminal_) {
    constexpr size_t kWidth = 20;
    // The bar shows the share of actions removed: from 6 down to 3 fills (6 - 3) * 20 / 6 = 10 of
    // 20 places. A start of 0 would divide by zero and counts as full, and the minimum keeps the
    // unsigned subtraction from wrapping.
    size_t done = start_ == 0 ? kWidth : (start_ - std::min(p.best_length, start_)) * kWidth / start_;
    // The carriage return and the escape sequence go back to the start of the line and erase it,
    // so a shorter text leaves no remains.
    Print(out_, fmt::format("\r\x1b[K[{}{}] {} candidates | trying {} | best {} of {} | {}",
                            std::string(done, '#'), std::string(kWidth - done, '-'), p.candidates,
                            p.current_length, p.best_length, start_, Seconds(p.elapsed)));
    drawn_ = true;
    return;
  }
  // A line is due when the best length has changed or 10 seconds have passed since the last one.
  if (p.best_length == last_best_ && p.elapsed - last_line_ < std::chrono::seconds(10)) return;
  last_best_ = p.best_length;
  last_line_ = p.elapsed;
  Print(out_, fmt::format("shrink: {} candidates, trying {}, best {} of {}, {}\n", p.candidates,
                          p.current_length, p.best_length, start_, Seconds(p.elapsed)));
}

void ProgressView::Finish() {
  // The redrawn line has no newline of its own, so one is added before other output follows.
  // Clearing the flag makes a second call print nothing.
  if (drawn_) Print(out_, "\n");
  drawn_ = false;
}

Status ShrinkRun(const Context& ctx, const ShrinkSettings& s, std::shared_ptr<OutputWriter> out,
                 bool terminal) {
  // The settings are checked before any file is read or any session opened.
  if (s.times < 1) return Errorf("--times must be at least 1 (got {})", s.times);
  if (s.workers < 1) return Errorf("--workers must be at least 1 (got {})", s.workers);
  if (s.budget <= Duration::zero()) return Errorf("--budget must be positive (got {})", FormatDuration(s.budget));
  auto run = replay::ReadRecordedRun(s.run_dir);
  if (!run) return std::unexpected(run.error());
  const trace::Meta& meta = run->meta;
  // Each worker needs an app instance of its own, which a single device cannot give.
  if (s.workers > 1 && meta.platform != "web") {
    return Errorf("--workers above 1 needs a web run: one {} device runs one app at a time",
                  meta.platform);
  }
  // Reported here to spare the bundling and the loading of the spec when there is nothing to
  // shrink.
  if (s.property.empty() && run->violated.empty()) {
    return Errorf("run {}: no violation to shrink", Quote(s.run_dir.string()));
  }
  auto bundle = replay::BundleSpec(ctx, meta.spec_path, out);
  if (!bundle) return std::unexpected(bundle.error());
  // The spec may have been edited since the recording. That is worth a warning but not an error,
  // because the replay below shows whether the violation still occurs.
  if (bundle->sha256 != meta.bundle_sha256) {
    Print(out, fmt::format("warning: the spec's bundle differs from the one the run used "
                           "(sha256={} now, {} then): its properties may judge differently\n",
                           bundle->sha256.substr(0, 12), meta.bundle_sha256.substr(0, 12)));
  }
  auto defined = PropertyNames(*bundle, s.spec_memory_mib);
  if (!defined) return std::unexpected(defined.error());
  auto property = ChooseProperty(s, *run, *defined);
  if (!property) return std::unexpected(property.error());

  int64_t first_step = run->first_violation.at(*property);
  // Actions from the violating step onwards cannot have caused it, so they are dropped before the
  // search. With a first violation at step 7, the six actions before it remain.
  ActionList cut = run->ActionsBefore(first_step);
  Print(out, fmt::format("shrinking {} for {}: first violated at step {}, {} actions before it "
                         "(of {})\n",
                         s.run_dir.string(), *property, first_step, cut.size(), run->actions.size()));

  // Used for the pool and again for the final session, so both run the same app under the same
  // memory limit.
  replay::Target target{.spec = meta.spec_path,
                        .bundle_id = meta.bundle_id,
                        .platform = meta.platform,
                        .avd = s.avd,
                        .device = s.device,
                        .spec_memory_mib = s.spec_memory_mib};
  PoolOptions popts{.property = *property, .tries = s.times, .seed = meta.seed};
  auto pool = SessionPool::Open(ctx, target, *bundle, static_cast<int>(s.workers), popts);
  if (!pool) return std::unexpected(pool.error());

  // Shrink takes it as given that its input fails, so this must be shown first. It runs under ctx
  // and does not use up the budget.
  auto fails = (*pool)->Fails(ctx, cut);
  if (!fails) return Wrap(fails.error(), "replay the {} actions before step {}", cut.size(), first_step);
  if (!*fails) {
    return Errorf("the {} actions before step {} did not violate {} again in {} replay(s): the "
                  "violation may depend on timing (try --times)",
                  cut.size(), first_step, *property, s.times);
  }

  // The budget starts only now and covers the search alone. The final replay uses ctx, so a spent
  // budget does not cut it short.
  Context budget = ctx.WithTimeout(s.budget);
  ProgressView view(out, terminal, cut.size());
  // The callback refers to view, which outlives the call, and runs on this thread, so it needs no
  // lock.
  auto shrunk = Shrink(budget, cut, **pool, {.on_progress = [&](const Progress& p) { view.Update(p); }});
  // Called before the error check, so that an error message also starts on a line of its own.
  view.Finish();
  budget.Cancel();
  // Closes the pool's sessions before another is opened, since a device runs one app at a time.
  pool->reset();
  if (!shrunk) return Wrap(shrunk.error(), "shrink");

  // The final replay, with pictures, on a fresh session: a candidate cut
  // short by the budget may have left the last one mid-exchange.
  auto session = replay::Session::Open(ctx, target, *bundle, nullptr);
  if (!session) return std::unexpected(session.error());
  // Without an output setting, the new run goes beside the original and not into it.
  fs::path output = s.output.empty() ? replay::BesideRun(s.run_dir) : s.output;
  // Stops at the chosen property as the candidates did, and uses the recorded seed again. The
  // cleaned path drops a trailing slash, so the link to the source run does not depend on how it
  // was typed.
  auto final_run = (*session)->Replay(ctx, shrunk->actions,
                                      {.output = output,
                                       .shrunk_from = replay::CleanRunPath(s.run_dir).string(),
                                       .seed = meta.seed,
                                       .stop_on = *property});
  if (!final_run) return Wrap(final_run.error(), "final replay");

  replay::ActionFile file{.platform = meta.platform,
                          .bundle_id = meta.bundle_id,
                          .spec_path = meta.spec_path,
                          .property = *property,
                          .source_run = replay::CleanRunPath(s.run_dir).string(),
                          .actions = shrunk->actions};
  // The action file lies in the final run's directory, so it is written only after that replay has
  // gone through.
  fs::path actions_path = final_run->dir / "actions.json";
  if (auto st = replay::WriteActionFile(actions_path, file); !st) return st;

  Print(out, fmt::format("\nshrunk {} from {} to {} action(s) in {} candidates, {}{}\n", *property,
                         cut.size(), shrunk->actions.size(), shrunk->candidates, Seconds(shrunk->took),
                         shrunk->one_minimal ? " (1-minimal: removing any one action loses the violation)"
                                             : " (the budget ran out: the list may not be minimal)"));
  PrintList(out, shrunk->actions);
  // The result may fail to show the violation this time if it is flaky. That gives a warning,
  // while the action file stays and the call still succeeds.
  auto again = final_run->first_violation.find(*property);
  if (again == final_run->first_violation.end()) {
    Print(out, fmt::format("warning: the final replay did not violate {}: the violation is flaky "
                           "(try --times)\n", *property));
  } else {
    Print(out, fmt::format("final replay violates {} at step {}\n", *property, again->second));
  }
  // The values in the command are quoted for the shell, so it can be pasted even when a path holds
  // spaces. The two lines above it show the paths as they are.
  Print(out, fmt::format("run dir: {}\naction file: {}\nreplay it with: marrowtide replay --actions {} "
                         "--spec {} --bundle-id {} --platform {}\n",
                         final_run->dir.string(), actions_path.string(), ShellWord(actions_path.string()),
                         ShellWord(meta.spec_path), ShellWord(meta.bundle_id), ShellWord(meta.platform)));
  return Ok();
}

}  // namespace marrowtide::shrink
