// The console lines a page logged, kept between two steps in a bounded
// window: a page that floods its console (thousands of lines a second)
// must not grow the program without end. Past kMaxLines lines or
// kMaxBytes of text the oldest line goes; a line longer than kMaxLineBytes
// is cut. The next Since call that would have returned dropped lines
// starts with a note of how many went:
//
//   {tag "marrowtide", level = the highest dropped, message
//    "1234 console lines were dropped: the page logged more between two steps
//     than the 10000 lines or 8 MiB kept"}
//
// Thread-safe: Add runs on the DevTools client's thread, Since on the
// loop's.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string_view>
#include <vector>

#include "driver/driver.h"

namespace marrowtide::driver::chrome {

class ConsoleWindow {
 public:
  static constexpr size_t kMaxLines = 10000;
  static constexpr size_t kMaxBytes = 8 << 20;
  static constexpr size_t kMaxLineBytes = 16 << 10;

  explicit ConsoleWindow(size_t max_lines = kMaxLines, size_t max_bytes = kMaxBytes)
      : max_lines_(max_lines), max_bytes_(max_bytes) {}

  void Add(LogEntry entry);
  // The lines logged at or after since_ms whose level ranks at least
  // min_level's (every line when it is empty; levels outside V..F rank
  // lowest), in arrival order, after the note of the dropped ones that
  // would have been among them. The note is given once.
  std::vector<LogEntry> Since(int64_t since_ms, std::string_view min_level);
  // Forgets every line and every count.
  void Clear();

 private:
  static int Rank(std::string_view level);
  void DropOldest();  // with mu_ held

  const size_t max_lines_;
  const size_t max_bytes_;
  std::mutex mu_;
  struct Kept {
    uint64_t seq;  // arrival number
    LogEntry entry;
  };
  std::deque<Kept> lines_;  // guarded by mu_, as the rest
  size_t bytes_ = 0;        // of the messages in lines_
  uint64_t next_seq_ = 0;
  uint64_t seen_seq_ = 0;  // lines before it were there for the last Since call
  // Of the lines dropped that no Since call saw, by level rank: how many,
  // and the time of the newest.
  struct Dropped {
    int64_t count = 0;
    int64_t last_ms = 0;
  };
  std::array<Dropped, 6> dropped_{};
};

}  // namespace marrowtide::driver::chrome
