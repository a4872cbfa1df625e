/*
 * Shows a run's progress as one status text, built from the outcome after each step and kept so
 * that it can be drawn again. Log records and updates may come from different threads, so both
 * take one mutex around their writes and the state they share. On a terminal a record wipes the
 * live line, prints itself and has the line redrawn; elsewhere the text is printed only now and
 * then.
 */
#include "testrun/progress_bar.h"

#include <unistd.h>

#include <fmt/format.h>

#include "base/progress_log.h"

namespace marrowtide::testrun {
namespace {

// "1:05" or "1:02:03".
std::string Clock(Duration d) {
  // A run past its duration has negative time left, shown as 0:00. Fractions are cut, so 1.9s
  // reads 0:01.
  int64_t s = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(d).count());
  if (s >= 3600) return fmt::format("{}:{:02d}:{:02d}", s / 3600, s / 60 % 60, s % 60);
  return fmt::format("{}:{:02d}", s / 60, s % 60);
}

// Erase the line the cursor is on and go to its start.
constexpr std::string_view kClearLine = "\r\x1b[K";

}  // namespace

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

ProgressBar::ProgressBar(std::shared_ptr<OutputWriter> out, bool terminal, Duration duration,
                         int64_t max_steps)
    : out_(std::move(out)), terminal_(terminal), duration_(duration), max_steps_(max_steps) {}

std::string ProgressBar::Text(Duration elapsed, Duration duration, int64_t steps, int64_t max_steps,
                              const std::vector<std::string>& violated) {
  double secs = std::chrono::duration<double>(elapsed).count();
  double rate = secs > 0 ? static_cast<double>(steps) / secs : 0;
  Duration left = duration - elapsed;
  // With a step limit the end may come first: estimate it at the rate so far.
  if (max_steps > 0 && rate > 0) {
    // At 20 of 50 steps and 2 steps/s, the remaining 30 take 15s.
    auto by_steps = std::chrono::duration_cast<Duration>(
        std::chrono::duration<double>(static_cast<double>(max_steps - steps) / rate));
    left = std::min(left, by_steps);
  }
  std::string text = fmt::format("[{} / {} left] {}", Clock(elapsed), Clock(left), steps);
  if (max_steps > 0) text += fmt::format("/{}", max_steps);
  text += fmt::format(" steps, {:.1f}/s, ", rate);
  if (violated.empty()) return text + "no violations";
  text += fmt::format("{} violated:", violated.size());
  for (const auto& name : violated) text += " " + name;
  return text;
}

Status ProgressBar::Handle(const LogRecord& record) {
  if (record.level == kLevelInfo && record.message == "step") return Ok();
  std::lock_guard lock(mu_);
  std::string line = ProgressHandler::FormatLine(record);
  // The erase code goes out in the same Write as the record, so no other output can come between
  // them.
  if (terminal_ && drawn_) line = std::string(kClearLine) + line;
  Status st = out_->Write(line);
  // The record ended in a newline, so no live line is left until DrawLocked puts one back.
  drawn_ = false;
  if (terminal_) DrawLocked();
  return st;
}

void ProgressBar::Update(const runner::Outcome& outcome, Duration elapsed) {
  std::vector<std::string> violated;
  for (const auto& f : outcome.findings) violated.push_back(f.property);
  std::lock_guard lock(mu_);
  text_ = Text(elapsed, duration_, outcome.step_count, max_steps_, violated);
  if (terminal_) {
    DrawLocked();
    return;
  }
  // last_plain_ starts at minus the interval, so the first update prints at once.
  if (violated.size() > violated_seen_ || elapsed - last_plain_ >= kPlainEvery) {
    violated_seen_ = violated.size();
    last_plain_ = elapsed;
    (void)out_->Write(text_ + "\n");
  }
}

void ProgressBar::Finish() {
  std::lock_guard lock(mu_);
  if (terminal_ && drawn_) (void)out_->Write("\n");
  drawn_ = false;
}

void ProgressBar::DrawLocked() {
  // Callers hold mu_. Before the first Update there is no text to draw.
  if (text_.empty()) return;
  (void)out_->Write(std::string(kClearLine) + text_);
  drawn_ = true;
}

}  // namespace marrowtide::testrun
