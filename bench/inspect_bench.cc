// The inspection side's reads on a generated runs directory: 50 runs of
// 2,000 steps and one run of 100,000 steps of about 2 KB each.
//
//   Scan       every run's meta.json and whole trace (the run list)
//   Open       indexing the large run from scratch (a new Cache each time)
//   Step       one step of the large run at the first, middle and last line
//
// Each is set against a plain line count of the same bytes, measured in the
// same run: read(2) in 1 MiB chunks and memchr for line feeds (for a step,
// pread of that one line). Files are in the page cache for both sides. The
// ratios say how close parsing comes to just reading; step reads should cost
// the same wherever the step is.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/files.h"
#include "inspect/runs.h"
#include "inspect/runs_cache.h"

namespace {

namespace fs = std::filesystem;
using marrowtide::inspect::Cache;
using marrowtide::inspect::Scan;
using Clock = std::chrono::steady_clock;

constexpr int kSmallRuns = 50;
constexpr int kSmallSteps = 2000;
constexpr int kLargeSteps = 100000;

std::string Meta(int i) {
  return fmt::format(
      "{{\n  \"seed\": {},\n  \"spec_path\": \"specs/app.ts\",\n  \"bundle_sha256\": \"ab\",\n"
      "  \"platform\": \"web\",\n  \"bundle_id\": \"app\",\n"
      "  \"started_at\": \"2024-05-01T10:{:02}:00Z\",\n"
      "  \"ended_at\": \"2024-05-01T11:00:00Z\",\n  \"marrowtide_version\": \"0.0.1\"\n}}",
      i, i % 60);
}

// A step line like the loop writes: an action, snapshots, a hierarchy of
// some elements, residuals and metrics; `elements` sets its size.
std::string StepLine(int index, int elements) {
  std::string hierarchy = R"({"root":{"role":"window","children":[)";
  for (int e = 0; e < elements; e++) {
    if (e > 0) hierarchy += ',';
    hierarchy += fmt::format(
        R"({{"role":"button","text":"Item {}","resourceId":"list:item{}","bounds":{{"x":0,"y":{},"width":320,"height":48}}}})",
        e, e, e * 48);
  }
  hierarchy += "]}}";
  return fmt::format(
      R"({{"step":{},"timestamp":"2024-05-01T12:00:00.{:03}+02:00","screen":"List",)"
      R"("snapshots":{{"screen":"\"List\"","todos":{{"count":{},"filter":"all"}}}},)"
      R"("action":{{"kind":"Tap","selector":"id:add","resolved_bounds":{{"x":1,"y":2,"width":3,"height":4}},"tap_point":{{"x":2,"y":4}}}},)"
      R"({}"hierarchy":{},)"
      R"("residuals":{{"noCrash":{{"op":"always","arg":{{"op":"pred","name":"noCrash"}}}}}},)"
      R"("metrics":{{"cpu_percent":12.5,"heap_bytes":1048576}}}})"
      "\n",
      index, index % 1000, index, index % 50 == 0 ? R"("violations":["noCrash"],)" : "",
      hierarchy);
}

void WriteRun(const fs::path& dir, int i, int steps, int elements) {
  fs::create_directories(dir);
  std::ofstream(dir / "meta.json") << Meta(i);
  std::ofstream trace(dir / "trace.jsonl", std::ios::binary);
  for (int s = 1; s <= steps; s++) trace << StepLine(s, elements);
}

int64_t CountLines(const fs::path& path, std::vector<char>& buf) {
  int fd = ::open(path.c_str(), O_RDONLY);
  int64_t lines = 0;
  ssize_t n;
  while ((n = ::read(fd, buf.data(), buf.size())) > 0) {
    for (const char* p = buf.data(); (p = static_cast<const char*>(
                                          std::memchr(p, '\n', buf.data() + n - p))) != nullptr;
         p++) {
      lines++;
    }
  }
  ::close(fd);
  return lines;
}

