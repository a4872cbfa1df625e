// Uniform random taps against the guided generator explore(), on the two
// demo apps, as real runs of the program: `marrowtide test --platform web`
// for 60 seconds with seeds 1 to 5 each, four browsers at a time.
//
//   shop (examples/shop): bench/explore/shop_uniform.spec.ts (taps) against
//     examples/shop/spec.ts (explore()); its deep bug is receipt_matches_review.
//   todo (examples/todo): examples/todo/spec.ts (its weighted generator as it
//     is) against bench/explore/todo_guided.spec.ts (the same wrapped in
//     explore()); its deepest bug is counter_matches_list.
//
// For each app and generator it prints the distinct states at the end of
// the run (the coverage line; median over the seeds) and how many seeds
// found the deep bug; the last line is the shop's
//   guided/uniform distinct-state ratio: X.XX
// An optional argument replaces the 60s run length (any duration the
// program takes, for a quick look). For development, flags make a run
// shorter or wider:
//   --seeds N   seeds 1 to N (default 5)
//   --jobs N    runs at a time (default 4)
//   --app NAME  only that app (shop or todo)
// e.g. `explore_bench 20s --seeds 3 --jobs 12 --app shop`.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/files.h"
#include "base/process.h"

namespace {

using namespace marrowtide;
namespace fs = std::filesystem;

constexpr int kSeeds = 5;
constexpr int kBrowsersAtOnce = 4;

struct Options {
  std::string duration = "60s";
  int seeds = kSeeds;
  int jobs = kBrowsersAtOnce;
  std::string app;  // empty: every app
};

struct App {
  const char* name;
  const char* page;  // below the source root
  const char* uniform_spec;
  const char* guided_spec;
  const char* deep_bug;  // the property whose violation counts as finding it
};

const App kApps[] = {
    {"todo", "examples/todo/index.html", "examples/todo/spec.ts", "bench/explore/todo_guided.spec.ts",
     "counter_matches_list"},
    {"shop", "examples/shop/index.html", "bench/explore/shop_uniform.spec.ts", "examples/shop/spec.ts",
     "receipt_matches_review"},
};

struct Job {
  const App* app;
  bool guided;
  int seed;
};

struct RunResult {
  bool ok = false;
  std::string error;
  int64_t steps = 0;
  int64_t states = 0;
  int64_t first_found = 0;  // the step that first named the deep bug; 0: never
};

RunResult RunOne(const Job& job, const std::string& duration, const fs::path& out_dir) {
  RunResult r;
  fs::path root(MT_SOURCE_ROOT);
  std::string url = "file://" + (root / job.app->page).string();
  std::string spec = (root / (job.guided ? job.app->guided_spec : job.app->uniform_spec)).string();
  auto run = RunProcess(Context().WithTimeout(std::chrono::minutes(10)),
                        {.argv = {MT_PROGRAM, "test", "--platform", "web", "--spec", spec, "--bundle-id", url,
                                  "--duration", duration, "--seed", std::to_string(job.seed), "--output",
                                  out_dir.string()},
                         .dir = root.string()});
  if (!run) {
    r.error = run.error().message();
    return r;
  }
  if (run->status.code != 0) {
    r.error = "exit status " + std::to_string(run->status.code) + ": " + run->out + run->err;
    return r;
  }
  std::smatch m;
  static const std::regex kComplete(R"(\nrun complete: (\d+) steps)");
  static const std::regex kCoverage(R"(\ncoverage: (\d+) distinct states)");
  if (!std::regex_search(run->out, m, kComplete)) {
    r.error = "no summary in the output";
    return r;
  }
  r.steps = std::stoll(m[1]);
  if (!std::regex_search(run->out, m, kCoverage)) {
    r.error = "no coverage line in the output";
    return r;
  }
  r.states = std::stoll(m[1]);
  // Violation lines read "  step N: [a b c]"; the first naming the bug.
  const std::regex violation(std::string(R"(\n  step (\d+): \[[^\]\n]*\b)") + job.app->deep_bug + R"(\b)");
  if (std::regex_search(run->out, m, violation)) r.first_found = std::stoll(m[1]);
  r.ok = true;
  return r;
}

// A positive count from a flag's value, or 0 when it is not one.
int Count(const char* text) {
  char* end = nullptr;
  long n = std::strtol(text, &end, 10);
  return end != text && *end == 0 && n > 0 && n <= 1000 ? int(n) : 0;
}

Result<Options> ParseArgs(int argc, char** argv) {
  Options o;
  bool have_duration = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--seeds" || arg == "--jobs" || arg == "--app") {
      if (i + 1 == argc) return MakeError(arg + " needs a value");
      const char* value = argv[++i];
      if (arg == "--app") {
        o.app = value;
        if (o.app != "shop" && o.app != "todo") return MakeError("--app: no app named \"" + o.app + "\" (shop or todo)");
        continue;
      }
      int n = Count(value);
      if (n == 0) return MakeError(arg + ": \"" + value + "\" is not a count from 1 to 1000");
      (arg == "--seeds" ? o.seeds : o.jobs) = n;
    } else if (arg.starts_with("-") || have_duration) {
      return MakeError("unknown argument \"" + arg + "\"");
    } else {
      o.duration = arg;
      have_duration = true;
    }
  }
  return o;
}

