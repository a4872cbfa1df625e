// A console reporter that also keeps each benchmark's real time per
// iteration, so a benchmark can end by printing ratios measured in the same
// run ("exchange over raw round trip: 1.52").
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace marrowtide::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
  }

  // The time of a benchmark by name; 0 when it did not run.
  double Get(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? 0 : it->second;
  }

  // One line "  <what> <a/b>", left out when either did not run.
  void PrintRatio(const char* what, double a, double b) const {
    if (a > 0 && b > 0) std::printf("  %-58s %.2f\n", what, a / b);
  }
  void PrintRatio(const char* what, const std::string& a, const std::string& b) const {
    PrintRatio(what, Get(a), Get(b));
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace marrowtide::bench
