// The spec engine's share of a step: PushSnapshot of a 50 KB snapshot and a
// 500-element hierarchy, EvaluateProperties of 20 properties, Residuals in
// their JSON form, and NextAction over random taps, against parsing the
// same snapshot and hierarchy JSON alone. Ends with the ratio of the two,
// measured in this run. BM_PushAndReadAll is the worst case of the lazily
// decoded large arrays: a spec that reads every element at every step.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "hierarchy/tree.h"
#include "ltl/formula.h"
#include "verifier/verifier.h"

namespace {

using namespace marrowtide;
using namespace marrowtide::verifier;

// About 50 KB: an app state with a list of products.
std::string Snapshot() {
  std::string s = R"({"screen":"Catalog","user":{"id":42,"name":"Ada","loggedIn":true},"cart":{"items":3,"total":59.97},"products":[)";
  for (int i = 0; s.size() < 50 * 1024; ++i) {
    if (i > 0) s += ",";
    s += "{\"id\":" + std::to_string(i) + ",\"title\":\"Product number " + std::to_string(i) +
         "\",\"price\":" + std::to_string(10 + i % 90) + ".99,\"tags\":[\"new\",\"sale\"],"
         "\"inStock\":" + (i % 3 ? "true" : "false") + ",\"rating\":4.5}";
  }
  return s + "]}";
}

// A root with 499 children; every other one clickable.
std::string Hierarchy() {
  std::string s = R"({"attributes":{"class":"android.widget.FrameLayout","bounds":"[0,0,1080,2400]"},"children":[)";
  for (int i = 0; i < 499; ++i) {
    if (i > 0) s += ",";
    int top = 100 + (i % 40) * 50;
    s += "{\"attributes\":{\"resource-id\":\"com.shop:id/item_" + std::to_string(i) +
         "\",\"text\":\"Product " + std::to_string(i) +
         "\",\"class\":\"android.widget.TextView\",\"package\":\"com.shop\",\"bounds\":\"[0," +
         std::to_string(top) + ",1080," + std::to_string(top + 48) + "]\"},\"clickable\":" +
         (i % 2 ? "true" : "false") + ",\"enabled\":true}";
  }
  return s + "]}";
}

// 20 properties: snapshot reads, extractors, selector queries, and bounded
// eventualities that stay open.
const char* kSpec = R"(
  const m = __marrowtide__;
  const items = m.extract(s => s.snapshots.app.cart.items);
  const screen = m.extract(s => s.snapshots.app.screen);
  const count = m.extract(s => s.snapshots.app.products.length);
  const props = {};
  for (let i = 0; i < 8; i++) props['snapshot ' + i] = m.always(() => state.snapshots.app.products[i].price > 0);
  for (let i = 0; i < 4; i++) props['extractor ' + i] = m.always(() => items.current >= 0 && screen.current !== '' && count.current > i);
  for (let i = 0; i < 4; i++) props['find ' + i] = m.always(() => state.ax.find('id:item_' + (i * 100)) !== undefined);
  for (let i = 0; i < 4; i++) props['eventually ' + i] = m.now(() => screen.current === 'Catalog')
      .implies(m.eventually(() => state.snapshots.app.cart.items > 10).within(5, 'seconds'));
  globalThis.properties = props;
  globalThis.actions = m.taps;
)";

struct Inputs {
  std::string snapshot = Snapshot();
  std::string hierarchy = Hierarchy();
};
const Inputs& In() {
  static const Inputs in;
  return in;
}

// The time of each step of the last BM_Step run, for its mean and median.
std::vector<double> g_step_micros;

void BM_Step(benchmark::State& state) {
  auto v = Verifier::New({WithRand(Pcg(0, 1))});
  if (!v || !(*v)->Load(kSpec)) {
    state.SkipWithError("spec did not load");
    return;
  }
  Snapshots snaps = {{"app", In().snapshot}};
  auto start = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  int64_t step = 0;
  size_t residual_bytes = 0;
  g_step_micros.clear();
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    auto tree = hierarchy::Parse(In().hierarchy);
    auto shared = std::make_shared<const hierarchy::Tree>(std::move(*tree));
    // Steps half a second apart, as on a device: each bounded eventuality
    // keeps about ten instances open.
    ltl::Instant now = start + std::chrono::milliseconds(500 * ++step);
    if (!(*v)->PushSnapshot(
            {.snapshots = snaps, .tree = shared, .step_time = now, .run_start = start})) {
      state.SkipWithError("push failed");
      return;
    }
    auto verdicts = (*v)->EvaluateProperties();
    benchmark::DoNotOptimize(verdicts);
    for (const auto& [name, f] : (*v)->Residuals()) residual_bytes += ltl::MarshalJson(f).size();
    auto action = (*v)->NextAction();
    benchmark::DoNotOptimize(action);
    g_step_micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin)
            .count());
  }
  benchmark::DoNotOptimize(residual_bytes);
}

