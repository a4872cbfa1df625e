// One exploration step on the todo demo (examples/todo opened as a file://
// URL), timed piece by piece with the real web driver and web agent, in the
// order the loop takes them:
//
//   1. hierarchy, metrics, recent logs and the pending screenshot, together;
//   2. the snapshot exchange (PAUSE/STATE);
//   3. the host's share: the hierarchy parsed and an action drawn;
//   4. RESUME, the action, the idle wait, and the after-action screenshot
//      (left to the next step's capture when the page is held still).
//
// The spec engine and the trace writer are left out (their benchmarks are
// verifier_bench and trace_bench); taps go to a clickable element of the
// screen drawn with a fixed seed, and one action in four types text.
// Prints steps per second, the mean step time over the mean sum of the
// step's sequential device calls (the slowest of the concurrent captures,
// the snapshot exchange, the action, the idle wait and the screenshot; near
// 1.00 means the host adds little to a step), and, as the last line, the
// mean step time over one bare PNG capture of the same page in the same
// browser measured after the steps (aim: at most 1.5, a step near one
// picture).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include "agent/server.h"
#include "base/tcp.h"
#include "driver/chrome/web_driver.h"
#include "hierarchy/tree.h"

namespace {

using namespace marrowtide;
using namespace std::chrono_literals;

constexpr int kSteps = 60;
constexpr int kBareCaptures = 20;
constexpr auto kBudget = 90s;  // the whole run, however slow the browser

double Seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

template <typename F>
Duration Timed(F&& f) {
  auto start = Clock::now();
  f();
  return Clock::now() - start;
}

int Fail(std::string_view what, const Error& err) {
  std::fprintf(stderr, "web_bench: %.*s: %s\n", static_cast<int>(what.size()), what.data(),
               err.message().c_str());
  return 1;
}

struct StepTimes {
  Duration step{}, captures{}, exchange{}, action{}, idle{}, screenshot{};
  Duration tree{}, picture{};  // the hierarchy's and the picture's share of the captures
  bool early_picture = false;  // the picture was the idle wait's early one
  Duration Sequential() const { return captures + exchange + action + idle + screenshot; }
};

}  // namespace

