/*
 * Keeps one driver and agent listener ready and replays action lists against them, judging each
 * replay with a newly loaded spec. Open fills an Impl through Setup, which pushes the releases of
 * the listener, driver, port forwarding and scratch directory onto the cleanup stack. Replay then
 * relaunches the app, loads the spec, makes a run directory and gives the runner a ListSource to
 * take its actions from. The connection in conn passes from one replay to the next: web keeps it,
 * a device drops it before each launch. The destructor stops the app, closes the connection, then
 * runs the cleanup stack.
 */
#include "replay/session.h"

#include <atomic>

#include <fmt/format.h>

#include "agent/server.h"
#include "agent/token.h"
#include "android/device.h"
#include "base/files.h"
#include "base/progress_log.h"
#include "base/tcp.h"
#include "base/text.h"
#include "base/version.h"
#include "bundler/source_map.h"
#include "replay/list_source.h"
#include "replay/replay_driver.h"
#include "testrun/testrun.h"
#include "trace/writer.h"
#include "verifier/pcg.h"
#include "verifier/verifier.h"

namespace marrowtide::replay {
namespace fs = std::filesystem;
namespace {

WallTime NowUTC() {
  return WallTime(std::chrono::duration_cast<std::chrono::nanoseconds>(
      WallClock::now().time_since_epoch()));
}

// A null out drops the text and a failed write is ignored, so progress output cannot make a replay
// fail.
void Print(const std::shared_ptr<OutputWriter>& out, std::string_view text) {
  if (out) (void)out->Write(text);
}

}  // namespace

Result<bundler::BundleResult> BundleSpec(const Context& ctx, const std::string& spec,
                                         const std::shared_ptr<OutputWriter>& out) {
  auto bundle = bundler::Bundle(ctx, testrun::SpecBundleOptions(spec));
  if (!bundle) return Wrap(bundle.error(), "bundle spec");
  Print(out, fmt::format("bundled spec: {} bytes (sha256={})\n", bundle->program.size(),
                         bundle->sha256.substr(0, 12)));
  return bundle;
}

// Declaration order matters on destruction: members go in reverse, so conn and replay_driver,
// which was built on a plain pointer to driver, are gone before driver and server are.
struct Session::Impl {
  Target target;
  // Borrowed from Open's caller and read again by each replay, for the program, the source map and
  // the hash.
  const bundler::BundleResult* bundle = nullptr;
  std::shared_ptr<OutputWriter> out;
  testrun::CleanupStack cleanup;  // the device's resources, in order of setup
  std::shared_ptr<agent::Server> server;
  std::unique_ptr<driver::DeviceDriver> driver;
  std::unique_ptr<ReplayDriver> replay_driver;
  std::unique_ptr<agent::Conn> conn;
  fs::path scratch;  // scratch run directories of this session
  int64_t launches = 0;
  int64_t scratch_runs = 0;

  bool IsWeb() const { return target.platform == "web"; }