// The parts of a step, for locating a regression.
void BM_PushOnly(benchmark::State& state) {
  auto v = Verifier::New();
  if (!v || !(*v)->Load(kSpec)) return state.SkipWithError("spec did not load");
  auto tree = hierarchy::Parse(In().hierarchy);
  auto shared = std::make_shared<const hierarchy::Tree>(std::move(*tree));
  Snapshots snaps = {{"app", In().snapshot}};
  auto start = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  for (auto _ : state) {
    if (!(*v)->PushSnapshot(
            {.snapshots = snaps, .tree = shared, .step_time = start, .run_start = start})) {
      return state.SkipWithError("push failed");
    }
  }
}

// A spec that reads every element of the large array at every step (large
// arrays are decoded as they are read; this is their worst case).
void BM_PushAndReadAll(benchmark::State& state) {
  auto v = Verifier::New();
  if (!v || !(*v)->Load(R"(
        globalThis.properties = {all: __marrowtide__.always(
            () => state.snapshots.app.products.every((p) => p.price > 0))};)")) {
    return state.SkipWithError("spec did not load");
  }
  Snapshots snaps = {{"app", In().snapshot}};
  auto start = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  for (auto _ : state) {
    if (!(*v)->PushSnapshot({.snapshots = snaps, .step_time = start, .run_start = start})) {
      return state.SkipWithError("push failed");
    }
    auto verdicts = (*v)->EvaluateProperties();
    benchmark::DoNotOptimize(verdicts);
  }
}

void BM_EvaluateAndChoose(benchmark::State& state) {
  auto v = Verifier::New();
  if (!v || !(*v)->Load(kSpec)) return state.SkipWithError("spec did not load");
  auto tree = hierarchy::Parse(In().hierarchy);
  auto shared = std::make_shared<const hierarchy::Tree>(std::move(*tree));
  auto start = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  if (!(*v)->PushSnapshot({.snapshots = {{"app", In().snapshot}},
                           .tree = shared,
                           .step_time = start,
                           .run_start = start})) {
    return state.SkipWithError("push failed");
  }
  int64_t step = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Keep the obligations bounded as in BM_Step: time moves on each round.
    (void)(*v)->PushSnapshot(
        {.snapshots = {{"app",
                        "{\"screen\":\"Catalog\",\"cart\":{\"items\":1},\"products\":[{\"price\":1}"
                        ",{\"price\":1},{\"price\":1},{\"price\":1},{\"price\":1},{\"price\":1},{"
                        "\"price\":1},{\"price\":1}]}"}},
         .tree = shared,
         .step_time = start + std::chrono::milliseconds(500 * ++step),
         .run_start = start});
    state.ResumeTiming();
    auto verdicts = (*v)->EvaluateProperties();
    benchmark::DoNotOptimize(verdicts);
    for (const auto& [name, f] : (*v)->Residuals()) benchmark::DoNotOptimize(ltl::MarshalJson(f));
    auto action = (*v)->NextAction();
    benchmark::DoNotOptimize(action);
  }
}

void BM_HierarchyParseOnly(benchmark::State& state) {
  for (auto _ : state) {
    auto tree = hierarchy::Parse(In().hierarchy);
    benchmark::DoNotOptimize(tree);
  }
}

void BM_ParseOnly(benchmark::State& state) {
  simdjson::dom::parser parser;
  simdjson::padded_string snapshot(In().snapshot);
  for (auto _ : state) {
    auto tree = hierarchy::Parse(In().hierarchy);
    benchmark::DoNotOptimize(tree);
    simdjson::dom::element doc;
    auto err = parser.parse(snapshot).get(doc);
    benchmark::DoNotOptimize(err);
    benchmark::DoNotOptimize(doc);
  }
}

BENCHMARK(BM_Step)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PushOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PushAndReadAll)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EvaluateAndChoose)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HierarchyParseOnly)->Unit(benchmark::kMicrosecond);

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
    if (!seconds_.contains("BM_Step") || !seconds_.contains("BM_ParseOnly")) return;
    double step = seconds_.at("BM_Step"), parse = seconds_.at("BM_ParseOnly");
    std::printf("\none spec-engine step: %.0f us (aim: at most 600 us)\n", step);
    if (!g_step_micros.empty()) {
      // The mean feels the machine's stalls; the median is the typical step.
      std::vector<double> sorted = g_step_micros;
      std::sort(sorted.begin(), sorted.end());
      double sum = 0;
      for (double t : sorted) sum += t;
      std::printf("spec-engine step over %zu steps: mean %.0f us, median %.0f us\n",
                  sorted.size(), sum / static_cast<double>(sorted.size()),
                  sorted[sorted.size() / 2]);
    }
    std::printf("step over parsing its snapshot and hierarchy alone: %.1f\n", step / parse);
  }

 private:
  std::map<std::string, double> seconds_;  // in the benchmarks' unit (us)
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
