/*
 * Queues console lines under one mutex and evicts from the front once either bound is passed.
 * Sequence numbers separate evicted lines that an earlier Since call found in the window from
 * newer ones, which are tallied by level. Since reports matching tallies in one leading note.
 */
#include "driver/chrome/console_window.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"

namespace marrowtide::driver::chrome {
namespace {

// Indexed by level rank, so it needs one letter for each slot of dropped_.
constexpr std::string_view kLevels = "VDIWEF";

}  // namespace

int ConsoleWindow::Rank(std::string_view level) { return std::max(0, LevelRank(level)); }

void ConsoleWindow::DropOldest() {
  const Kept& oldest = lines_.front();
  if (oldest.seq >= seen_seq_) {
    Dropped& d = dropped_[static_cast<size_t>(Rank(oldest.entry.level))];
    ++d.count;
    d.last_ms = std::max(d.last_ms, oldest.entry.unix_millis);
  }
  bytes_ -= oldest.entry.message.size();
  lines_.pop_front();
}

void ConsoleWindow::Add(LogEntry entry) {
  // Cut before measuring, so bytes_ grows by the stored length, the same amount DropOldest later
  // subtracts.
  CutWithEllipsis(entry.message, kMaxLineBytes);
  std::lock_guard lock(mu_);
  bytes_ += entry.message.size();
  lines_.push_back({next_seq_++, std::move(entry)});
  while (lines_.size() > 1 && (lines_.size() > max_lines_ || bytes_ > max_bytes_)) DropOldest();
}

std::vector<LogEntry> ConsoleWindow::Since(int64_t since_ms, std::string_view min_level) {
  int min_rank = min_level.empty() ? 0 : Rank(min_level);
  std::vector<LogEntry> out;
  std::lock_guard lock(mu_);
  int64_t dropped = 0;
  int64_t last_ms = 0;
  int highest = -1;
  for (int rank = min_rank; rank < int(dropped_.size()); ++rank) {
    const Dropped& d = dropped_[size_t(rank)];
    if (d.count == 0 || d.last_ms < since_ms) continue;
    dropped += d.count;
    last_ms = std::max(last_ms, d.last_ms);
    highest = rank;
  }
  if (dropped > 0) {
    out.push_back({.unix_millis = last_ms,
                   .level = std::string(1, kLevels[size_t(highest)]),
                   .tag = "marrowtide",
                   .message = fmt::format("{} console lines were dropped: the page logged more "
                                          "between two steps than the {} lines or {} MiB kept",
                                          dropped, max_lines_, max_bytes_ >> 20)});
  }
  // Tallies below min_level go too, though the note left them out.
  dropped_ = {};
  seen_seq_ = next_seq_;
  for (const auto& [seq, e] : lines_) {
    if (e.unix_millis < since_ms) continue;
    if (!min_level.empty() && Rank(e.level) < min_rank) continue;
    out.push_back(e);
  }
  return out;
}

void ConsoleWindow::Clear() {
  std::lock_guard lock(mu_);
  lines_.clear();
  bytes_ = 0;
  // The sequence counters run on, so lines added later still number at or above seen_seq_.
  dropped_ = {};
}

}  // namespace marrowtide::driver::chrome
