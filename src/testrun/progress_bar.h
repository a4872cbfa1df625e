// The --progress=bar display of a run: instead of a line per step, one live
// line on a terminal, redrawn after every step,
//
//   [0:12 / 0:08 left] 45 steps, 3.6/s, 2 violated: counter_matches_list no_uncaught_exception
//
// and, when the output is not a terminal, the same text as a plain line at
// most every kPlainEvery and whenever a property is violated for the first
// time. Warnings and other records still print as their own lines (the
// live line is cleared first and drawn again after them).
//
// Thread safety: Handle may be called from several threads at once (the
// loop's captures log in parallel); Update and Finish from the loop's.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "base/logger.h"
#include "base/output.h"
#include "runner/runner.h"

namespace marrowtide::testrun {

inline constexpr auto kPlainEvery = std::chrono::seconds(5);

class ProgressBar : public LogHandler {
 public:
  // duration and max_steps (0: none) give the remaining part; terminal
  // chooses the live line over plain lines.
  ProgressBar(std::shared_ptr<OutputWriter> out, bool terminal, Duration duration,
              int64_t max_steps);

  bool Enabled(int level) const override { return level >= kLevelInfo; }
  // "step" records feed the bar and print nothing; others print their line.
  Status Handle(const LogRecord& record) override;

  // After each step, with the outcome so far and the time since the loop began.
  void Update(const runner::Outcome& outcome, Duration elapsed);
  // Ends the live line, so what follows starts on a line of its own.
  void Finish();

  // The bar's text for these figures (no line end).
  static std::string Text(Duration elapsed, Duration duration, int64_t steps, int64_t max_steps,
                          const std::vector<std::string>& violated);

 private:
  void DrawLocked();

  std::shared_ptr<OutputWriter> out_;
  const bool terminal_;
  const Duration duration_;
  const int64_t max_steps_;
  std::mutex mu_;
  std::string text_;          // the live line's text; guarded by mu_
  bool drawn_ = false;        // the live line is on screen; guarded by mu_
  size_t violated_seen_ = 0;  // plain mode: findings already announced
  Duration last_plain_{-kPlainEvery};
};

// True when fd is a terminal.
bool IsTerminal(int fd);

}  // namespace marrowtide::testrun
