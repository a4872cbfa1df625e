// Cost of one step's captures through the web driver: Hierarchy,
// Screenshot, Metrics and RecentLogs issued together (as the loop does) over
// the same four issued one after another, and over the slowest of them
// alone; and the web agent's PAUSE/STATE/RESUME over a bare evaluation in
// the page. The page is a list of 667 items, three elements each (2,003 with
// the list and the body). The hierarchy capture is also taken apart: the
// walk in the page, the walk with its text carried back, and the rebuild of
// the tree in the driver. Ends with the ratios (for the captures, near 1.0
// over the slowest means the four overlap).
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>

#include "agent/server.h"
#include "base/files.h"
#include "base/tcp.h"
#include "driver/chrome/hierarchy_form.h"
#include "driver/chrome/scripts.h"
#include "driver/chrome/web_driver.h"

namespace {

using namespace marrowtide;
using namespace marrowtide::driver::chrome;
using namespace std::chrono_literals;

struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<agent::Server> server;
  std::unique_ptr<Driver> driver;
  std::unique_ptr<agent::Conn> conn;
  std::string error;

  Fixture() {
    auto d = MakeTempDir("chrome-bench-");
    if (!d) {
      error = d.error().message();
      return;
    }
    dir = *d;
    std::string page = "<!doctype html><html><body><ul>";
    for (int i = 0; i < 667; ++i) {
      page += fmt::format("<li id=\"item{}\"><button>Item {}</button> <span>detail {}</span></li>",
                          i, i, i);
    }
    page +=
        "</ul><script>marrowtide.snapshot('screen', () => 'List');"
        "marrowtide.snapshot('count', () => document.querySelectorAll('li').length);</script>"
        "</body></html>";
    if (auto st = WriteFile(dir / "list.html", page); !st) {
      error = st.error().message();
      return;
    }
    auto listener = TcpListener::Listen("127.0.0.1", 0);
    if (!listener) {
      error = listener.error().message();
      return;
    }
    uint16_t port = (*listener)->port();
    server = std::make_unique<agent::Server>(std::move(*listener));
    auto ctx = Context::Background().WithTimeout(60s);
    auto drv = Driver::Start(ctx, {.agent_port = port});
    if (!drv) {
      error = drv.error().message();
      return;
    }
    driver = std::move(*drv);
    if (auto st = driver->Launch(ctx, "file://" + (dir / "list.html").string(), false); !st) {
      error = st.error().message();
      return;
    }
    auto c = server->Accept(ctx);
    if (!c) {
      error = c.error().message();
      return;
    }
    conn = std::move(*c);
  }
  ~Fixture() {
    if (conn) (void)conn->Close();
    driver.reset();
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

std::unique_ptr<Fixture> g_fixture;

Fixture& F() {
  if (!g_fixture) g_fixture = std::make_unique<Fixture>();
  return *g_fixture;
}

enum Capture { kHierarchy, kScreenshot, kMetrics, kLogs };

bool RunCapture(Capture c) {
  Driver& d = *F().driver;
  auto ctx = Context::Background().WithTimeout(30s);
  switch (c) {
    case kHierarchy:
      return d.Hierarchy(ctx).has_value();
    case kScreenshot:
      return d.Screenshot(ctx).has_value();
    case kMetrics:
      return !d.Metrics(ctx, "")->empty();
    case kLogs:
      return d.RecentLogs(ctx, {}, "E").has_value();
  }
  return false;
}

void BM_OneCapture(benchmark::State& state) {
  if (!F().error.empty()) return state.SkipWithError(F().error.c_str());
  for (auto _ : state) {
    if (!RunCapture(static_cast<Capture>(state.range(0))))
      return state.SkipWithError("capture failed");
  }
}

// Where a hierarchy capture's time goes, the walk taken in one go: the walk
// in the page alone (its result dropped there, only the page's own clock
// reading comes back, as the counter page_ms), the walk with its text
// carried back but not read, and the rebuild of the tree from that text in
// the driver.
void BM_HierarchyWalkInPage(benchmark::State& state) {
  if (!F().error.empty()) return state.SkipWithError(F().error.c_str());
  std::string expression = fmt::format(
      "(() => {{ const t0 = performance.now(); {}; return performance.now() - t0; }})()",
      HierarchyScript(0, false));
  double page_ms = 0;
  for (auto _ : state) {
    auto v = F().driver->Evaluate(Context::Background().WithTimeout(30s), expression);
    if (!v) return state.SkipWithError(v.error().message().c_str());
    page_ms += std::stod(*v);
  }
  state.counters["page_ms"] = benchmark::Counter(page_ms, benchmark::Counter::kAvgIterations);
}

void BM_HierarchyWalkCarried(benchmark::State& state) {
  if (!F().error.empty()) return state.SkipWithError(F().error.c_str());
  std::string expression = HierarchyScript(0, false);
  for (auto _ : state) {
    auto v = F().driver->Evaluate(Context::Background().WithTimeout(30s), expression);
    if (!v) return state.SkipWithError(v.error().message().c_str());
  }
}

void BM_HierarchyRebuild(benchmark::State& state) {
  if (!F().error.empty()) return state.SkipWithError(F().error.c_str());
  auto value =
      F().driver->Evaluate(Context::Background().WithTimeout(30s), HierarchyScript(0, false));
  if (!value) return state.SkipWithError(value.error().message().c_str());
  for (auto _ : state) {
    auto tree = HierarchyFromValue(*value);
    if (!tree) return state.SkipWithError(tree.error().message().c_str());
    benchmark::DoNotOptimize(tree->data());
  }
}

void BM_CapturesSequential(benchmark::State& state) {
  if (!F().error.empty()) return state.SkipWithError(F().error.c_str());
  for (auto _ : state) {
    for (Capture c : {kHierarchy, kScreenshot, kMetrics, kLogs}) {
      if (!RunCapture(c)) return state.SkipWithError("capture failed");
    }
  }
}

void BM_CapturesConcurrent(benchmark::State& state) {
  if (!F().error.empty()) return state.SkipWithError(F().error.c_str());
  for (auto _ : state) {
    std::atomic<bool> ok{true};
    std::vector<std::thread> threads;
    for (Capture c : {kHierarchy, kScreenshot, kMetrics, kLogs}) {
      threads.emplace_back([c, &ok] {
        if (!RunCapture(c)) ok = false;
      });
    }
    for (auto& t : threads) t.join();
    if (!ok) return state.SkipWithError("capture failed");
  }
}

void BM_AgentPauseResume(benchmark::State& state) {
  if (!F().error.empty()) return state.SkipWithError(F().error.c_str());
  for (auto _ : state) {
    auto ctx = Context::Background().WithTimeout(10s);
    if (!F().conn->Snapshot(ctx) || !F().conn->Release(ctx))
      return state.SkipWithError("exchange failed");
  }
}

void BM_BareEvaluate(benchmark::State& state) {
  if (!F().error.empty()) return state.SkipWithError(F().error.c_str());
  for (auto _ : state) {
    if (!F().driver->Evaluate(Context::Background().WithTimeout(10s), "1")) {
      return state.SkipWithError("evaluate failed");
    }
  }
}

BENCHMARK(BM_OneCapture)->DenseRange(kHierarchy, kLogs)->UseRealTime();
BENCHMARK(BM_HierarchyWalkInPage)->UseRealTime();
BENCHMARK(BM_HierarchyWalkCarried)->UseRealTime();
BENCHMARK(BM_HierarchyRebuild)->UseRealTime();
BENCHMARK(BM_CapturesSequential)->UseRealTime();
BENCHMARK(BM_CapturesConcurrent)->UseRealTime();
BENCHMARK(BM_AgentPauseResume)->UseRealTime();
BENCHMARK(BM_BareEvaluate)->UseRealTime();

using marrowtide::bench::RatioReporter;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double slowest = 0;
  for (int c = kHierarchy; c <= kLogs; ++c) {
    slowest = std::max(slowest, reporter.Get(fmt::format("BM_OneCapture/{}/real_time", c)));
  }
  double concurrent = reporter.Get("BM_CapturesConcurrent/real_time");
  std::printf("\nratios:\n");
  reporter.PrintRatio("four captures together over the slowest one alone", concurrent, slowest);
  reporter.PrintRatio("four captures together over one after another", concurrent,
                      reporter.Get("BM_CapturesSequential/real_time"));
  reporter.PrintRatio("agent PAUSE/STATE/RESUME over a bare page evaluation",
                      reporter.Get("BM_AgentPauseResume/real_time"),
                      reporter.Get("BM_BareEvaluate/real_time"));
  benchmark::Shutdown();
  g_fixture.reset();  // ends the browser
  return 0;
}
