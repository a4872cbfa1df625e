// The exploration loop against a scripted driver and an SDK on a real
// loopback socket, with a real spec engine and trace writer.
//
// 1. Host overhead: a driver and SDK that answer at once and a spec of 20
//    properties; prints steps per second and the cost of one step.
// 2. Overlap: the four captures of a step take 40, 20, 10 and 5 ms (the
//    hierarchy, metrics, logs and the after-action screenshot). A step must
//    cost about the slowest capture plus what has to come after it one by
//    one (the snapshot exchange, the step's own 5 ms screenshot and the 5 ms
//    idle wait), not the sum. The last line is the ratio of the mean step
//    time to that critical path; 1.00 is the ideal.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "agent/server.h"
#include "base/files.h"
#include "base/tcp.h"
#include "runner/testing/fake_driver.h"
#include "agent/testing/fake_sdk.h"
#include "runner/runner.h"

namespace {

using namespace std::chrono_literals;
using namespace marrowtide;
using runner::FakeDriver;
using agent::testing::FakeSdk;
using agent::testing::StateFrame;
using SteadyClock = std::chrono::steady_clock;

// 20 properties of the kinds real specs use: invariants over extracted
// values, element lookups, bounded eventualities, implications over the
// next state.
constexpr const char* kSpec = R"JS(
(function () {
  const m = globalThis.__marrowtide__;
  const screen = m.extract((s) => s.snapshots.screen);
  const items = m.extract((s) => (s.snapshots.cart || {}).items || []);
  const total = m.extract((s) => (s.snapshots.cart || {}).total || 0);
  const props = {};
  for (let i = 0; i < 5; i++) {
    props["screen-known-" + i] = m.always(() => typeof screen.current === "string");
    props["total-matches-" + i] = m.always(() =>
        items.current.reduce((a, it) => a + it.price, 0) === total.current);
    props["row-visible-" + i] = m.always(() => state.ax.findAll("text:Row " + i).length <= 1);
    props["returns-home-" + i] = m.always(m.now(() => screen.current !== "Cart")
        .implies(m.eventually(() => screen.current === "Home").within(20, "steps")));
  }
  globalThis.properties = props;
  globalThis.actions = m.weighted([3, m.taps], [1, m.pressKeys],
      [1, m.actions(() => m.tap({on: "id:row_3"}))]);
})();
)JS";

std::string Hierarchy() {
  std::string children;
  for (int i = 0; i < 50; ++i) {
    children += fmt::format(
        R"({}{{"attributes":{{"resource-id":"com.example:id/row_{}","text":"Row {}","class":"android.widget.TextView","bounds":"[0,{},1080,{}]"}},"clickable":true,"enabled":true}})",
        i ? "," : "", i, i, 100 + i * 30, 130 + i * 30);
  }
  return R"({"attributes":{"resource-id":"root","bounds":"[0,0,1080,1920]"},"children":[)" +
         children + "]}";
}

std::string StateReply(uint64_t id) {
  std::string items;
  for (int i = 0; i < 20; ++i) items += fmt::format(R"({}{{"name":"item {}","price":{}}})", i ? "," : "", i, i);
  return StateFrame(
      id, fmt::format(R"({{"screen":"{}","cart":{{"items":[{}],"total":190}}}})",
                      id % 3 ? "Cart" : "Home", items));
}

// Times of the loop's "step" records: one per step, at the same point of
// every step, so their differences are step durations.
class StepClock : public LogHandler {
 public:
  bool Enabled(int) const override { return true; }
  Status Handle(const LogRecord& r) override {
    std::lock_guard lock(mu_);
    if (r.message == "step") times_.push_back(SteadyClock::now());
    else warnings_++;
    return Ok();
  }
  double MeanStepMillis() {
    std::lock_guard lock(mu_);
    if (times_.size() < 2) return 0;
    std::chrono::duration<double, std::milli> span = times_.back() - times_.front();
    return span.count() / double(times_.size() - 1);
  }
  int warnings() {
    std::lock_guard lock(mu_);
    return warnings_;
  }

 private:
  std::mutex mu_;
  std::vector<SteadyClock::time_point> times_;
  int warnings_ = 0;
};

// One run: a fresh run directory, SDK connection and spec engine.
struct Bench {
  std::filesystem::path dir;
  std::unique_ptr<trace::Writer> writer;
  std::unique_ptr<agent::Server> server;
  std::unique_ptr<FakeSdk> sdk;
  std::unique_ptr<agent::Conn> conn;
  std::unique_ptr<verifier::Verifier> verifier;
  FakeDriver driver;
  std::shared_ptr<StepClock> steps = std::make_shared<StepClock>();

