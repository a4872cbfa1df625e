// Listing the runs of a runs directory. A run directory holds meta.json,
// trace.jsonl (one JSON line per step) and screenshots/; runs may still be
// written while they are read, so every call reads what is on disk now.
//
// Thread-safe: these functions share no state.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "inspect/records.h"

namespace marrowtide::inspect {

// Not empty, neither "." nor "..", only A-Z a-z 0-9 - . _.
bool ValidRunId(std::string_view id);

// True when path/meta.json exists.
bool IsRunDirectory(const std::filesystem::path& path);

struct RunsLocation {
  std::filesystem::path runs_directory;
  std::string run_id;  // deep link; empty when the argument named no run
};

// "" gives ./runs; a run directory gives its parent and its name; any other
// path is the runs directory itself (it need not exist).
RunsLocation ResolveRunsDirectory(std::string_view argument);

// meta.json of a run directory. "read meta: <cause>" (a missing file keeps
// its not-exist identity) or "decode meta: <cause>".
Result<trace::Meta> ReadMeta(const std::filesystem::path& run_directory);

struct TraceTally {
  int64_t steps = 0;
  int64_t violations = 0;
  std::vector<std::string> violated;  // as RunSummary::violated_properties
  UnreadableLines unreadable;
};

// Counts the step lines of a trace and their violation names. A missing
// trace counts nothing. Errors: "open trace: <cause>", "scan trace: <cause>"
// (a line above 16 MiB). A complete line that does not decode is counted in
// `unreadable` instead; a final line without a line feed that does not decode
// is a line still being written: it is not counted at all.
Result<TraceTally> TallyTrace(const std::filesystem::path& trace_path);

// readMeta + tallyTrace + BuildSummary for one run directory. A meta.json
// that is there but cannot be read or decoded gives a summary with an empty
// meta and the reason in meta_error.
Result<RunSummary> Summarize(const std::filesystem::path& run_directory, std::string id);

// Every readable run of a runs directory, newest first. A missing directory
// gives an empty list; an unreadable one "read runs dir: <cause>". Runs that
// fail to read (no meta.json, a trace that cannot be opened) are left out.
Result<std::vector<RunSummary>> Scan(const std::filesystem::path& runs_directory);

}  // namespace marrowtide::inspect
