// Reads a file line by line, with each line's byte offset, in large chunks.
//
// Hand-written rather than a std::getline loop: the run index must read a
// trace at close to the speed of counting its line feeds, and hand each line
// to simdjson without copying it. Every line it returns is followed by at
// least kDecodePadding readable bytes, as simdjson requires.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace marrowtide::inspect {

struct Line {
  std::string_view text;   // without its line feed; valid until the next Next()
  int64_t offset = 0;      // where the line starts in the file
  int64_t length = 0;      // bytes the line takes, line feed included
  bool terminated = true;  // false for a final line without a line feed
};

// Not thread-safe. Does not own the fd; reads from the fd's current position
// with read(2), so offsets count from there.
class LineReader {
 public:
  // A line longer than max_line fails Next() with "line longer than N bytes".
  explicit LineReader(int fd, size_t max_line = std::numeric_limits<size_t>::max());

  // The next line, or nullopt at the end of the file.
  Result<std::optional<Line>> Next();

 private:
  Status Fill();  // reads more after the unconsumed bytes; sets eof_

  int fd_;
  size_t max_line_;
  std::vector<char> buf_;  // capacity() + padding bytes
  size_t begin_ = 0;       // first unconsumed byte
  size_t end_ = 0;         // one past the last byte read
  size_t scanned_ = 0;     // bytes after begin_ already searched for '\n'
  int64_t offset_ = 0;     // file offset of buf_[begin_]
  bool eof_ = false;
};

// Reads the line that starts at offset with pread, without its line feed (a
// final line without one is taken as it is). A read fault, or no byte at the
// offset, fails with "read step line: <cause>".
Result<std::string> ReadLineAt(int fd, int64_t offset);

}  // namespace marrowtide::inspect
