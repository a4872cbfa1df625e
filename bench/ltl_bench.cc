// Cost of one observation (every property's ObserveAt once, as a step does)
// for 1, 10 and 100 properties of three shapes. Evaluators keep running
// across iterations, so each iteration sees the steady state of a long run:
// the work must stay proportional to the open obligations, with no history.
// Ends with the 100-property cost over the 1-property cost per shape.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ltl/evaluator.h"
#include "ltl/formula.h"

namespace {

using marrowtide::Result;
using namespace marrowtide::ltl;

// A predicate whose answer cycles with the observation count: true at one
// observation in `period`, so eventualities open and close like in a run.
struct Cycle {
  int period = 1;
  int64_t tick = 0;
  Formula Thunk() {
    return marrowtide::ltl::Thunk([this]() -> Result<bool> { return tick % period == 0; });
  }
};

enum class Shape { kAlways, kResponse, kNext };

Formula Build(Shape shape, Cycle& p, Cycle& q) {
  switch (shape) {
    case Shape::kAlways:
      return Always(p.Thunk());
    case Shape::kResponse:
      return Always(Implies(p.Thunk(), Eventually(q.Thunk(), {.step_bound = 5,
                                                              .has_step_bound = true})));
    case Shape::kNext:
      return Always(Next(p.Thunk()));
  }
  return {};
}

void BM_Observe(benchmark::State& state, Shape shape) {
  const int n = static_cast<int>(state.range(0));
  // q holds every third observation: each response opens an obligation that
  // stays open for up to two observations and then closes.
  Cycle p{.period = 1}, q{.period = 3};
  std::vector<Evaluator> evaluators;
  for (int i = 0; i < n; ++i) evaluators.emplace_back(Build(shape, p, q));
  Instant now = Instant(std::chrono::seconds(1'700'000'000));
  int64_t violations = 0;
  for (auto _ : state) {
    ++p.tick;
    ++q.tick;
    now += std::chrono::milliseconds(100);
    for (auto& e : evaluators) {
      auto v = e.ObserveAt(now);
      if (!v || *v == Verdict::kViolated) ++violations;
    }
  }
  if (violations > 0) state.SkipWithError("a property was violated; the shape is wrong");
  size_t open = 0;
  for (const auto& e : evaluators) open += e.pending().size();
  state.counters["open"] = static_cast<double>(open) / n;
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK_CAPTURE(BM_Observe, always_p, Shape::kAlways)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK_CAPTURE(BM_Observe, always_p_implies_eventually_q_within_5_steps, Shape::kResponse)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100);
BENCHMARK_CAPTURE(BM_Observe, always_next_p, Shape::kNext)->Arg(1)->Arg(10)->Arg(100);

// Prints as usual and keeps each run's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      // "BM_Observe/always_p/100" -> shape "always_p", count 100.
      std::string name = run.benchmark_name();
      size_t slash = name.rfind('/');
      size_t first = name.find('/');
      if (slash == std::string::npos || first == slash) continue;
      std::string shape = name.substr(first + 1, slash - first - 1);
      int count = std::stoi(name.substr(slash + 1));
      seconds_[shape][count] = run.GetAdjustedRealTime();
      if (order_.empty() || order_.back() != shape) order_.push_back(shape);
    }
  }

  void PrintRatios() const {
    std::printf("\nobservation cost, 100 properties over 1 property (100 = linear):\n");
    for (const auto& shape : order_) {
      const auto& by_count = seconds_.at(shape);
      if (!by_count.contains(1) || !by_count.contains(100)) continue;
      std::printf("  %-48s %.1f\n", shape.c_str(), by_count.at(100) / by_count.at(1));
    }
  }

 private:
  std::map<std::string, std::map<int, double>> seconds_;
  std::vector<std::string> order_;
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
