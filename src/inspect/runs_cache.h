// The per-run step index of the inspection server: each run's trace is read
// once and the byte offset of every step line kept, so that reading one step
// is one seek and one line read. An entry is rebuilt whenever the trace or
// meta.json no longer looks as it did when indexed: another modification
// time or another size. The size counts because file times are coarse (a
// few milliseconds), so a line appended in the same tick as the indexing
// would otherwise stay hidden; meta.json counts because a finished run
// rewrites it (ended_at) after its last trace line.
//
// Thread-safe. Open serialises indexing under one lock, so a run is never
// indexed twice at once; a Run, once built, never changes and may be read
// from any thread without the lock. Entries live as long as the Cache.
#pragma once

#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/logger.h"
#include "inspect/records.h"

namespace marrowtide::inspect {

// How a file stood when it was read.
struct FileStamp {
  timespec mtime{};
  int64_t size = 0;
};

struct Run {
  std::string id;
  std::filesystem::path directory;
  trace::Meta meta;
  RunSummary summary;
  std::vector<StepSummary> steps;  // file order
  std::filesystem::path trace_path;
  std::optional<FileStamp> trace_stamp;  // nullopt: no trace when indexed
  std::optional<FileStamp> meta_stamp;   // taken before meta.json was read
  std::vector<int64_t> offsets;                // where each step's line starts
  bool increasing = true;  // step indexes strictly increase: binary search finds a step
  UnreadableLines unreadable;  // of the trace
};

// The step index of one trace file.
struct TraceIndex {
  std::vector<StepSummary> steps;
  std::vector<int64_t> offsets;
  int64_t violations = 0;
  std::vector<std::string> violated;  // as RunSummary::violated_properties
  std::optional<FileStamp> stamp;  // of the open file, before it was read
  bool increasing = true;
  UnreadableLines unreadable;
};

// Indexes a trace. A missing trace gives an empty index. Errors: "open trace:
// <cause>", "stat trace: <cause>". A complete line that does not decode is
// left out of the index and counted in `unreadable`; a final line without a
// line feed that does not decode is still being written and is left out
// without being counted.
Result<TraceIndex> ScanSteps(const std::filesystem::path& trace_path);

class Cache {
 public:
  // logger: a run whose trace has unreadable lines, or whose meta.json is
  // unreadable, is reported once (again when that changes).
  explicit Cache(std::filesystem::path root, Logger logger = {})
      : root_(std::move(root)), logger_(std::move(logger)) {}
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // The indexed run. Not-exist error for an invalid id or a run without
  // meta.json; other failures as ScanSteps gives them. A meta.json that
  // cannot be read or decoded leaves the run's meta empty and says why in
  // summary.meta_error.
  Result<std::shared_ptr<const Run>> Open(const std::string& id);
  Result<RunDetail> Detail(const std::string& id);
  // The whole record of the first step line with this index (re-read from
  // the file). Not-exist error for an unknown index; "open trace: <cause>",
  // "seek trace: <cause>", "read step line: <cause>", "decode step: <cause>".
  Result<trace::Step> Step(const Run& run, int64_t index);

  const std::filesystem::path& Root() const { return root_; }

 private:
  void LogTroubles(const Run* before, const Run& run) const;

  const std::filesystem::path root_;
  const Logger logger_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<const Run>> runs_;  // guarded by mu_
};

}  // namespace marrowtide::inspect
