// The sidecar client's share of a step. A local Driver service answers the
// four per-step reads (Hierarchy, Screenshot, Metrics, RecentLogs) after a
// fixed device latency of 20 ms each, as adb would; the loop issues them
// together on one gRPC connection. Measured: the four together, the four one
// after another, and one alone; and a bare Tap (no device latency) for the
// client's own cost per call. Ends with the ratios: together over one alone
// near 1.0 means the calls overlap on the connection.
#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>

#include <cstdio>
#include <map>
#include <thread>

#include "driver/sidecar/client.h"
#include "driverpb/driver.grpc.pb.h"

namespace {

using namespace marrowtide;
using namespace std::chrono_literals;
namespace pb = marrowtide::driver::v1;

constexpr auto kDeviceLatency = 20ms;

class SlowDevice final : public pb::Driver::Service {
  grpc::Status Hierarchy(grpc::ServerContext*, const pb::Empty*, pb::HierarchyJSON* out) override {
    std::this_thread::sleep_for(kDeviceLatency);
    std::string json = R"({"attributes":{"class":"root"},"children":[)";
    for (int i = 0; i < 200; ++i) {
      json += fmt::format(R"({{"attributes":{{"text":"item {}","bounds":"[0,{},1080,{}]"}}}},)", i,
                          i * 10, i * 10 + 10);
    }
    json += "{}]}";
    out->set_json(json);
    return grpc::Status::OK;
  }
  grpc::Status Screenshot(grpc::ServerContext*, const pb::Empty*, pb::Image* out) override {
    std::this_thread::sleep_for(kDeviceLatency);
    out->set_png(std::string(300 * 1024, 'p'));
    return grpc::Status::OK;
  }
  grpc::Status Metrics(grpc::ServerContext*, const pb::MetricsRequest*,
                       pb::MetricsResponse* out) override {
    std::this_thread::sleep_for(kDeviceLatency);
    out->set_heap_bytes(1);
    return grpc::Status::OK;
  }
  grpc::Status RecentLogs(grpc::ServerContext*, const pb::RecentLogsRequest*,
                          pb::LogEntries* out) override {
    std::this_thread::sleep_for(kDeviceLatency);
    out->add_entries()->set_message("boom");
    return grpc::Status::OK;
  }
  grpc::Status Tap(grpc::ServerContext*, const pb::Point*, pb::Empty*) override {
    return grpc::Status::OK;
  }
};

struct Fixture {
  SlowDevice service;
  std::unique_ptr<grpc::Server> server;
  std::unique_ptr<driver::sidecar::Client> client;
  Fixture() {
    int port = 0;
    grpc::ServerBuilder b;
    b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    b.RegisterService(&service);
    // Enough server threads waiting that the four reads are never queued
    // behind one another on the service's side.
    b.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::MIN_POLLERS, 8);
    server = b.BuildAndStart();
    client = std::move(*driver::sidecar::Client::Dial(fmt::format("127.0.0.1:{}", port)));
    (void)client->Tap(Context(), 1, 1);  // connect before measuring
  }
};

Fixture& F() {
  static Fixture* f = new Fixture();
  return *f;
}

std::map<std::string, double> g_ns_per_iter;

void Record(benchmark::State& state, const char* name, Clock::time_point start) {
  auto ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  g_ns_per_iter[name] = ns / static_cast<double>(state.iterations());
}

void ReadOne(driver::sidecar::Client& c, int which) {
  Context ctx = Context().WithTimeout(5s);
  switch (which) {
    case 0:
      benchmark::DoNotOptimize(c.Hierarchy(ctx));
      break;
    case 1:
      benchmark::DoNotOptimize(c.Screenshot(ctx));
      break;
    case 2:
      benchmark::DoNotOptimize(c.Metrics(ctx, "com.example.fake"));
      break;
    default:
      benchmark::DoNotOptimize(c.RecentLogs(ctx, WallTime{}, "E"));
      break;
  }
}

void BM_FourReadsTogether(benchmark::State& state) {
  auto& c = *F().client;
  auto start = Clock::now();
  for (auto _ : state) {
    std::thread t[4];
    for (int i = 0; i < 4; ++i) t[i] = std::thread([&c, i] { ReadOne(c, i); });
    for (auto& th : t) th.join();
  }
  Record(state, "together", start);
}
BENCHMARK(BM_FourReadsTogether)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

void BM_FourReadsInTurn(benchmark::State& state) {
  auto& c = *F().client;
  auto start = Clock::now();
  for (auto _ : state) {
    for (int i = 0; i < 4; ++i) ReadOne(c, i);
  }
  Record(state, "in_turn", start);
}
BENCHMARK(BM_FourReadsInTurn)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

void BM_ScreenshotAlone(benchmark::State& state) {
  auto& c = *F().client;
  auto start = Clock::now();
  for (auto _ : state) ReadOne(c, 1);
  Record(state, "alone", start);
}
BENCHMARK(BM_ScreenshotAlone)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

void BM_BareTap(benchmark::State& state) {
  auto& c = *F().client;
  auto start = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(c.Tap(Context().WithTimeout(5s), 10, 20));
  Record(state, "tap", start);
}
BENCHMARK(BM_BareTap)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  auto& m = g_ns_per_iter;
  if (m.count("together") && m.count("in_turn") && m.count("alone")) {
    std::printf("four reads together / slowest alone: %.2f\n", m["together"] / m["alone"]);
    std::printf("four reads in turn / together:       %.2f\n", m["in_turn"] / m["together"]);
  }
  if (m.count("tap")) {
    std::printf(
        "client cost per call (bare Tap):     %.1f us = %.2f%% of the %lld ms device latency\n",
        m["tap"] / 1000, 100 * m["tap"] / 1e6 / static_cast<double>(kDeviceLatency.count()),
        static_cast<long long>(kDeviceLatency.count()));
  }
  benchmark::Shutdown();
}
