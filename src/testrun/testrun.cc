#include "testrun/testrun.h"

#include <unistd.h>

#include <cstdlib>
#include <future>
#include <system_error>
#include <thread>

#include "agent/server.h"
#include "base/tcp.h"
#include "base/text.h"
#include "bundler/bundler.h"
#include "runner/runner.h"
#include "testrun/platform.h"
#include "trace/writer.h"
#include "verifier/pcg.h"
#include "verifier/verifier.h"

namespace marrowtide::testrun {
namespace fs = std::filesystem;
namespace {

void Print(const std::shared_ptr<OutputWriter>& out, std::string_view text) {
  (void)out->Write(text);
}

template <typename... Args>
void Printf(const std::shared_ptr<OutputWriter>& out, fmt::format_string<Args...> f,
            Args&&... args) {
  Print(out, fmt::format(f, std::forward<Args>(args)...));
}

std::string EnvOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

WallTime NowUTC() { return WallTime(std::chrono::duration_cast<std::chrono::nanoseconds>(
    WallClock::now().time_since_epoch())); }

struct AcceptResult {
  std::unique_ptr<agent::Conn> connection;
  std::optional<Error> err;
};

}  // namespace

std::string ResolveSpecAPIPath(const std::string& spec_path) {
  static const fs::path kEntry = fs::path("pkg") / "spec" / "src" / "index.ts";
  std::vector<fs::path> candidates;
  std::error_code ec;
  // Cleaned first, so "specs/../a.ts" or "./a.ts" searches from the
  // directory the path names and the alias carries no "." or "..".
  fs::path abs = fs::absolute(spec_path, ec).lexically_normal();
  if (!abs.has_filename() && abs.has_relative_path()) abs = abs.parent_path();
  if (!ec) {
    for (fs::path dir = abs.parent_path();; dir = dir.parent_path()) {
      candidates.push_back(dir / kEntry);
      if (dir == dir.parent_path()) break;
    }
  }
  fs::path cwd = fs::current_path(ec);
  if (!ec) candidates.push_back(cwd / kEntry);
  for (const auto& c : candidates) {
    if (fs::exists(fs::symlink_status(c, ec))) return c.string();
  }
  return "";
}

std::string SummaryDuration(Duration d) {
  using std::chrono::milliseconds;
  int64_t ns = d.count();
  int64_t ms = ns / 1'000'000;
  int64_t rem = ns % 1'000'000;
  if (rem >= 500'000) ++ms;
  if (rem <= -500'000) --ms;
  return FormatDuration(milliseconds(ms));
}

Status Execute(const Context& ctx, const Settings& s, std::shared_ptr<OutputWriter> out) {
  CleanupStack cleanup;
  const bool device = s.platform == "android" || s.platform == "ios";

  // 1. A device for the mobile platforms.
  if (device) {
    if (auto st = EnsureDevice(ctx, s.avd, out); !st) return st;
  }

  // 2-5. The spec bundle.
  bundler::BundleOptions bopts{.entry_file = s.spec};
  if (std::string api = ResolveSpecAPIPath(s.spec); !api.empty()) {
    fs::path api_dir = fs::path(api).parent_path();
    bopts.aliases["@marrowtide/spec"] = api;
    bopts.aliases["@marrowtide/spec/defaults/properties"] = (api_dir / "defaults" / "properties.ts").string();
    // The library's own esbuild (pkg/spec/node_modules/.bin) when installed.
    bopts.spec_library_dir = api_dir.parent_path().string();
  }
  bopts.defines["MARROWTIDE_TEST_PHONE"] = EnvOrEmpty("MARROWTIDE_TEST_PHONE");
  bopts.defines["MARROWTIDE_TEST_OTP"] = EnvOrEmpty("MARROWTIDE_TEST_OTP");
  auto bundle = bundler::Bundle(ctx, bopts);
  if (!bundle) return Wrap(bundle.error(), "bundle spec");
  Printf(out, "bundled spec: {} bytes (sha256={})\n", bundle->program.size(),
         bundle->sha256.substr(0, 12));

  // 6. The device driver.
  auto built_r = BuildDriver(ctx, s, out);
  if (!built_r) return std::unexpected(built_r.error());
  auto built = std::make_shared<BuiltDriver>(std::move(*built_r));
  driver::DeviceDriver* drv = built->driver.get();
  cleanup.Push([built] {
    if (built->cleanup) built->cleanup();
  });

  // 7. The agent listener.
  auto listener = TcpListener::Listen("127.0.0.1", 0);
  if (!listener) return Wrap(listener.error(), "agent listener");
  auto server = std::make_shared<agent::Server>(std::move(*listener));
  uint16_t port = server->port();
  // Closing the listener ends an Accept still waiting for a connection and
  // cancelling its context ends one still waiting for HELLO (a peer that
  // connected and said nothing would otherwise hold the run's return for
  // the whole minute); the task then delivers its result without a reader
  // and is joined here.
  Context accept_parent = ctx.WithCancel();
  auto accept_task = std::make_shared<std::thread>();
  cleanup.Push([server, accept_task, accept_parent] {
    (void)server->Close();
    accept_parent.Cancel();
    if (accept_task->joinable()) accept_task->join();
  });

  // 8. Forward the device's agent socket to the listener.
  if (device) {
    if (auto st = AdbReverse(ctx, kAgentSocketName, port); !st) return Wrap(st.error(), "adb reverse");
    cleanup.Push([out, ctx] {
      if (auto st = AdbReverseRemove(ctx, kAgentSocketName); !st) {
        Printf(out, "warning: adb reverse cleanup: {}\n", st.error().message());
      }
    });
    Printf(out, "forwarded localabstract:{} -> tcp:{}\n", kAgentSocketName, port);
  } else if (built->set_agent_port) {
    built->set_agent_port(port);
  }

  // 9. Wait for the SDK in the background while the app starts.
  std::promise<AcceptResult> accepted_promise;
  std::future<AcceptResult> accepted = accepted_promise.get_future();
  *accept_task = std::thread([server, accept_parent, p = std::move(accepted_promise)]() mutable {
    Context actx = accept_parent.WithTimeout(kAcceptTimeout);
    auto conn = server->Accept(actx);
    AcceptResult r;
    if (conn) {
      r.connection = std::move(*conn);
    } else {
      r.err = conn.error();
    }
    actx.Cancel();
    p.set_value(std::move(r));
  });

  // 10-11. The app.
  if (auto st = drv->Launch(ctx, s.bundle_id, false); !st) return Wrap(st.error(), "launch app");
  Printf(out, "launched {}; waiting for SDK to connect ({:.0f}s timeout)\n", s.bundle_id,
         std::chrono::duration<double>(kAcceptTimeout).count());

  // 12-13. The SDK's connection.
  AcceptResult ar = accepted.get();
  if (ar.err) return Wrap(*ar.err, "accept SDK");
  std::shared_ptr<agent::Conn> conn = std::move(ar.connection);
  cleanup.Push([conn] { (void)conn->Close(); });
  const agent::Message& hello = conn->Hello();
  Printf(out, "SDK connected: platform={} app={} sdk={}\n", hello.platform, hello.app_package,
         hello.version);

  // 14-17. The seeded spec engine.
  int64_t seed = s.seed;
  if (seed == 0) seed = NowUTC().time_since_epoch().count();
  auto verifier = verifier::Verifier::New({verifier::WithRand(verifier::Pcg(static_cast<uint64_t>(seed), 0))});
  if (!verifier) return Wrap(verifier.error(), "verifier");
  if (auto st = (*verifier)->Load(bundle->program); !st) return Wrap(st.error(), "load spec");
  Print(out, "spec loaded into verifier\n");

  // 18-19. The run directory.
  WallTime started = NowUTC();
  auto dir = trace::CreateRunDirectory(s.output, started);
  if (!dir) return Wrap(dir.error(), "trace writer");
  auto writer_r = trace::NewWriter(*dir);
  if (!writer_r) return Wrap(writer_r.error(), "trace writer");
  std::shared_ptr<trace::Writer> writer = std::move(*writer_r);
  cleanup.Push([writer] { (void)writer->Close(); });
  trace::Meta meta{.seed = seed,
                   .spec_path = s.spec,
                   .bundle_sha256 = bundle->sha256,
                   .platform = s.platform,
                   .bundle_id = s.bundle_id,
                   .started_at = ZonedTime::Utc(started),
                   .marrowtide_version = std::string(kMetaVersion)};
  if (auto st = writer->WriteMeta(meta); !st) return Wrap(st.error(), "trace meta");
  cleanup.Push([writer, meta]() mutable {
    meta.ended_at = ZonedTime::Utc(NowUTC());
    (void)writer->WriteMeta(meta);
  });

  // 20-22. The loop.
  Printf(out, "trace dir: {}\n", dir->string());
  Printf(out, "running for {} (seed={})\n", FormatDuration(s.duration), seed);
  runner::Options ropts{.duration = s.duration,
                        .snapshot_timeout = kSnapshotTimeout,
                        .idle_timeout = kIdleTimeout,
                        .bundle_id = s.bundle_id,
                        .connection = conn.get(),
                        .driver = drv,
                        .verifier = verifier->get(),
                        .trace_writer = writer.get(),
                        .logger = NewProgressLogger(out)};
  runner::Outcome outcome;
  Status run_status = runner::Run(ctx, ropts, &outcome);

  // 23. Stop the app, on a context of its own.
  (void)drv->Terminate(Context().WithTimeout(kTerminateTimeout));
  if (!run_status) return Wrap(run_status.error(), "runner");

  // 25. The summary.
  Duration took = outcome.ended ? *outcome.ended - outcome.started : Duration::zero();
  Printf(out, "\nrun complete: {} steps in {}\n", outcome.step_count, SummaryDuration(took));
  if (!outcome.violations.empty()) {
    Printf(out, "{} violation record(s):\n", outcome.violations.size());
    for (const auto& v : outcome.violations) {
      Printf(out, "  step {}: {}\n", v.step_index, FormatList(v.properties));
    }
  } else {
    Print(out, "no violations.\n");
  }
  return Ok();
}

}  // namespace marrowtide::testrun
