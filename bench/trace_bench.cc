// Cost of writing one trace line for a typical step (a 200-element
// hierarchy, a 10 KiB snapshot, residuals, an action, metrics) against
// appending the same bytes with a plain write(), and of encoding it against
// compacting its raw parts once (the least any encoder must do). Ends with
// the ratios (1.00 = no cost beyond the baseline).
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "base/files.h"
#include "base/json.h"
#include "trace/writer.h"

namespace {

using namespace marrowtide;
using namespace marrowtide::trace;

// Builds the same step on each call, so the write, append, encode and compact benchmarks all work
// from identical content.
Step TypicalStep() {
  std::string elements;
  for (int i = 0; i < 200; ++i) {
    if (i > 0) elements += ",";
    elements += fmt::format(
        R"({{"resourceId":"com.example:id/row_{}","text":"Row {} & more","class":"android.widget.TextView",)"
        R"("package":"com.example","clickable":true,"enabled":true,)"
        R"("bounds":{{"left":0,"top":{},"right":1080,"bottom":{}}}}})",
        i, i, i * 48, i * 48 + 48);
  }
  std::string items = "[";
  // Item 0 gets no separator; item 1 appends `, { "id": 1, "title": "Item 1", "done": true }`. The
  // padding spaces give compaction something to strip.
  for (int i = 0; i < 100; ++i) {
    items += fmt::format(R"({}{{ "id": {}, "title": "Item {}", "done": {} }})", i ? ", " : "", i,
                         i, i % 2 ? "true" : "false");
  }
  items += "]";
  // The action's numbers agree with row 2 of the hierarchy: top 2 * 48 = 96, bottom 144, and the
  // tap point (540, 120) is the middle of that 1080 by 48 area.
  return Step{
      .index = 42,
      .timestamp = ZonedTime::Local(WallTime(std::chrono::seconds(1714564800))),
      .screen = "Cart",
      .snapshots = {{"screen", R"("Cart")"}, {"items", items}},
      .action = Action{.kind = "Tap", .selector = "text:Buy",
                       .resolved_bounds = BoundsRecord{0, 96, 1080, 48},
                       .tap_point = PointRecord{540, 120}},
      .violations = {"cart-total"},
      .hierarchy = R"({"elements":[)" + elements + "]}",
      .residuals = {{"cart-total", R"({"op":"always","arg":{"op":"pred","name":"total"}})"},
                    {"no-crash", "true"}},
      .metrics = Metrics{.cpu_percent = 12.5, .heap_bytes = 48 << 20},
  };
}

// Owns a scratch directory and removes the whole tree on destruction. Declare it before anything
// that writes there, so that the writer is destroyed first.
struct TempRun {
  std::filesystem::path dir;
  TempRun() { dir = *MakeTempDir("trace-bench-"); }
  ~TempRun() { std::filesystem::remove_all(dir); }
};

void BM_WriteStep(benchmark::State& state) {
  TempRun tmp;
  auto w = NewWriter(tmp.dir / "run");
  if (!w) return state.SkipWithError(w.error().message().c_str());
  const Step step = TypicalStep();
  // A second descriptor on the writer's own file, used only to truncate it. Without O_CREAT the
  // open relies on the file existing once NewWriter has returned.
  int fd = open((tmp.dir / "run" / "trace.jsonl").c_str(), O_WRONLY);
  int64_t n = 0;
  for (auto _ : state) {
    if (!(*w)->WriteStep(step)) return state.SkipWithError("write failed");
    // Keep the file small; both benchmarks pay the same.
    if (++n % 1000 == 0) (void)!ftruncate(fd, 0);
  }
  close(fd);
  // This extra encoding runs after the timed loop, so finding the line's size adds nothing to the
  // result.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(EncodeStep(step)->size()));
}

void BM_AppendOnly(benchmark::State& state) {
  TempRun tmp;
  // Encoded before the loop, which leaves only the write() and the periodic truncation to be
  // timed.
  const std::string line = *EncodeStep(TypicalStep()) + "\n";
  // O_APPEND makes the first write after a truncation land at offset 0; otherwise the old file
  // offset would leave a hole in front of it.
  int fd = open((tmp.dir / "trace.jsonl").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  int64_t n = 0;
  for (auto _ : state) {
    // A partial write counts as a failure too, since the loop never resumes one.
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      return state.SkipWithError("write failed");
    }
    if (++n % 1000 == 0) (void)!ftruncate(fd, 0);
  }
  close(fd);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}

void BM_EncodeStep(benchmark::State& state) {
  const Step step = TypicalStep();
  for (auto _ : state) benchmark::DoNotOptimize(EncodeStep(step)->size());
}

void BM_CompactRawPartsOnce(benchmark::State& state) {
  const Step step = TypicalStep();
  for (auto _ : state) {
    // One iteration makes five CompactJson calls: the hierarchy, two snapshots and two residuals.
    size_t total = CompactJson(*step.hierarchy)->size();
    for (const auto& [k, v] : step.snapshots) total += CompactJson(v)->size();
    for (const auto& [k, v] : step.residuals) total += CompactJson(v)->size();
    benchmark::DoNotOptimize(total);
  }
}

// The plain function names are the keys main looks up. Adding an Arg or MinTime would add a suffix
// to the reported name, and the ratio would no longer be printed.
BENCHMARK(BM_WriteStep);
BENCHMARK(BM_AppendOnly);
BENCHMARK(BM_EncodeStep);
BENCHMARK(BM_CompactRawPartsOnce);

using marrowtide::bench::RatioReporter;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nratios (1.00 = no cost beyond the baseline):\n");
  // Both benchmarks must have run, so a filter that leaves one out drops its line; 3 us over 2 us
  // would print 1.50.
  reporter.PrintRatio("WriteStep over appending the same bytes", "BM_WriteStep", "BM_AppendOnly");
  reporter.PrintRatio("EncodeStep over compacting its raw parts once", "BM_EncodeStep",
                      "BM_CompactRawPartsOnce");
  benchmark::Shutdown();
  return 0;
}
