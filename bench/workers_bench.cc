// Many explorations at once: `test --workers N` on the todo demo for
// N = 1, 2, 4 and 8, each worker with its own headless Chromium. Prints the
// steps per second summed over the workers for each N and, last, the
// scaling of N = 4 over N = 1 (N workers that share nothing would give N;
// a host out of cores or memory gives less). The Ns run twice, in the order
// 1 2 4 8 8 4 2 1, and each N's figure is the mean of its two: a machine
// whose speed drifts during the run then weighs on every N alike.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "base/files.h"
#include "testrun/fleet.h"

namespace {

using namespace marrowtide;
using namespace std::chrono_literals;

constexpr auto kDuration = 10s;  // per N

// Keeps the runs' own output out of the benchmark's.
class NullWriter : public OutputWriter {
 public:
  Status Write(std::string_view) override { return Ok(); }
};

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const fs::path src(MT_SOURCE_ROOT);
  auto out_dir = MakeTempDir("workers-bench-");
  if (!out_dir) {
    std::fprintf(stderr, "workers_bench: %s\n", out_dir.error().message().c_str());
    return 1;
  }
  testrun::Settings settings{.spec = (src / "examples/todo/spec.ts").string(),
                             .bundle_id = "file://" + (src / "examples/todo/index.html").string(),
                             .platform = "web",
                             .duration = kDuration,
                             .seed = 7,
                             .output = out_dir->string()};
  std::printf("%d cores; each N explores the demo for %llds\n",
              static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kDuration).count()));
  std::map<int, double> rate;  // summed over both runs of each N
  for (int n : {1, 2, 4, 8, 8, 4, 2, 1}) {
    auto results = testrun::ExecuteFleet(Context().WithTimeout(5min), settings, {.workers = n},
                                         std::make_shared<NullWriter>());
    if (auto st = testrun::FleetStatus(results); !st) {
      std::fprintf(stderr, "workers_bench: N=%d: %s\n", n, st.error().message().c_str());
      return 1;
    }
    double sum = 0;
    for (const auto& r : results) {
      const runner::Outcome& o = r.report->outcome;
      double secs = o.ended ? std::chrono::duration<double>(*o.ended - o.started).count() : 0;
      if (secs > 0) sum += static_cast<double>(o.step_count) / secs;
    }
    rate[n] += sum;
    std::printf("  N=%d: %7.1f steps/s summed (%.1f per worker)\n", n, sum, sum / n);
  }
  for (auto& [n, r] : rate) {
    r /= 2;
    std::printf("  N=%d, mean of both: %7.1f steps/s summed\n", n, r);
  }
  std::error_code ec;
  fs::remove_all(*out_dir, ec);
  std::printf("  %-58s %.2f\n", "N=2 over N=1 steps/s:", rate[2] / rate[1]);
  std::printf("  %-58s %.2f\n", "N=8 over N=1 steps/s:", rate[8] / rate[1]);
  std::printf("  %-58s %.2f\n", "N=4 over N=1 steps/s (aim: at least 3.3):", rate[4] / rate[1]);
  return 0;
}
