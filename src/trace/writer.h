// Writes one run directory:
//
//   <output>/<YYYYMMDD-hhmmss>[-N]/meta.json      Meta, indented JSON
//                                  /trace.jsonl    one compact Step per line
//                                  /screenshots/step-%05d.png, step-%05d-after.png
//
//   auto dir = trace::CreateRunDirectory("./runs", now);   // runs/20240501-120000
//   auto w = trace::NewWriter(*dir);
//   (*w)->WriteMeta(meta);                  // again at the end with EndedAt
//   (*w)->WriteStep(step);                  // appends one line
//   (*w)->WriteScreenshot(step.Index, png);
//   (*w)->Close();
//
// Directories are made with mode 0755 and files with 0644 (before umask).
// Thread safety: every method may be called from any thread. WriteStep and
// Close are serialised by the writer's lock, so lines never interleave and
// no line goes to a closed file. WriteMeta and the screenshot calls take no
// lock: each replaces a whole file of its own; callers must not write the
// same screenshot name from two threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/text.h"
#include "trace/records.h"

namespace marrowtide::trace {

// The run directory name for a start time: the UTC time as YYYYMMDD-hhmmss
// (fifteen characters, e.g. "20240501-120000").
std::string RunName(WallTime t);

// Creates the output directory with its parents if needed, then a new run
// directory in it named RunName(t). Runs started in the same second must not
// share a directory: when that name is taken, the first free one of
// RunName(t) + "-2", "-3", ... is created instead. The directory is created
// here (atomically), so two processes never get the same one. Returns the
// joined and cleaned path ("./runs" gives "runs/20240501-120000").
// Errors: "mkdir: <cause>".
[[nodiscard]] marrowtide::Result<std::filesystem::path> CreateRunDirectory(
    const std::filesystem::path& output, WallTime t);
// The same with RunName(t) + "-" + tag as the name (a non-empty tag of
// A-Z a-z 0-9 and "-", e.g. "shard2of4-w3"): runs of different shards or
// workers that start in the same second on different machines then never
// race for one name in a shared runs directory. An empty tag is the form
// above. Errors also: "run tag \"<tag>\": only letters, digits and -".
[[nodiscard]] marrowtide::Result<std::filesystem::path> CreateRunDirectory(
    const std::filesystem::path& output, WallTime t, std::string_view tag);

// Screenshot file names: "step-%05d.png" and "step-%05d-after.png"
// (step 7 gives step-00007.png; 123456 gives step-123456.png).
std::string ScreenshotName(int64_t step);
std::string ScreenshotAfterName(int64_t step);

class Writer;

// Creates dir with its parents (an existing directory is fine) and opens
// dir/trace.jsonl for appending. Errors: "mkdir: <cause>", "open trace.jsonl: <cause>".
[[nodiscard]] marrowtide::Result<std::unique_ptr<Writer>> NewWriter(
    const std::filesystem::path& dir);

class Writer {
 public:
  ~Writer();  // closes the trace file if still open
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  const std::filesystem::path& Directory() const { return dir_; }

  // Replaces meta.json with the indented Meta, through a temporary file and
  // a rename, so a concurrent reader sees the old or the new file, never a
  // part of one. Errors: "marshal meta: <cause>", or the file write's error as is.
  [[nodiscard]] Status WriteMeta(const Meta& meta);

  // Appends the Step and a line feed in one write. A record that cannot be
  // encoded writes nothing, and a write that fails part way is cut back, so
  // the file only ever holds whole lines. Errors: "trace: writer is closed",
  // the encoding error, or the write's error.
  [[nodiscard]] Status WriteStep(const Step& step);

  // Write screenshots/step-%05d.png (-after.png). Empty PNG bytes write
  // nothing and make no directory. Errors: "mkdir screenshots: <cause>", or the
  // file write's error as is.
  [[nodiscard]] Status WriteScreenshot(int64_t step, std::string_view png);
  [[nodiscard]] Status WriteScreenshotAfter(int64_t step, std::string_view png);

  // Closes trace.jsonl. Idempotent: a second call succeeds and does nothing.
  Status Close();

 private:
  friend marrowtide::Result<std::unique_ptr<Writer>> NewWriter(const std::filesystem::path&);
  Writer(std::filesystem::path dir, int fd) : dir_(std::move(dir)), fd_(fd) {}
  Status WritePNG(const std::string& name, std::string_view png);

  const std::filesystem::path dir_;
  std::mutex mu_;
  int fd_;  // trace.jsonl, -1 once closed; guarded by mu_
};

}  // namespace marrowtide::trace
