// The `shrink` command's work: from a run that violated a property, find a
// short action list that still violates it, and leave it as a run
// directory of its own (meta.json: shrunk_from) with the list beside it as
// an action file (actions.json) for `replay --actions`.
//
//   shrink::ShrinkRun(ctx, {.run_dir = "runs/x", .workers = 4}, out, /*terminal=*/true);
//
// Order: the recorded actions before the property's first violating step
// (nothing after it can matter for a safety property) are replayed once to
// show they still fail; then Shrink (ddmin and simplifications) on a pool
// of sessions until done or the budget is spent; then the result is
// replayed once more, with pictures, into the final run directory.
// The original run directory is only read.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/output.h"
#include "shrink/shrink.h"
#include "verifier/verifier.h"

namespace marrowtide::shrink {

inline constexpr Duration kDefaultBudget = std::chrono::minutes(10);

struct ShrinkSettings {
  std::filesystem::path run_dir;
  std::string property;  // empty: the first property the run violated
  int64_t times = 1;     // tries per candidate
  Duration budget = kDefaultBudget;
  int64_t workers = 1;
  // Where the final run directory goes; empty: beside the original.
  std::filesystem::path output;
  std::string avd;     // mobile runs: the AVD to boot when no device is ready
  std::string device;  // mobile runs: the adb serial to use
  int64_t spec_memory_mib = verifier::kDefaultMemoryLimitMib;  // see replay::Target
};

// Errors name the input: run "runs/x": no violation to shrink; the spec
// defines no property "p" (it has: a b); ...
[[nodiscard]] Status ShrinkRun(const Context& ctx, const ShrinkSettings& settings,
                               std::shared_ptr<OutputWriter> out, bool terminal);

// Shows Shrink's progress: one line redrawn in place on a terminal
// ("[####------] 34 candidates | trying 12 | best 5 of 29 | 41s"), plain
// lines otherwise (each time the best length falls, and every 10 s).
class ProgressView {
 public:
  ProgressView(std::shared_ptr<OutputWriter> out, bool terminal, size_t start_length)
      : out_(std::move(out)), terminal_(terminal), start_(start_length) {}
  void Update(const Progress& p);
  // Ends the redrawn line (nothing for plain lines).
  void Finish();

 private:
  std::shared_ptr<OutputWriter> out_;
  bool terminal_;
  size_t start_;
  size_t last_best_ = SIZE_MAX;
  Duration last_line_{};
  bool drawn_ = false;
};

}  // namespace marrowtide::shrink