  Status Setup(const Context& ctx) {
    if (!IsWeb()) {
      auto serial = android::EnsureDevice(ctx, {.avd = target.avd, .serial = target.device},
                                          [this](std::string_view l) { Print(out, l); });
      if (!serial) return std::unexpected(serial.error());
      // The serial found replaces the requested one, which may have been empty, so the driver
      // settings, the adb reverse and its removal name the same device.
      target.device = *serial;
    }
    // Port 0 lets the system pick a free port, so sessions running side by side do not compete for
    // one; server->port() hands the choice to the driver and to adb reverse.
    auto listener = TcpListener::Listen("127.0.0.1", 0);
    if (!listener) return Wrap(listener.error(), "agent listener");
    auto token = agent::NewToken();
    if (!token) return Wrap(token.error(), "agent listener");
    server = std::make_shared<agent::Server>(
        std::move(*listener), agent::Server::Options{.token = *token, .logger = NewProgressLogger(out)});
    cleanup.Push([s = server] { (void)s->Close(); });
    testrun::Settings settings{.spec = target.spec,
                               .bundle_id = target.bundle_id,
                               .platform = target.platform,
                               .avd = target.avd,
                               .device = target.device};
    auto built = testrun::BuildDriver(ctx, settings, server->port(), out, *token);
    if (!built) return std::unexpected(built.error());
    driver = std::move(built->driver);
    // The cleanup is moved out because built ends with Setup; it may be empty, hence the test
    // before the call.
    cleanup.Push([cleanup_driver = std::move(built->cleanup)] {
      if (cleanup_driver) cleanup_driver();
    });
    replay_driver = std::make_unique<ReplayDriver>(driver.get());
    if (!IsWeb()) {
      if (auto st = android::AdbReverse(target.device, testrun::kAgentSocketName, server->port()); !st) {
        return Wrap(st.error(), "adb reverse");
      }
      // A failed removal becomes a printed warning, since a cleanup step has no caller to return
      // an error to.
      cleanup.Push([o = out, serial = target.device] {
        if (auto st = android::AdbReverseRemove(serial, testrun::kAgentSocketName); !st) {
          Print(o, fmt::format("warning: adb reverse cleanup: {}\n", st.error().message()));
        }
      });
    }
    auto dir = MakeTempDir("marrowtide-replay");
    if (!dir) return Wrap(dir.error(), "scratch directory");
    scratch = *dir;
    // Failure to remove the directory lands in ec, which is ignored, so it does not keep the
    // remaining cleanup steps from running.
    cleanup.Push([d = scratch] {
      std::error_code ec;
      fs::remove_all(d, ec);
    });
    return Ok();
  }

  // The app started clean, with its SDK connected. On web the same tab
  // loads the page again after its storage was cleared, and the web agent
  // stays connected; on a device the app is cleared and launched, and its
  // SDK connects anew.
  Status LaunchClean(const Context& ctx) {
    // Counted before the launch is tried, so a failed one counts too and the next web replay of a
    // URL with a fragment already goes through the blank page.
    ++launches;
    if (!IsWeb() && conn) {
      (void)conn->Close();
      conn.reset();
    }
    if (auto st = driver->Launch(ctx, target.bundle_id, true); !st) return Wrap(st.error(), "launch app");
    // Loading a URL with a fragment from a page of the same URL only moves
    // to the fragment; a blank page between makes the load a fresh one.
    if (IsWeb() && launches > 1 && target.bundle_id.find('#') != std::string::npos) {
      if (auto st = driver->Launch(ctx, "about:blank", false); !st) return Wrap(st.error(), "launch app");
      if (auto st = driver->Launch(ctx, target.bundle_id, true); !st) return Wrap(st.error(), "launch app");
    }
    // A web agent that stayed connected does not connect again, so waiting in Accept here would
    // only run into the timeout.
    if (conn) return Ok();
    auto accepted = server->Accept(ctx.WithTimeout(testrun::kAcceptTimeout));
    if (!accepted) return Wrap(accepted.error(), "accept SDK");
    conn = std::move(*accepted);
    return Ok();
  }

  // With an output directory the run gets a directory there that is kept. Without one the names
  // are candidate-1, candidate-2 and so on under scratch; the counter keeps a name from being
  // reused even when removing an earlier directory failed.
  Result<fs::path> RunDirectory(const ReplayOptions& o, WallTime started) {
    if (!o.output.empty()) return trace::CreateRunDirectory(o.output, started);
    return scratch / fmt::format("candidate-{}", ++scratch_runs);
  }

