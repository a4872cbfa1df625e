#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <vector>

namespace marrowtide {
namespace {

Status WriteAll(int fd, std::string_view data, const std::string& name) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ErrnoError("write " + name, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

std::string RandomSuffix() {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  return std::to_string(gen() % 1000000000ULL);
}

}  // namespace

Result<int> OpenRegularFileBeneath(const std::filesystem::path& root,
                                   const std::filesystem::path& relative) {
  const std::string shown = (root / relative).string();
  int dir = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::unexpected(ErrnoError("open " + shown, errno));
  std::vector<std::string> names;
  for (const auto& part : relative) names.push_back(part.string());
  for (size_t i = 0; i < names.size(); i++) {
    const std::string& name = names[i];
    if (name.empty() || name == "." || name == ".." || name == "/") {
      close(dir);
      return MakeError("open " + shown + ": not a plain relative path");
    }
    bool last = i + 1 == names.size();
    // O_NOFOLLOW refuses a link at every step (ELOOP, or ENOTDIR for an
    // O_PATH directory step); O_NONBLOCK keeps a FIFO from blocking.
    int flags = last ? O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC
                     : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = openat(dir, name.c_str(), flags);
    int err = errno;
    close(dir);
    if (next < 0) return std::unexpected(ErrnoError("open " + shown, err));
    dir = next;
  }
  struct stat st;
  if (names.empty() || fstat(dir, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(dir);
    return MakeError("open " + shown + ": not a regular file");
  }
  return dir;
}

Result<std::string> ReadFile(const std::filesystem::path& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(ErrnoError("open " + path.string(), errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      close(fd);
      return std::unexpected(ErrnoError("read " + path.string(), e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

Status WriteFile(const std::filesystem::path& path, std::string_view data, int mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(ErrnoError("open " + path.string(), errno));
  auto st = WriteAll(fd, data, path.string());
  if (close(fd) != 0 && st) return std::unexpected(ErrnoError("close " + path.string(), errno));
  return st;
}

Status WriteFileAtomic(const std::filesystem::path& path, std::string_view data, int mode) {
  std::filesystem::path tmp = path;
  tmp += ".tmp-" + RandomSuffix();
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(ErrnoError("open " + tmp.string(), errno));
  auto st = WriteAll(fd, data, tmp.string());
  if (st && fsync(fd) != 0) st = std::unexpected(ErrnoError("sync " + tmp.string(), errno));
  close(fd);
  if (st && rename(tmp.c_str(), path.c_str()) != 0) {
    st = std::unexpected(ErrnoError("rename " + tmp.string(), errno));
  }
  if (!st) unlink(tmp.c_str());
  return st;
}

Status MakeDirs(const std::filesystem::path& path, int mode) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return std::unexpected(ErrnoError("mkdir " + path.string(), ec.value()));
  (void)mode;
  return Ok();
}

std::filesystem::path TempDir() {
  const char* t = std::getenv("TMPDIR");
  if (t == nullptr || *t == '\0') return "/tmp";
  return t;
}

Result<std::filesystem::path> MakeTempDir(std::string_view pattern,
                                          const std::filesystem::path& base) {
  std::filesystem::path root = base.empty() ? TempDir() : base;
  for (int i = 0; i < 100; ++i) {
    std::filesystem::path p = root / (std::string(pattern) + RandomSuffix());
    if (mkdir(p.c_str(), 0700) == 0) return p;
    if (errno != EEXIST) return std::unexpected(ErrnoError("mkdir " + p.string(), errno));
  }
  return MakeError("mkdir: could not pick a free temporary name");
}

}  // namespace marrowtide