int64_t Median(std::vector<int64_t> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  auto options = ParseArgs(argc, argv);
  if (!options) {
    std::fprintf(stderr, "explore_bench: %s\n", options.error().message().c_str());
    return 2;
  }
  const std::string& duration = options->duration;
  auto tmp = MakeTempDir("mt-explore-bench-");
  if (!tmp) {
    std::fprintf(stderr, "explore_bench: %s\n", tmp.error().message().c_str());
    return 1;
  }

  std::vector<Job> jobs;
  for (const App& app : kApps) {
    if (!options->app.empty() && options->app != app.name) continue;
    for (bool guided : {false, true}) {
      for (int seed = 1; seed <= options->seeds; ++seed) jobs.push_back({&app, guided, seed});
    }
  }
  std::vector<RunResult> results(jobs.size());
  std::mutex mu;
  size_t next = 0;
  std::vector<std::thread> workers;
  for (int w = 0; w < options->jobs; ++w) {
    workers.emplace_back([&] {
      for (;;) {
        size_t i;
        {
          std::lock_guard lock(mu);
          if (next == jobs.size()) return;
          i = next++;
        }
        fs::path dir = *tmp / std::to_string(i);
        results[i] = RunOne(jobs[i], duration, dir);
        std::lock_guard lock(mu);
        const Job& j = jobs[i];
        std::printf("  %s %-7s seed %d: %s\n", j.app->name, j.guided ? "guided" : "uniform", j.seed,
                    results[i].ok
                        ? (std::to_string(results[i].steps) + " steps, " + std::to_string(results[i].states) +
                           " states, deep bug " +
                           (results[i].first_found ? "at step " + std::to_string(results[i].first_found)
                                                   : std::string("not found")))
                              .c_str()
                        : ("failed: " + results[i].error).c_str());
        std::fflush(stdout);
      }
    });
  }
  for (auto& t : workers) t.join();
  std::error_code ec;
  fs::remove_all(*tmp, ec);

  std::map<std::string, double> ratio;
  bool failed = false;
  for (const App& app : kApps) {
    if (!options->app.empty() && options->app != app.name) continue;
    int64_t median[2] = {0, 0};
    for (bool guided : {false, true}) {
      std::vector<int64_t> states;
      int found = 0, ran = 0;
      for (size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i].app != &app || jobs[i].guided != guided) continue;
        if (!results[i].ok) {
          failed = true;
          continue;
        }
        ++ran;
        states.push_back(results[i].states);
        if (results[i].first_found) ++found;
      }
      median[guided] = Median(states);
      std::printf("%s %-7s: distinct states at %s (median of %d) %lld; deep bug %s found in %d of %d seeds\n",
                  app.name, guided ? "guided" : "uniform", duration.c_str(), ran,
                  static_cast<long long>(median[guided]), app.deep_bug, found, ran);
    }
    ratio[app.name] = median[0] > 0 ? double(median[1]) / double(median[0]) : 0;
  }
  if (ratio.contains("todo")) std::printf("todo guided/uniform distinct-state ratio: %.2f\n", ratio["todo"]);
  if (ratio.contains("shop")) std::printf("guided/uniform distinct-state ratio: %.2f\n", ratio["shop"]);
  return failed ? 1 : 0;
}