int main() {
  auto page = std::filesystem::path(MT_SOURCE_ROOT) / "examples/todo/index.html";
  auto ctx = Context::Background().WithTimeout(kBudget);
  auto listener = TcpListener::Listen("127.0.0.1", 0);
  if (!listener) return Fail("listen", listener.error());
  uint16_t port = (*listener)->port();
  agent::Server server(std::move(*listener));
  auto drv = driver::chrome::Driver::Start(ctx, {.agent_port = port});
  if (!drv) return Fail("start browser", drv.error());
  driver::chrome::Driver& d = **drv;
  if (auto st = d.Launch(ctx, "file://" + page.string(), true); !st) {
    return Fail("launch", st.error());
  }
  auto conn = server.Accept(ctx);
  if (!conn) return Fail("accept", conn.error());

  std::mt19937_64 rng(1);
  std::vector<StepTimes> steps;
  WallTime last_logs{};
  int separate_after_pictures = 0;
  auto run_start = Clock::now();
  for (int i = 0; i < kSteps && !ctx.Done(); ++i) {
    StepTimes t;
    std::string tree_json;
    auto step_start = Clock::now();
    // 1. The captures overlap; each is timed on its own thread.
    Duration took[4]{};
    bool ok[4]{};
    int64_t early_before = d.early_pictures_used();
    {
      std::jthread h([&] {
        took[0] = Timed([&] {
          auto r = d.Hierarchy(ctx);
          ok[0] = r.has_value();
          if (r) tree_json = std::move(*r);
        });
      });
      std::jthread m([&] { took[1] = Timed([&] { ok[1] = d.Metrics(ctx, "").has_value(); }); });
      std::jthread l([&] {
        took[2] = Timed([&] { ok[2] = d.RecentLogs(ctx, last_logs, "E").has_value(); });
      });
      std::jthread s([&] { took[3] = Timed([&] { ok[3] = d.Screenshot(ctx).has_value(); }); });
    }
    last_logs = std::chrono::system_clock::now();
    if (!std::all_of(std::begin(ok), std::end(ok), [](bool b) { return b; })) {
      return Fail("captures", MakeError("a capture failed").error());
    }
    t.captures = *std::max_element(std::begin(took), std::end(took));
    t.early_picture = d.early_pictures_used() > early_before;
    t.tree = took[0];
    t.picture = took[3];
    // 2. The exchange.
    Status exchanged = Ok();
    t.exchange = Timed([&] {
      auto state = (*conn)->Snapshot(ctx.WithTimeout(5s));
      if (!state) exchanged = std::unexpected(state.error());
    });
    if (!exchanged) return Fail("snapshot", exchanged.error());
    // 3. The host's share.
    auto tree = hierarchy::Parse(tree_json);
    if (!tree) return Fail("parse hierarchy", tree.error());
    std::vector<hierarchy::Point> targets;
    for (const auto& e : tree->elements()) {
      if (e->clickable && e->bounds.Width() > 0 && e->bounds.Height() > 0) {
        targets.push_back(e->bounds.Center());
      }
    }
    bool type_text = targets.empty() || rng() % 4 == 0;
    hierarchy::Point target =
        targets.empty() ? hierarchy::Point{} : targets[rng() % targets.size()];
    // 4. The app runs again and the action lands.
    Status released = Ok();
    t.exchange += Timed([&] { released = (*conn)->Release(ctx); });
    if (!released) return Fail("release", released.error());
    Status acted = Ok();
    t.action = Timed([&] {
      acted = type_text ? d.InputText(ctx, "milk")
                        : d.Tap(ctx, static_cast<int>(target.x), static_cast<int>(target.y));
    });
    if (!acted) return Fail("action", acted.error());
    Status idle = Ok();
    t.idle = Timed([&] { idle = d.WaitForIdle(ctx, 1s); });
    if (!idle) return Fail("idle", idle.error());
    // As in the loop: when the page is held still from the idle wait until
    // the next RESUME, the next step's capture is also this one's after
    // picture; otherwise it is a capture of its own.
    if (!d.HeldStill()) {
      bool shot = false;
      t.screenshot = Timed([&] { shot = d.Screenshot(ctx).has_value(); });
      if (!shot) return Fail("screenshot", MakeError("after-action screenshot failed").error());
      ++separate_after_pictures;
    }
    t.step = Clock::now() - step_start;
    steps.push_back(t);
  }
  double run_seconds = Seconds(Clock::now() - run_start);
  // The floor of a step: one bare PNG capture of the same page in the same
  // browser, nothing else going on.
  // The last idle wait's early picture goes first, untimed: a bare capture
  // is one the browser draws.
  int64_t early_pictures = d.early_pictures_used();
  int64_t early_trees = d.early_trees_used();
  if (!d.Screenshot(ctx)) return Fail("bare capture", MakeError("screenshot failed").error());
  Duration bare_total{};
  int bare_count = 0;
  for (; bare_count < kBareCaptures && !ctx.Done(); ++bare_count) {
    bool shot = false;
    bare_total += Timed([&] { shot = d.Screenshot(ctx).has_value(); });
    if (!shot) return Fail("bare capture", MakeError("screenshot failed").error());
  }
  (void)(*conn)->Close();
  (void)d.Terminate(Context::Background());
  if (steps.empty()) return Fail("run", MakeError("no step completed").error());

  auto mean = [&](auto field) {
    double sum = 0;
    for (const auto& s : steps) sum += Seconds(field(s));
    return sum / static_cast<double>(steps.size());
  };
  double step = mean([](const StepTimes& s) { return s.step; });
  double sequential = mean([](const StepTimes& s) { return s.Sequential(); });
  std::printf("steps: %zu in %.2f s on %s\n", steps.size(), run_seconds, page.c_str());
  std::printf(
      "mean per step (ms): captures %.2f  exchange %.2f  action %.2f  idle %.2f  screenshot "
      "%.2f\n",
              1e3 * mean([](const StepTimes& s) { return s.captures; }),
              1e3 * mean([](const StepTimes& s) { return s.exchange; }),
              1e3 * mean([](const StepTimes& s) { return s.action; }),
              1e3 * mean([](const StepTimes& s) { return s.idle; }),
              1e3 * mean([](const StepTimes& s) { return s.screenshot; }));
  // The tails: a mean can hide a few slow steps.
  auto spread = [&](const char* name, auto field) {
    std::vector<double> ms;
    for (const auto& s : steps) ms.push_back(1e3 * Seconds(field(s)));
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[static_cast<size_t>(q * static_cast<double>(ms.size() - 1))]; };
    std::printf("  %s median %.2f  p90 %.2f  max %.2f\n", name, at(0.5), at(0.9), ms.back());
  };
  std::printf("per step (ms):\n");
  spread("captures", [](const StepTimes& s) { return s.captures; });
  spread("  hierarchy", [](const StepTimes& s) { return s.tree; });
  spread("  picture", [](const StepTimes& s) { return s.picture; });
  spread("exchange", [](const StepTimes& s) { return s.exchange; });
  spread("action  ", [](const StepTimes& s) { return s.action; });
  spread("idle    ", [](const StepTimes& s) { return s.idle; });
  std::printf("mean step: %.2f ms  sequential device calls: %.2f ms\n", 1e3 * step,
              1e3 * sequential);
  std::printf("steps per second: %.2f (after pictures of their own: %d)\n",
              static_cast<double>(steps.size()) / run_seconds, separate_after_pictures);
  std::printf("pictures and hierarchies that were the idle wait's early ones: %lld and %lld "
              "of %zu\n",
              static_cast<long long>(early_pictures), static_cast<long long>(early_trees),
              steps.size());
  // A step is shorter by most of the idle wait when its picture was taken
  // early; the others wait for the page first.
  for (bool early : {true, false}) {
    double sum = 0;
    int n = 0;
    for (const auto& s : steps) {
      if (s.early_picture != early) continue;
      sum += Seconds(s.step);
      ++n;
    }
    std::printf("  steps %s the early picture: %d, mean %.2f ms\n", early ? "with" : "without", n,
                n > 0 ? 1e3 * sum / n : 0.0);
  }
  double bare = bare_count > 0 ? Seconds(bare_total) / bare_count : 0;
  std::printf("mean bare capture: %.2f ms\n", 1e3 * bare);
  std::printf("step/sequential-calls ratio: %.2f\n", step / sequential);
  std::printf("step/bare-capture ratio: %.2f\n", bare > 0 ? step / bare : 0);
  return 0;
}
