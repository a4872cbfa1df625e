/*
 * Splits a file into lines inside one growing buffer. Next looks for a line feed in the unread
 * bytes and calls Fill when there is none; Fill moves the unread rest to the front or enlarges the
 * buffer, then reads more. Either step can move bytes, which is why a returned text is
 * short-lived. ReadLineAt works apart from this and leaves the fd's position alone.
 */
#include "inspect/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "inspect/runs_decode.h"

namespace marrowtide::inspect {

namespace {
constexpr size_t kChunk = 1 << 20;
}

LineReader::LineReader(int fd, size_t max_line) : fd_(fd), max_line_(max_line) {
  buf_.resize(kChunk + kDecodePadding);
}

Status LineReader::Fill() {
  size_t capacity = buf_.size() - kDecodePadding;
  // Moving waits until the buffer is full or half of it is used up, which spreads the cost over
  // many lines.
  if (begin_ > 0 && (end_ == capacity || begin_ >= capacity / 2)) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // Still full after the move means one line fills the buffer. Without more room, read would be
  // asked for 0 bytes and its 0 taken for the end of the file.
  if (end_ == capacity) {
    buf_.resize(capacity * 2 + kDecodePadding);
    capacity = buf_.size() - kDecodePadding;
  }
  ssize_t n;
  do {
    n = ::read(fd_, buf_.data() + end_, capacity - end_);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected(ErrnoError("read", errno));
  if (n == 0) eof_ = true;
  end_ += static_cast<size_t>(n);
  return Ok();
}

Result<std::optional<Line>> LineReader::Next() {
  while (true) {
    const char* start = buf_.data() + begin_;
    size_t avail = end_ - begin_;
    // Bytes already searched are skipped, so a line spanning several reads is not scanned from its
    // start each time.
    const void* nl = std::memchr(start + scanned_, '\n', avail - scanned_);
    if (nl != nullptr) {
      size_t len = static_cast<const char*>(nl) - start;
      if (len > max_line_) return Errorf("line longer than {} bytes", max_line_);
      Line line{std::string_view(start, len), offset_, static_cast<int64_t>(len + 1), true};
      begin_ += len + 1;
      offset_ += static_cast<int64_t>(len + 1);
      scanned_ = 0;
      return line;
    }
    scanned_ = avail;
    // Refuses an overlong line before its end has been read, which bounds the buffer's growth.
    if (avail > max_line_) return Errorf("line longer than {} bytes", max_line_);
    if (eof_) {
      if (avail == 0) return std::optional<Line>();
      Line line{std::string_view(start, avail), offset_, static_cast<int64_t>(avail), false};
      begin_ = end_;
      offset_ += static_cast<int64_t>(avail);
      scanned_ = 0;
      return line;
    }
    if (auto st = Fill(); !st) return std::unexpected(st.error());
  }
}

Result<std::string> ReadLineAt(int fd, int64_t offset) {
  constexpr size_t kRead = 65536;
  std::string line;
  while (true) {
    size_t old = line.size();
    line.resize(old + kRead);
    ssize_t n;
    do {
      n = ::pread(fd, line.data() + old, kRead, offset + static_cast<int64_t>(old));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      return Wrap(ErrnoError("read", errno), "read step line");
    }
    line.resize(old + static_cast<size_t>(n));
    if (auto nl = line.find('\n', old); nl != std::string::npos) {
      line.resize(nl);
      return line;
    }
    if (n == 0) {
      if (line.empty()) return Wrap(Error("EOF", ErrorCode::kEOF), "read step line");
      return line;
    }
  }
}

}  // namespace marrowtide::inspect