  Result<ReplayResult> Replay(const Context& ctx, const std::vector<verifier::Action>& actions,
                              const ReplayOptions& o) {
    if (auto st = LaunchClean(ctx); !st) return std::unexpected(st.error());
    // LaunchClean spoke to driver directly; from here on the runner works through replay_driver,
    // which has to be reset for each replay first.
    replay_driver->StartReplay(NowUTC(), o.pictures);

    // A new verifier per replay keeps spec state from carrying over. The shift turns MiB into
    // bytes: 256 becomes 268435456, and 0 stays 0, meaning no limit.
    auto verifier =
        verifier::Verifier::New({verifier::WithRand(verifier::Pcg(static_cast<uint64_t>(o.seed), 0)),
                                 verifier::WithSourceLocator(bundler::SourceLocator(bundle->source_map)),
                                 verifier::WithMemoryLimit(static_cast<uint64_t>(target.spec_memory_mib) << 20)});
    if (!verifier) return Wrap(verifier.error(), "verifier");
    if (auto st = (*verifier)->Load(bundle->program); !st) return Wrap(st.error(), "load spec");

    // Taken after the spec has loaded, so a spec that fails to load leaves no run directory
    // behind. The same instant names the directory and fills started_at.
    WallTime started = NowUTC();
    auto dir = RunDirectory(o, started);
    if (!dir) return Wrap(dir.error(), "trace writer");
    auto writer = trace::NewWriter(*dir);
    if (!writer) return Wrap(writer.error(), "trace writer");
    trace::Meta meta{.seed = o.seed,
                     .spec_path = target.spec,
                     .bundle_sha256 = bundle->sha256,
                     .platform = target.platform,
                     .bundle_id = target.bundle_id,
                     .started_at = ZonedTime::Utc(started),
                     .marrowtide_version = std::string(Version()),
                     .replay_of = o.replay_of,
                     .shrunk_from = o.shrunk_from};
    // Written before the run, so the directory names its original even if the process stops
    // midway; the second write below adds ended_at.
    if (auto st = (*writer)->WriteMeta(meta); !st) return Wrap(st.error(), "trace meta");

    ListSource source(actions, o.stop_on);
    runner::Options ropts{.duration = kMaxReplayDuration,
                          .snapshot_timeout = testrun::kSnapshotTimeout,
                          .idle_timeout = testrun::kIdleTimeout,
                          .bundle_id = target.bundle_id,
                          .connection = conn.get(),
                          .driver = replay_driver.get(),
                          .verifier = verifier->get(),
                          .trace_writer = writer->get(),
                          .logger = o.logger,
                          .action_source = &source};
    ReplayResult r;
    Status run = runner::Run(ctx, ropts, &r.outcome);
    // Done before run is checked, so a failed run also gets its end time and a closed trace. The
    // writer must be closed before a scratch directory is removed.
    meta.ended_at = ZonedTime::Utc(NowUTC());
    (void)(*writer)->WriteMeta(meta);
    (void)(*writer)->Close();
    if (o.output.empty()) {
      std::error_code ec;
      fs::remove_all(*dir, ec);
    } else {
      r.dir = *dir;
    }
    if (!run) {
      // A broken exchange leaves the link in an unknown state: the next
      // replay starts with a new one.
      if (!IsWeb()) conn.reset();
      return Wrap(run.error(), "runner");
    }
    r.skipped = source.skipped();
    // try_emplace keeps the entry already there: a property violated at steps 30 and 31 is
    // recorded at 30. This relies on the violations being listed in step order.
    for (const auto& v : r.outcome.violations) {
      for (const auto& p : v.properties) r.first_violation.try_emplace(p, v.step_index);
    }
    return r;
  }
};

Session::Session(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Terminate gets a Context of its own with a timeout, so a cancelled caller context does not
// prevent the app from being stopped. It must come before the cleanup stack, which releases the
// driver's resources.
Session::~Session() {
  if (impl_->driver) (void)impl_->driver->Terminate(Context().WithTimeout(testrun::kTerminateTimeout));
  if (impl_->conn) (void)impl_->conn->Close();
  impl_->conn.reset();
  impl_->cleanup.Run();
}

Result<std::unique_ptr<Session>> Session::Open(const Context& ctx, const Target& target,
                                               const bundler::BundleResult& bundle,
                                               std::shared_ptr<OutputWriter> out) {
  auto impl = std::make_unique<Impl>();
  // A copy, because Setup writes the chosen serial into it.
  impl->target = target;
  impl->bundle = &bundle;
  impl->out = std::move(out);
  if (auto st = impl->Setup(ctx); !st) return std::unexpected(st.error());
  return std::unique_ptr<Session>(new Session(std::move(impl)));
}

Result<ReplayResult> Session::Replay(const Context& ctx, const std::vector<verifier::Action>& actions,
                                     const ReplayOptions& options) {
  return impl_->Replay(ctx, actions, options);
}

}  // namespace marrowtide::replay
