// Cost of the per-step agent exchange (PAUSE, STATE with a 16 KiB snapshot,
// RESUME) over loopback against a bare socket round trip moving the same
// bytes, and of decoding the STATE (a full grammar check, then simdjson's
// on-demand pass that keeps raw values) against simdjson's DOM validation
// alone, the fastest check there is. Ends with the two ratios (1.0 = no cost
// beyond the baseline).
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

#include <simdjson.h>

#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "agent/protocol.h"
#include "agent/server.h"

namespace {

using namespace marrowtide;
using namespace marrowtide::agent;

// A snapshot value like a busy app's: a list of 160 records, about 12 KiB.
const std::string& Items() {
  // The lambda runs on the first call only, and later calls return the same string. Record 1 comes
  // out as id 1, done true, price 1.99, since odd indexes are the done ones.
  static const std::string items = [] {
    std::string s = "[";
    for (int i = 0; i < 160; ++i) {
      if (i > 0) s += ",";
      s += fmt::format(R"({{"id":{},"title":"Item number {}","done":{},"price":{}.99}})", i, i,
                       i % 2 ? "true" : "false", i);
    }
    return s + "]";
  }();
  return items;
}

// The items go in as raw JSON text, so they must already be a valid value. Doubled braces are
// fmt's escape for literal ones.
std::string StatePayload(uint64_t id) {
  const std::string& items = Items();
  return fmt::format(R"({{"type":"STATE","id":{},"snapshots":{{"screen":"Cart","items":{}}},)"
                     R"("exceptions":[{{"class":"TypeError","message":"x is undefined"}}]}})",
                     id, items);
}

// Puts a four-byte big-endian length before the payload. A 300-byte payload gets the bytes 0, 0,
// 1, 44, because each cast keeps only the low eight bits of the shifted length.
std::string Frame(std::string_view payload) {
  uint32_t n = static_cast<uint32_t>(payload.size());
  std::string f = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                   static_cast<char>(n >> 8), static_cast<char>(n)};
  return f + std::string(payload);
}

void BM_Exchange(benchmark::State& state) {
  // Port 0 lets the system pick a free port, which the peer thread then dials.
  auto listener = TcpListener::Listen("127.0.0.1", 0);
  if (!listener) return state.SkipWithError(listener.error().message().c_str());
  Server server(std::move(*listener));
  // This thread plays the app's side. It has no stop flag: it leaves its loop when a read or write
  // fails, as happens once the benchmark closes its end.
  std::thread sdk([port = server.port()] {
    auto conn = TcpConn::Dial(Context(), "127.0.0.1", port);
    if (!conn) return;
    (void)conn->WriteAll(Context(), Frame(R"({"type":"HELLO","protocol_version":1})"));
    for (;;) {
      auto pause = ReadMessage(Context(), *conn);
      if (!pause || pause->type != kPause) return;
      // The reply carries the id of the PAUSE just read, so it is formatted anew each time, and
      // that work falls within the measured exchange.
      if (!conn->WriteAll(Context(), Frame(StatePayload(pause->id)))) return;
      auto resume = ReadMessage(Context(), *conn);
      if (!resume) return;
    }
  });
  auto conn = server.Accept(Context());
  if (!conn) {
    // A joinable std::thread must be joined before it is destroyed, or the program terminates.
    sdk.join();
    return state.SkipWithError(conn.error().message().c_str());
  }
  for (auto _ : state) {
    auto st = (*conn)->Snapshot(Context());
    if (!st || !(*conn)->Release(Context())) {
      state.SkipWithError("exchange failed");
      // Leaves the loop instead of returning, so that the close and join below still run.
      break;
    }
    benchmark::DoNotOptimize(st->snapshots.size());
  }
  (void)(*conn)->Close();
  sdk.join();
}

// The same byte volume on the same kind of socket, without framing or JSON.
void BM_RawRoundTrip(benchmark::State& state) {
  auto listener = TcpListener::Listen("127.0.0.1", 0);
  if (!listener) return state.SkipWithError(listener.error().message().c_str());
  const std::string pause = Frame(R"({"type":"PAUSE","id":1})");
  const std::string reply = Frame(StatePayload(1));
  // Pause and reply are captured by reference, which holds because every path out of the function
  // joins this thread first.
  std::thread peer([&, port = (*listener)->port()] {
    auto conn = TcpConn::Dial(Context(), "127.0.0.1", port);
    if (!conn) return;
    std::string in(pause.size(), '\0');
    for (;;) {
      if (!conn->ReadFull(Context(), in.data(), in.size())) return;
      if (!conn->WriteAll(Context(), reply)) return;
      // The pause bytes are sent a second time in the place of RESUME, giving the same three
      // transfers as the real exchange.
      if (!conn->ReadFull(Context(), in.data(), in.size())) return;
    }
  });
  auto conn = (*listener)->Accept(Context());
  if (!conn) {
    peer.join();
    return state.SkipWithError(conn.error().message().c_str());
  }
  std::string in(reply.size(), '\0');
  for (auto _ : state) {
    if (!conn->WriteAll(Context(), pause) || !conn->ReadFull(Context(), in.data(), in.size()) ||
        !conn->WriteAll(Context(), pause)) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  (void)conn->Close();
  peer.join();
}

void BM_DecodeState(benchmark::State& state) {
  const std::string payload = StatePayload(1);
  for (auto _ : state) {
    auto m = DecodeMessage(payload);
    if (!m) return state.SkipWithError(m.error().message().c_str());
    benchmark::DoNotOptimize(m->snapshots.size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(payload.size()));
}

void BM_ValidateOnly(benchmark::State& state) {
  // simdjson may read past the end of its input, so the text is copied once into a padded buffer,
  // outside the timed loop.
  const simdjson::padded_string payload(StatePayload(1));
  // Kept across iterations so that its buffers are reused.
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    // get returns an error code, and a nonzero one means the parse failed.
    if (parser.parse(payload).get(root)) return state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(root.is_object());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(payload.size()));
}

// Wall time is needed because much of the work happens on the peer thread while this one waits. It
// also adds /real_time to the reported name, which the lookups in main must include.
BENCHMARK(BM_Exchange)->UseRealTime();
BENCHMARK(BM_RawRoundTrip)->UseRealTime();
BENCHMARK(BM_DecodeState);
BENCHMARK(BM_ValidateOnly);

using marrowtide::bench::RatioReporter;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  // The ratios can be printed only after this call, which hands the measured runs to the reporter.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nratios (1.00 = no cost beyond the baseline):\n");
  reporter.PrintRatio("exchange over raw round trip of the same bytes",
                      "BM_Exchange/real_time", "BM_RawRoundTrip/real_time");
  reporter.PrintRatio("decoding a STATE over validating it", "BM_DecodeState",
                      "BM_ValidateOnly");
  benchmark::Shutdown();
  return 0;
}