  bool Open() {
    auto d = MakeTempDir("loop-bench");
    auto w = d ? trace::NewWriter(*d) : Result<std::unique_ptr<trace::Writer>>(std::unexpected(d.error()));
    auto listener = TcpListener::Listen("127.0.0.1", 0);
    auto v = verifier::Verifier::New({verifier::WithRand(verifier::Pcg(0, 42))});
    if (!w || !listener || !v) return false;
    dir = *d;
    writer = std::move(*w);
    verifier = std::move(*v);
    if (auto st = verifier->Load(kSpec); !st) {
      std::fprintf(stderr, "load spec: %s\n", st.error().message().c_str());
      return false;
    }
    server = std::make_unique<agent::Server>(std::move(*listener));
    sdk = std::make_unique<FakeSdk>(server->port(), StateReply);
    auto c = server->Accept(Context::Background().WithTimeout(5s));
    if (!c) return false;
    conn = std::move(*c);
    driver.SetHierarchy(Hierarchy());
    driver.SetScreenshot(std::string(64 << 10, 'p'));
    driver.SetMetrics({.cpu_percent = 12.5, .heap_bytes = 48 << 20, .total_memory_bytes = 1 << 30});
    driver.SetLogs({{1, "E", "app", "something failed"}});
    return true;
  }

  ~Bench() {
    if (conn) (void)conn->Close();
    sdk.reset();
    writer.reset();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  // Mean round trip of a PAUSE/STATE exchange and its RESUME on this link.
  double SnapshotMillis(int rounds) {
    auto begin = SteadyClock::now();
    for (int i = 0; i < rounds; ++i) {
      if (!conn->Snapshot(Context::Background().WithTimeout(5s)) || !conn->Release(Context::Background())) {
        return -1;
      }
    }
    std::chrono::duration<double, std::milli> d = SteadyClock::now() - begin;
    return d.count() / rounds;
  }

  bool Run(Duration duration, Duration idle, runner::Outcome* outcome) {
    runner::Options opts{.duration = duration,
                         .snapshot_timeout = 5s,
                         .idle_timeout = idle,
                         .bundle_id = "com.example",
                         .connection = conn.get(),
                         .driver = &driver,
                         .verifier = verifier.get(),
                         .trace_writer = writer.get(),
                         .logger = Logger(steps)};
    auto st = runner::Run(Context::Background().WithTimeout(duration + 30s), opts, outcome);
    if (!st) std::fprintf(stderr, "run: %s\n", st.error().message().c_str());
    return bool(st);
  }
};

}  // namespace

int main() {
  {
    Bench b;
    runner::Outcome outcome;
    if (!b.Open() || !b.Run(2s, 1s, &outcome)) return 1;
    std::chrono::duration<double> took = *outcome.ended - outcome.started;
    double per_sec = double(outcome.step_count) / took.count();
    std::printf("zero-latency device, 20 properties: %lld steps in %.2f s, %.0f steps/s, %.0f us/step\n",
                static_cast<long long>(outcome.step_count), took.count(), per_sec, 1e6 / per_sec);
  }

  Bench b;
  if (!b.Open()) return 1;
  double snapshot = b.SnapshotMillis(50);
  const double hierarchy = 40, metrics = 20, logs = 10, screenshot = 5, idle = 5;
  b.driver.Script("Hierarchy", {.latency = 40ms});
  b.driver.Script("Metrics", {.latency = 20ms});
  b.driver.Script("RecentLogs", {.latency = 10ms});
  b.driver.Script("Screenshot", {.latency = 5ms});
  b.driver.Script("WaitForIdle", {.latency = 5ms});
  runner::Outcome outcome;
  if (!b.Run(3s, 1s, &outcome)) return 1;
  double step = b.steps->MeanStepMillis();
  double critical = hierarchy + snapshot + screenshot + idle;
  double serial = hierarchy + metrics + logs + screenshot + snapshot + screenshot + idle;
  std::printf("captures 40/20/10/5 ms, step screenshot 5 ms, idle 5 ms, snapshot %.2f ms: "
              "%lld steps, mean step %.2f ms\n",
              snapshot, static_cast<long long>(outcome.step_count), step);
  std::printf("critical path %.2f ms; captures one after another would take %.2f ms (%.2fx)\n",
              critical, serial, serial / critical);
  if (b.steps->warnings() > 0) std::printf("warnings logged: %d\n", b.steps->warnings());
  std::printf("step/critical-path ratio: %.2f\n", step / critical);
  return 0;
}
