// Cost of writing one trace-sized JSON record: a step with a few fields and a
// pretty-printed 16 KB snapshot inserted raw (so compacted, validated and
// escaped). Baselines from the same run: simdjson's minify of the snapshot
// (no validation, no escaping) and a plain copy of the finished record.
// Ends with the ratios of our costs over those baselines.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <simdjson.h>

#include "base/json.h"

namespace {

using marrowtide::CompactJson;
using marrowtide::JsonWriter;

// An app state like an SDK sends: nested objects, arrays, numbers, text
// with characters that need escaping, in an indented layout.
std::string Snapshot() {
  std::string s = "{\n  \"screen\": \"Home\",\n  \"items\": [\n";
  for (int i = 0; s.size() < 16 * 1024; ++i) {
    if (i > 0) s += ",\n";
    s += "    {\"id\": " + std::to_string(i) + ", \"title\": \"Buy milk & <eggs> #" +
         std::to_string(i) + "\", \"done\": " + (i % 3 == 0 ? "true" : "false") +
         ", \"price\": " + std::to_string(i) + ".25, \"tags\": [\"a\", \"b\"]}";
  }
  s += "\n  ],\n  \"user\": null\n}\n";
  return s;
}

const std::string& SnapshotText() {
  static const std::string s = Snapshot();
  return s;
}

std::string StepRecord(const std::string& snapshot) {
  JsonWriter w;
  w.BeginObject();
  w.Key("step").Int(1234);
  w.Key("unix_millis").Int(1767323045123);
  w.Key("screen").String("Home");
  w.Key("action").BeginObject().Key("kind").String("Tap").Key("on").String("id:add").EndObject();
  w.Key("snapshots").BeginObject().Key("app").Raw(snapshot).EndObject();
  w.Key("verdicts").BeginArray();
  for (int i = 0; i < 10; ++i) w.BeginObject().Key("v").Int(i % 3).EndObject();
  w.EndArray();
  w.Key("cpu").Float(12.5);
  w.EndObject();
  return w.Take();
}

void BM_WriteStepRecord(benchmark::State& state) {
  const std::string& snap = SnapshotText();
  for (auto _ : state) benchmark::DoNotOptimize(StepRecord(snap));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(snap.size()));
}

void BM_CompactJson(benchmark::State& state) {
  const std::string& snap = SnapshotText();
  for (auto _ : state) benchmark::DoNotOptimize(CompactJson(snap));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(snap.size()));
}

void BM_SimdjsonMinify(benchmark::State& state) {
  const std::string& snap = SnapshotText();
  std::string out(snap.size(), '\0');
  for (auto _ : state) {
    size_t n = 0;
    benchmark::DoNotOptimize(simdjson::minify(snap.data(), snap.size(), out.data(), n));
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(snap.size()));
}

void BM_CopyRecord(benchmark::State& state) {
  const std::string record = StepRecord(SnapshotText());
  for (auto _ : state) {
    std::string copy = record;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(record.size()));
}

BENCHMARK(BM_WriteStepRecord);
BENCHMARK(BM_CompactJson);
BENCHMARK(BM_SimdjsonMinify);
BENCHMARK(BM_CopyRecord);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
  }

  void PrintRatios() const {
    auto ratio = [&](const char* a, const char* b) {
      return seconds_.contains(a) && seconds_.contains(b) ? seconds_.at(a) / seconds_.at(b) : 0;
    };
    std::printf("\nCompactJson over simdjson::minify of the same 16 KB snapshot: %.1f\n",
                ratio("BM_CompactJson", "BM_SimdjsonMinify"));
    std::printf("whole step record over a plain copy of its bytes:            %.1f\n",
                ratio("BM_WriteStepRecord", "BM_CopyRecord"));
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
