/*
 * Pushes one buffer through write(2) under a lock, advancing past short writes and retrying EINTR,
 * until it is empty or write fails.
 */
#include "base/output.h"

#include <unistd.h>

#include <cerrno>

namespace marrowtide {

Status FdWriter::Write(std::string_view data) {
  std::lock_guard lock(mu_);
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ErrnoError("write", errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

}  // namespace marrowtide