// Median seconds of `reps` calls.
double Median(int reps, const std::function<void()>& fn) {
  std::vector<double> t;
  for (int i = 0; i < reps; i++) {
    auto start = Clock::now();
    fn();
    t.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

void Report(const char* what, double ours, double baseline, double bytes) {
  fmt::print("{:<22} {:>10.3f} ms  ({:>7.0f} MB/s)   line count {:>9.3f} ms   ratio {:>6.2f}\n", what,
             ours * 1e3, bytes / ours / 1e6, baseline * 1e3, ours / baseline);
}

}  // namespace

int main() {
  auto tmp = marrowtide::MakeTempDir("inspect-bench-");
  if (!tmp) {
    fmt::print(stderr, "{}\n", tmp.error().message());
    return 1;
  }
  fs::path runs = *tmp / "runs";
  fmt::print("generating runs in {} ...\n", runs.string());
  for (int i = 0; i < kSmallRuns; i++) {
    WriteRun(runs / fmt::format("small-{:02}", i), i, kSmallSteps, 3);
  }
  WriteRun(runs / "large", 99, kLargeSteps, 14);
  std::vector<char> buf(1 << 20);

  double all_bytes = 0;
  std::vector<fs::path> traces;
  for (const auto& e : fs::directory_iterator(runs)) {
    traces.push_back(e.path() / "trace.jsonl");
    all_bytes += static_cast<double>(fs::file_size(traces.back()));
  }
  fs::path large_trace = runs / "large" / "trace.jsonl";
  double large_bytes = static_cast<double>(fs::file_size(large_trace));
  fmt::print("{} runs, {:.0f} MB of traces; large run {} steps, {:.0f} bytes a line\n\n",
             traces.size(), all_bytes / 1e6, kLargeSteps, large_bytes / kLargeSteps);

  // Warm the page cache for both sides.
  for (const auto& t : traces) CountLines(t, buf);

  double scan = Median(5, [&] {
    auto list = Scan(runs);
    if (!list || list->size() != traces.size()) std::abort();
  });
  double scan_base = Median(5, [&] {
    for (const auto& t : traces) CountLines(t, buf);
  });
  Report("Scan (all runs)", scan, scan_base, all_bytes);

  double open = Median(5, [&] {
    Cache cache(runs);
    auto run = cache.Open("large");
    if (!run || (*run)->steps.size() != kLargeSteps) std::abort();
  });
  double open_base = Median(5, [&] { CountLines(large_trace, buf); });
  Report("Open (cold, large)", open, open_base, large_bytes);

  Cache cache(runs);
  auto run = cache.Open("large");
  if (!run) std::abort();
  // Warm up the decoder and the file's pages at every position first, so
  // that the first position measured is not the one that pays for it.
  for (int i = 0; i < 500; i++) {
    for (int index : {1, kLargeSteps / 2, kLargeSteps}) (void)cache.Step(**run, index);
  }
  std::vector<double> step_times;
  for (int index : {1, kLargeSteps / 2, kLargeSteps}) {
    size_t pos = static_cast<size_t>(index - 1);
    int64_t offset = (*run)->offsets[pos];
    int64_t length = pos + 1 < (*run)->offsets.size() ? (*run)->offsets[pos + 1] - offset
                                                      : static_cast<int64_t>(large_bytes) - offset;
    double step = Median(2001, [&] {
      auto rec = cache.Step(**run, index);
      if (!rec || rec->index != index) std::abort();
    });
    double step_base = Median(2001, [&] {
      int fd = ::open(large_trace.c_str(), O_RDONLY);
      std::string line(static_cast<size_t>(length), '\0');
      if (::pread(fd, line.data(), line.size(), offset) != length) std::abort();
      if (std::memchr(line.data(), '\n', line.size()) == nullptr) std::abort();
      ::close(fd);
    });
    step_times.push_back(step);
    Report(fmt::format("Step {}", index).c_str(), step, step_base, static_cast<double>(length));
  }
  auto [lo, hi] = std::minmax_element(step_times.begin(), step_times.end());
  fmt::print("\nstep read, slowest over fastest position: {:.2f}\n", *hi / *lo);

  if (std::getenv("MT_BENCH_KEEP") == nullptr) {
    std::error_code ec;
    fs::remove_all(*tmp, ec);
  }
  return 0;
}
