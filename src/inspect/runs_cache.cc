#include "inspect/runs_cache.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "inspect/line_reader.h"
#include "inspect/parallel_decode.h"
#include "inspect/runs.h"
#include "inspect/runs_decode.h"

namespace marrowtide::inspect {

namespace fs = std::filesystem;

namespace {

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

FileStamp StampOf(const struct stat& st) { return {st.st_mtim, static_cast<int64_t>(st.st_size)}; }

// Unknown stamps (a file that was missing or could not be read) never match.
bool SameStamp(const std::optional<FileStamp>& a, const std::optional<FileStamp>& b) {
  return a && b && a->mtime.tv_sec == b->mtime.tv_sec && a->mtime.tv_nsec == b->mtime.tv_nsec &&
         a->size == b->size;
}

std::optional<FileStamp> Stamp(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return StampOf(st);
}

Error NotFound(std::string_view what) { return Error(std::string(what), ErrorCode::kNotExist); }

Result<std::shared_ptr<const Run>> ParseRun(const fs::path& directory, const std::string& id) {
  // Stamped before reading: a change made while reading shows as a change.
  std::optional<FileStamp> meta_stamp = Stamp(directory / "meta.json");
  auto meta = ReadMeta(directory);
  // Without meta.json it is no run; a broken one still shows its steps.
  if (!meta && Is(meta.error(), ErrorCode::kNotExist)) return std::unexpected(meta.error());
  fs::path trace_path = directory / "trace.jsonl";
  auto index = ScanSteps(trace_path);
  if (!index) return std::unexpected(index.error());
  auto run = std::make_shared<Run>();
  run->id = id;
  run->directory = directory;
  if (meta) run->meta = std::move(*meta);
  run->summary = BuildSummary(id, static_cast<int64_t>(index->steps.size()), index->violations,
                              run->meta);
  if (!meta) MarkMetaUnreadable(run->summary, meta.error());
  NoteUnreadableLines(run->summary, index->unreadable);
  run->unreadable = index->unreadable;
  run->summary.violated_properties = std::move(index->violated);
  run->steps = std::move(index->steps);
  run->trace_path = std::move(trace_path);
  run->trace_stamp = index->stamp;
  run->meta_stamp = meta_stamp;
  run->offsets = std::move(index->offsets);
  run->increasing = index->increasing;
  return run;
}

}  // namespace

Result<TraceIndex> ScanSteps(const fs::path& trace_path) {
  TraceIndex index;
  int fd = ::open(trace_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return index;
    return Wrap(ErrnoError(fmt::format("open {}", trace_path.string()), errno), "open trace");
  }
  FdCloser closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    return Wrap(ErrnoError(fmt::format("stat {}", trace_path.string()), errno), "stat trace");
  }
  index.stamp = StampOf(st);
  ChunkReader reader(fd);
  ParallelLineDecoder decoder;
  FirstViolations firsts;
  int64_t line_base = 0;  // lines before the chunk
  while (true) {
    auto chunk = reader.Next();
    // A read fault ends the index with what was read, as the end of file does.
    if (!chunk || !chunk->has_value()) break;
    DecodedChunk decoded = decoder.Decode(**chunk);
    for (const UndecodableLine& u : decoded.undecodable) {
      index.unreadable.Note(line_base + u.line + 1, u.error);
    }
    line_base += decoded.line_count;
    for (DecodedLine& line : decoded.lines) {
      if (!index.steps.empty() && line.summary.index <= index.steps.back().index) {
        index.increasing = false;
      }
      line.summary.first_violations = firsts.Note(line.violations);
      index.steps.push_back(std::move(line.summary));
      index.offsets.push_back(line.offset);
      index.violations += line.violation_count;
    }
  }
  if (std::string_view tail = reader.unterminated(); !tail.empty()) {
    // A final line without a line feed that does not decode is still being
    // written (or was cut off): leave it out rather than fail the run.
    Decoder single;
    if (auto d = single.DecodeStepSummary(tail); d) {
      if (!index.steps.empty() && d->summary.index <= index.steps.back().index) {
        index.increasing = false;
      }
      d->summary.first_violations = firsts.Note(d->violations);
      index.steps.push_back(std::move(d->summary));
      index.offsets.push_back(reader.unterminated_offset());
      index.violations += d->violation_count;
    }
  }
  index.violated = firsts.names();
  return index;
}

