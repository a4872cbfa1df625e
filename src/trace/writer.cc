#include "trace/writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <ctime>

#include "base/files.h"
#include "base/text.h"

namespace marrowtide::trace {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kDirMode = 0755;
constexpr int kFileMode = 0644;

// Writes a picture under a temporary name beside its own and renames it into
// place: a full disk or a kill part way leaves no empty or cut picture under
// the step's name (a reader sees it whole or not at all), and a failed write
// removes what it wrote. No fsync: a picture is not worth a disk flush per
// step, and a crash loses at most the latest ones.
Status WritePictureFile(const fs::path& path, std::string_view data) {
  fs::path tmp = path;
  tmp += ".partial";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
  if (fd < 0) return std::unexpected(ErrnoError("open " + path.string(), errno));
  Status st = Ok();
  for (std::string_view rest = data; !rest.empty() && st;) {
    ssize_t n = write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      st = std::unexpected(ErrnoError("write " + path.string(), errno));
    } else {
      rest.remove_prefix(static_cast<size_t>(n));
    }
  }
  if (close(fd) != 0 && st) st = std::unexpected(ErrnoError("close " + path.string(), errno));
  if (st && rename(tmp.c_str(), path.c_str()) != 0) {
    st = std::unexpected(ErrnoError("rename " + path.string(), errno));
  }
  if (!st) unlink(tmp.c_str());
  return st;
}
// Same-second runs beyond this many in one output directory mean something
// is looping; give up rather than probe forever.
constexpr int kMaxRunSuffix = 10000;

bool IsDirectory(const fs::path& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p with the run directory's permission bits (base's MakeDirs leaves
// them to the library). Errors read "mkdir <path>: <reason>".
Status MkdirAll(const fs::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return std::unexpected(ErrnoError("mkdir " + path.string(), ENOTDIR));
  }
  fs::path parent = path.parent_path();
  if (!parent.empty() && parent != path) {
    if (auto s = MkdirAll(parent); !s) return s;
  }
  if (mkdir(path.c_str(), kDirMode) != 0) {
    int e = errno;
    if (IsDirectory(path)) return Ok();  // made meanwhile by someone else
    return std::unexpected(ErrnoError("mkdir " + path.string(), e));
  }
  return Ok();
}

// Strips trailing slashes so "runs/" and "runs" name the same directory for
// the recursion above.
fs::path WithoutTrailingSlash(fs::path p) {
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::string RunName(WallTime t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return fmt::format("{:04d}{:02d}{:02d}-{:02d}{:02d}{:02d}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

Result<fs::path> CreateRunDirectory(const fs::path& output, WallTime t) {
  return CreateRunDirectory(output, t, "");
}

Result<fs::path> CreateRunDirectory(const fs::path& output, WallTime t, std::string_view tag) {
  for (char c : tag) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') {
      return Errorf("run tag {}: only letters, digits and -", Quote(tag));
    }
  }
  if (!output.empty()) {
    if (auto st = MkdirAll(WithoutTrailingSlash(output)); !st) return Wrap(st.error(), "mkdir");
  }
  std::string name = RunName(t);
  if (!tag.empty()) name += "-" + std::string(tag);
  const fs::path base = (output / name).lexically_normal();
  for (int n = 1; n <= kMaxRunSuffix; ++n) {
    fs::path dir = base;
    if (n > 1) dir += fmt::format("-{}", n);
    // mkdir either creates the directory or fails: two runs racing for a
    // name cannot both get it.
    if (mkdir(dir.c_str(), kDirMode) == 0) return dir;
    if (errno != EEXIST) return Wrap(ErrnoError("mkdir " + dir.string(), errno), "mkdir");
  }
  return Errorf("mkdir: no free run directory name after {}-{}", base.string(), kMaxRunSuffix);
}

std::string ScreenshotName(int64_t step) { return fmt::format("step-{:05d}.png", step); }
std::string ScreenshotAfterName(int64_t step) {
  return fmt::format("step-{:05d}-after.png", step);
}

Result<std::unique_ptr<Writer>> NewWriter(const fs::path& dir) {
  if (auto st = MkdirAll(WithoutTrailingSlash(dir)); !st) return Wrap(st.error(), "mkdir");
  fs::path trace = dir / "trace.jsonl";
  int fd = open(trace.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kFileMode);
  if (fd < 0) return Wrap(ErrnoError("open " + trace.string(), errno), "open trace.jsonl");
  return std::unique_ptr<Writer>(new Writer(dir, fd));
}

Writer::~Writer() { (void)Close(); }

Status Writer::WriteMeta(const Meta& meta) {
  auto json = EncodeMetaIndented(meta);
  if (!json) return Wrap(json.error(), "marshal meta");
  // Replaced through a rename so that a reader (inspect, live) never sees a
  // half-written meta.json.
  return WriteFileAtomic(dir_ / "meta.json", *json, kFileMode);
}

Status Writer::WriteStep(const Step& step) {
  std::lock_guard lock(mu_);
  if (fd_ < 0) return MakeError("trace: writer is closed");
  // Encoded in full before anything is written: a record that cannot be
  // encoded leaves the file as it was.
  auto line = EncodeStep(step);
  if (!line) return std::unexpected(line.error());
  line->push_back('\n');
  // A write that stops part way (a full disk) would leave half a line for
  // readers; the file is cut back to its last whole line instead.
  struct stat before {};
  bool sized = fstat(fd_, &before) == 0;
  std::string_view rest = *line;
  while (!rest.empty()) {
    ssize_t n = write(fd_, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      if (sized && rest.size() < line->size()) (void)!ftruncate(fd_, before.st_size);
      return std::unexpected(ErrnoError("write " + (dir_ / "trace.jsonl").string(), e));
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

Status Writer::WriteScreenshot(int64_t step, std::string_view png) {
  return WritePNG(ScreenshotName(step), png);
}

Status Writer::WriteScreenshotAfter(int64_t step, std::string_view png) {
  return WritePNG(ScreenshotAfterName(step), png);
}

Status Writer::WritePNG(const std::string& name, std::string_view png) {
  if (png.empty()) return Ok();
  fs::path shots = dir_ / "screenshots";
  if (auto st = MkdirAll(shots); !st) return Wrap(st.error(), "mkdir screenshots");
  return WritePictureFile(shots / name, png);
}

Status Writer::Close() {
  std::lock_guard lock(mu_);
  if (fd_ < 0) return Ok();
  int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) {
    return std::unexpected(ErrnoError("close " + (dir_ / "trace.jsonl").string(), errno));
  }
  return Ok();
}

}  // namespace marrowtide::trace
