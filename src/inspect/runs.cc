/*
 * Turns a directory of recorded runs into a sorted list of summaries. Scan collects subdirectory
 * names, then a few threads call Summarize, which joins what ReadMeta decodes with the counts
 * TallyTrace gathers in one pass, keeping no steps. A broken meta.json or trace line is noted in
 * the summary, while a missing meta.json or a failed trace read drops the run.
 * ResolveRunsDirectory splits a path into a runs directory and perhaps a run id.
 */
#include "inspect/runs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <cerrno>

#include "base/files.h"
#include "inspect/line_reader.h"
#include "inspect/runs_decode.h"

namespace marrowtide::inspect {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxListLine = 16 * 1024 * 1024;
constexpr size_t kScanThreads = 8;

// Closes the fd when it goes out of scope.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// No slash passes, so a valid id stays a single path component when joined to a directory. Bytes
// outside ASCII fail too.
bool ValidRunId(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_';
  });
}

// stat follows links, so a link to a run directory passes as well; any stat failure, not just a
// missing file, gives false.
bool IsRunDirectory(const fs::path& path) {
  struct stat st;
  return ::stat((path / "meta.json").c_str(), &st) == 0;
}

RunsLocation ResolveRunsDirectory(std::string_view argument) {
  if (argument.empty()) return {"./runs", ""};
  fs::path path(argument);
  if (!IsRunDirectory(path)) return {path, ""};
  fs::path clean = path.lexically_normal();
  if (clean.has_filename() == false) clean = clean.parent_path();  // trailing slash
  // The server serves no run through a link: name the run where it lies.
  std::error_code link_ec;
  if (fs::is_symlink(clean, link_ec)) {
    if (fs::path real = fs::canonical(clean, link_ec); !link_ec) clean = real;
  }
  std::string id = clean.filename().string();
  fs::path parent = clean.parent_path();
  if (parent.empty()) parent = ".";
  // A run given as "." or "..": name it by its real path so the id is a name.
  if (id == "." || id == "..") {
    std::error_code ec;
    // With /data/runs/R as the working directory, "." becomes "/data/runs/R/" here, then loses its
    // slash, giving id R and parent /data/runs.
    fs::path abs = fs::absolute(clean, ec).lexically_normal();
    if (!abs.has_filename()) abs = abs.parent_path();
    id = abs.filename().string();
    parent = abs.parent_path();
  }
  return {parent, id};
}

Result<trace::Meta> ReadMeta(const fs::path& run_directory) {
  auto text = ReadFile(run_directory / "meta.json");
  if (!text) return Wrap(text.error(), "read meta");
  Decoder decoder;
  return decoder.DecodeMeta(*text);
}

Result<TraceTally> TallyTrace(const fs::path& trace_path) {
  int fd = ::open(trace_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return TraceTally{};
    return Wrap(ErrnoError(fmt::format("open {}", trace_path.string()), errno), "open trace");
  }
  FdCloser closer{fd};
  LineReader reader(fd, kMaxListLine);
  Decoder decoder;
  TraceTally tally;
  FirstViolations firsts;
  for (int64_t number = 1;; number++) {
    auto line = reader.Next();
    if (!line) return Wrap(line.error(), "scan trace");
    if (!line->has_value()) break;
    const Line& l = **line;
    if (l.text.empty()) continue;
    // padded=true promises that kDecodePadding bytes after the text are readable, so the buffer
    // behind l.text has to keep that room.
    auto names = decoder.DecodeViolations(l.text, /*padded=*/true);
    if (!names) {
      if (!l.terminated) break;  // a line still being written
      tally.unreadable.Note(number, names.error());
      continue;
    }
    tally.steps++;
    // Counts names, not distinct properties: steps violating a, b and then a add up to 3, while
    // firsts keeps only a and b.
    tally.violations += static_cast<int64_t>(names->size());
    firsts.Note(*names);
  }
  tally.violated = firsts.names();
  return tally;
}

Result<RunSummary> Summarize(const fs::path& run_directory, std::string id) {
  auto meta = ReadMeta(run_directory);
  if (!meta && Is(meta.error(), ErrorCode::kNotExist)) return std::unexpected(meta.error());
  auto tally = TallyTrace(run_directory / "trace.jsonl");
  if (!tally) return std::unexpected(tally.error());
  RunSummary summary =
      BuildSummary(std::move(id), tally->steps, tally->violations, meta ? *meta : trace::Meta{});
  // Has to follow BuildSummary, which was given an empty meta and so no end time to tell a
  // finished run by.
  if (!meta) MarkMetaUnreadable(summary, meta.error());
  NoteUnreadableLines(summary, tally->unreadable);
  summary.violated_properties = std::move(tally->violated);
  return summary;
}

Result<std::vector<RunSummary>> Scan(const fs::path& runs_directory) {
  DIR* dir = ::opendir(runs_directory.c_str());
  if (dir == nullptr) {
    if (errno == ENOENT) return std::vector<RunSummary>{};
    return Wrap(ErrnoError(fmt::format("open {}", runs_directory.string()), errno),
                "read runs dir");
  }
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // A link has its own entry type, not DT_DIR, so linked runs are skipped; AT_SYMLINK_NOFOLLOW
    // keeps that true in the fallback.
    bool is_dir = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {  // file systems that do not fill d_type
      struct stat st;
      is_dir = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISDIR(st.st_mode);
    }
    if (is_dir) names.emplace_back(name);
  }
  int read_errno = errno;
  ::closedir(dir);
  if (read_errno != 0) {
    return Wrap(ErrnoError(fmt::format("readdirent {}", runs_directory.string()), read_errno),
                "read runs dir");
  }
  // Runs are independent: summarize them on a few threads at once.
  std::vector<std::optional<RunSummary>> found(names.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    // fetch_add hands each index to one thread, so every slot of found has a single writer and
    // needs no lock.
    for (size_t i; (i = next.fetch_add(1)) < names.size();) {
      auto summary = Summarize(runs_directory / names[i], names[i]);
      if (summary) found[i] = std::move(*summary);
    }
  };
  size_t threads = std::min<size_t>(names.size(), kScanThreads);
  std::vector<std::thread> workers;
  // Starts at 1 because the calling thread works too: 20 runs get 7 new threads, one run gets
  // none.
  for (size_t t = 1; t < threads; t++) workers.emplace_back(work);
  work();
  for (std::thread& t : workers) t.join();
  std::vector<RunSummary> runs;
  for (auto& s : found) {
    if (s) runs.push_back(std::move(*s));
  }
  std::stable_sort(runs.begin(), runs.end(), [](const RunSummary& a, const RunSummary& b) {
    // A zero start time sorts after real ones; runs with equal times keep the order readdir gave.
    if (a.started_at.zero != b.started_at.zero) return b.started_at.zero;
    return a.started_at.instant > b.started_at.instant;
  });
  return runs;
}

}  // namespace marrowtide::inspect