Result<std::shared_ptr<const Run>> Cache::Open(const std::string& id) {
  // A name longer than a directory entry can hold names no run either.
  if (!ValidRunId(id) || id.size() > NAME_MAX) {
    return std::unexpected(NotFound("run not found: invalid id"));
  }
  fs::path directory = root_ / id;
  // A link is not listed as a run, and is not served as one either: it may
  // lead out of the runs directory.
  struct stat st;
  if (::lstat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::unexpected(NotFound("run not found"));
  }
  std::optional<FileStamp> trace = Stamp(directory / "trace.jsonl");
  std::optional<FileStamp> meta = Stamp(directory / "meta.json");
  std::lock_guard lock(mu_);
  if (auto it = runs_.find(id); it != runs_.end() && SameStamp(trace, it->second->trace_stamp) &&
                                SameStamp(meta, it->second->meta_stamp)) {
    return it->second;
  }
  auto run = ParseRun(directory, id);
  if (!run) return std::unexpected(run.error());
  const Run* before = nullptr;
  if (auto it = runs_.find(id); it != runs_.end()) before = it->second.get();
  LogTroubles(before, **run);
  runs_[id] = *run;
  return *run;
}

// Said once per run and trouble: a run being written is indexed again at
// every step, and its first bad line stays the same.
void Cache::LogTroubles(const Run* before, const Run& run) const {
  const UnreadableLines& bad = run.unreadable;
  if (bad.count > 0 && (before == nullptr || before->unreadable.first_line != bad.first_line)) {
    logger_.Warn("trace lines skipped",
                 {Str("run", run.id), Int("unreadable", bad.count), Int("first_line", bad.first_line),
                  ErrAttr(Error(bad.first_error))});
  }
  const std::string& why = run.summary.meta_error;
  if (!why.empty() && (before == nullptr || before->summary.meta_error != why)) {
    logger_.Warn("meta.json unreadable", {Str("run", run.id), ErrAttr(Error(why))});
  }
}

Result<RunDetail> Cache::Detail(const std::string& id) {
  auto run = Open(id);
  if (!run) return std::unexpected(run.error());
  return RunDetail{(*run)->summary, (*run)->meta, (*run)->steps};
}

Result<trace::Step> Cache::Step(const Run& run, int64_t index) {
  size_t pos = 0;
  if (run.increasing) {
    auto it = std::lower_bound(
        run.steps.begin(), run.steps.end(), index,
        [](const StepSummary& s, int64_t i) { return s.index < i; });
    pos = static_cast<size_t>(it - run.steps.begin());
    if (it != run.steps.end() && it->index != index) pos = run.steps.size();
  } else {
    while (pos < run.steps.size() && run.steps[pos].index != index) pos++;
  }
  if (pos == run.steps.size()) return std::unexpected(NotFound("step not found"));
  int fd = ::open(run.trace_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return Wrap(ErrnoError(fmt::format("open {}", run.trace_path.string()), errno),
                "open trace");
  }
  FdCloser closer{fd};
  // pread stands in for seek + read; a negative offset is the one way it can
  // fail to seek.
  if (run.offsets[pos] < 0) return Errorf("seek trace: invalid offset {}", run.offsets[pos]);
  auto line = ReadLineAt(fd, run.offsets[pos]);
  if (!line) return std::unexpected(line.error());
  Decoder decoder;
  return decoder.DecodeStep(*line);
}

}  // namespace marrowtide::inspect
