#include "testrun/testrun.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <system_error>
#include <thread>

#include "agent/server.h"
#include "agent/token.h"
#include "android/device.h"
#include "base/progress_log.h"
#include "base/tcp.h"
#include "base/text.h"
#include "base/version.h"
#include "bundler/bundler.h"
#include "bundler/own_copy.h"
#include "bundler/source_map.h"
#include "driver/chrome/web_driver.h"
#include "runner/runner.h"
#include "testrun/progress_bar.h"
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

// The steps of one run, in the order Execute takes them. Each step that
// sets something up registers its clean-up on cleanup_, so whatever step
// fails, the run's resources go in reverse order of setup.
class TestRun {
 public:
  TestRun(const Context& ctx, const Settings& settings, std::shared_ptr<OutputWriter> out,
          RunReport* report)
      : ctx_(ctx), s_(settings), out_(std::move(out)), report_(report ? *report : own_report_) {}

  Status Execute() {
    if (IsDevice()) {
      if (auto st = EnsureDevice(); !st) return std::unexpected(st.error());
    }
    auto bundle = BundleSpec();
    if (!bundle) return std::unexpected(bundle.error());
    auto server = OpenAgentListener();
    if (!server) return std::unexpected(server.error());
    auto drv = StartDriver((*server)->port());
    if (!drv) return std::unexpected(drv.error());
    if (IsDevice()) {
      if (auto st = ForwardAgentSocket((*server)->port()); !st) return std::unexpected(st.error());
    }
    std::future<AcceptResult> accepted = AcceptInBackground(*server);
    if (auto st = LaunchApp(**drv); !st) return std::unexpected(st.error());
    auto conn = AwaitSdk(accepted);
    if (!conn) return std::unexpected(conn.error());

    int64_t seed = s_.exact_seed   ? *s_.exact_seed
                   : s_.seed != 0 ? s_.seed
                                  : NowUTC().time_since_epoch().count();
    auto verifier = LoadSpec(*bundle, seed);
    if (!verifier) return std::unexpected(verifier.error());
    auto writer = OpenTrace(*bundle, seed);
    if (!writer) return std::unexpected(writer.error());
    report_.seed = seed;
    report_.properties = (*verifier)->PropertyNames();

    SettleApp(**drv);
    runner::Outcome& outcome = report_.outcome;
    Status run_status = Explore(seed, conn->get(), *drv, verifier->get(), writer->get(), &outcome);
    report_.ended = NowUTC();
    Status result = run_status ? Ok() : Wrap(run_status.error(), "runner");
    RecordOutcome(result);
    StopApp(**drv);
    PrintSummary(outcome);
    return result;
  }

 private:
  bool IsDevice() const { return s_.platform == "android" || s_.platform == "ios"; }

  // A connected device, or a booted emulator of the AVD, chosen once: every
  // later adb command, the sidecar's included, names it.
  Status EnsureDevice() {
    auto serial = android::EnsureDevice(ctx_, {.avd = s_.avd, .serial = s_.device},
                                        [this](std::string_view line) { Print(out_, line); });
    if (!serial) return std::unexpected(serial.error());
    s_.device = *serial;
    return Ok();
  }

  // The spec and everything it imports in one program, with the spec
  // library's entry found next to the spec.
  Result<bundler::BundleResult> BundleSpec() {
    bundler::BundleOptions bopts = SpecBundleOptions(s_.spec);
    auto bundle = bundler::Bundle(ctx_, bopts);
    if (!bundle) return Wrap(bundle.error(), "bundle spec");
    Printf(out_, "bundled spec: {} bytes (sha256={})\n", bundle->program.size(),
           bundle->sha256.substr(0, 12));
    return bundle;
  }

  // The listener the app's SDK connects to, on a free loopback port. It
  // comes before the driver, which needs the port.
  Result<std::shared_ptr<agent::Server>> OpenAgentListener() {
    auto listener = TcpListener::Listen("127.0.0.1", 0);
    if (!listener) return Wrap(listener.error(), "agent listener");
    // Any local process can reach the port; only the app this run launches
    // knows the token.
    auto token = agent::NewToken();
    if (!token) return Wrap(token.error(), "agent listener");
    agent_token_ = *token;
    auto server = std::make_shared<agent::Server>(
        std::move(*listener),
        agent::Server::Options{.token = agent_token_, .logger = NewProgressLogger(out_)});
    // Closing the listener ends an Accept still waiting for a connection and
    // cancelling its context ends one still waiting for HELLO (a peer that
    // connected and said nothing would otherwise hold the run's return for
    // the whole minute); the accept task then delivers its result without a
    // reader and is joined here.
    cleanup_.Push([server, accept_parent = accept_parent_, accept_task = accept_task_] {
      (void)server->Close();
      accept_parent.Cancel();
      if (accept_task->joinable()) accept_task->join();
    });
    return server;
  }

  Result<driver::DeviceDriver*> StartDriver(uint16_t agent_port) {
    auto built_r = BuildDriver(ctx_, s_, agent_port, out_, agent_token_);
    if (!built_r) return std::unexpected(built_r.error());
    auto built = std::make_shared<BuiltDriver>(std::move(*built_r));
    cleanup_.Push([built] {
      if (built->cleanup) built->cleanup();
    });
    return built->driver.get();
  }

  // The device's agent socket, forwarded to the listener on this host.
  Status ForwardAgentSocket(uint16_t port) {
    // The forwarding commands are not bound to the run's context: the
    // removal must still run after the run was cancelled.
    if (auto st = android::AdbReverse(s_.device, kAgentSocketName, port); !st) {
      return Wrap(st.error(), "adb reverse");
    }
    cleanup_.Push([out = out_, serial = s_.device] {
      if (auto st = android::AdbReverseRemove(serial, kAgentSocketName); !st) {
        Printf(out, "warning: adb reverse cleanup: {}\n", st.error().message());
      }
    });
    Printf(out_, "forwarded localabstract:{} -> tcp:{}\n", kAgentSocketName, port);
    return Ok();
  }

  // Waits for the SDK on a task of its own while the app starts.
  std::future<AcceptResult> AcceptInBackground(std::shared_ptr<agent::Server> server) {
    std::promise<AcceptResult> accepted_promise;
    std::future<AcceptResult> accepted = accepted_promise.get_future();
    *accept_task_ = std::thread([server = std::move(server), accept_parent = accept_parent_,
                                 p = std::move(accepted_promise)]() mutable {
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
    return accepted;
  }

  Status LaunchApp(driver::DeviceDriver& drv) {
    if (auto st = drv.Launch(ctx_, s_.bundle_id, false); !st) return Wrap(st.error(), "launch app");
    Printf(out_, "launched {}; waiting for SDK to connect ({:.0f}s timeout)\n", s_.bundle_id,
           std::chrono::duration<double>(kAcceptTimeout).count());
    return Ok();
  }

  // On a context of its own: the run's may have ended.
  void StopApp(driver::DeviceDriver& drv) {
    (void)drv.Terminate(Context().WithTimeout(kTerminateTimeout));
  }

  Result<std::shared_ptr<agent::Conn>> AwaitSdk(std::future<AcceptResult>& accepted) {
    AcceptResult ar = accepted.get();
    if (ar.err) return Wrap(*ar.err, "accept SDK");
    std::shared_ptr<agent::Conn> conn = std::move(ar.connection);
    cleanup_.Push([conn] { (void)conn->Close(); });
    const agent::Message& hello = conn->Hello();
    // The peer's own words: printed so that they cannot forge a line.
    Printf(out_, "SDK connected: platform={} app={} sdk={}\n", EscapeControl(hello.platform),
           EscapeControl(hello.app_package), EscapeControl(hello.version));
    return conn;
  }

  // The spec engine, seeded, with the bundled spec loaded.
  Result<std::unique_ptr<verifier::Verifier>> LoadSpec(const bundler::BundleResult& bundle,
                                                       int64_t seed) {
    auto verifier = verifier::Verifier::New(
        {verifier::WithRand(verifier::Pcg(static_cast<uint64_t>(seed), 0)),
         verifier::WithSourceLocator(bundler::SourceLocator(bundle.source_map)),
         verifier::WithMemoryLimit(static_cast<uint64_t>(s_.spec_memory_mib) << 20)});
    if (!verifier) return Wrap(verifier.error(), "verifier");
    if (auto st = (*verifier)->Load(bundle.program); !st) return Wrap(st.error(), "load spec");
    // A run with nothing to check and nothing to do would end "no
    // violations." whatever the app does.
    bool checks = !(*verifier)->PropertyNames().empty();
    if (!checks && !(*verifier)->HasActionGenerator()) {
      return MakeError(
          "load spec: the spec sets neither properties nor actions (does it call defineSpec?)");
    }
    Print(out_, "spec loaded into verifier\n");
    if (!checks) {
      NewProgressLogger(out_).Warn("the spec has no properties: this run checks nothing");
    }
    return verifier;
  }

  // The run directory with its meta.json; the clean-up writes it again with
  // the end time.
  Result<std::shared_ptr<trace::Writer>> OpenTrace(const bundler::BundleResult& bundle,
                                                   int64_t seed) {
    WallTime started = NowUTC();
    auto dir = trace::CreateRunDirectory(s_.output, started, s_.run_tag);
    if (!dir) return Wrap(dir.error(), "trace writer");
    report_.directory = *dir;
    auto writer_r = trace::NewWriter(*dir);
    if (!writer_r) return Wrap(writer_r.error(), "trace writer");
    std::shared_ptr<trace::Writer> writer = std::move(*writer_r);
    cleanup_.Push([writer] { (void)writer->Close(); });
    trace::Meta meta{.seed = seed,
                     .spec_path = s_.spec,
                     .bundle_sha256 = bundle.sha256,
                     .platform = s_.platform,
                     .bundle_id = s_.bundle_id,
                     .started_at = ZonedTime::Utc(started),
                     .marrowtide_version = std::string(Version()),
                     .shard = s_.shard,
                     .worker = s_.worker};
    if (auto st = writer->WriteMeta(meta); !st) return Wrap(st.error(), "trace meta");
    cleanup_.Push([writer, meta, outcome = final_outcome_]() mutable {
      meta.ended_at = ZonedTime::Utc(NowUTC());
      meta.outcome = *outcome;
      (void)writer->WriteMeta(meta);
    });
    Printf(out_, "trace dir: {}\n", dir->string());
    std::error_code ec;
    report_.spec = fs::absolute(s_.spec, ec).lexically_normal();
    report_.started = started;
    return writer;
  }

  // The first step sees the app as every later one does: settled, as far as
  // the idle wait can tell (on the web also frozen until its first RESUME).
  // Running into the deadline is the normal way for a busy app to end it.
  void SettleApp(driver::DeviceDriver& drv) {
    Context idle = ctx_.WithTimeout(kIdleTimeout);
    Status st = drv.WaitForIdle(idle, kIdleTimeout);
    if (!st && !idle.Done()) {
      NewProgressLogger(out_).Warn("wait_for_idle failed", {Int("step", 0), ErrAttr(st.error())});
    }
  }

  // The exploration loop for the run's duration.
  Status Explore(int64_t seed, agent::Conn* conn, driver::DeviceDriver* drv,
                 verifier::Verifier* verifier, trace::Writer* writer, runner::Outcome* outcome) {
    Printf(out_, "running for {} (seed={})\n", FormatDuration(s_.duration), seed);
    runner::Options ropts{.duration = s_.duration,
                          .snapshot_timeout = kSnapshotTimeout,
                          .idle_timeout = kIdleTimeout,
                          .bundle_id = s_.bundle_id,
                          .connection = conn,
                          .driver = drv,
                          .verifier = verifier,
                          .trace_writer = writer,
                          .logger = NewProgressLogger(out_),
                          .max_steps = s_.max_steps,
                          .stop_on_violation = s_.stop_on_violation,
                          .stop_requested = s_.stop_requested};
    std::shared_ptr<ProgressBar> bar;
    if (s_.progress_bar) {
      bar = std::make_shared<ProgressBar>(out_, s_.terminal, s_.duration, s_.max_steps);
      ropts.logger = Logger(bar);
      ropts.on_step = [bar, begin = Clock::now()](const runner::Outcome& o) {
        bar->Update(o, Clock::now() - begin);
      };
    }
    if (s_.on_loop_start) s_.on_loop_start();
    Status st = runner::Run(ctx_, ropts, outcome);
    if (bar) bar->Finish();
    return st;
  }

  // How the loop ended, for the report and the final meta.json.
  void RecordOutcome(const Status& result) {
    const runner::Outcome& o = report_.outcome;
    bool asked_to_stop = s_.stop_requested && s_.stop_requested();
    if (!result) {
      report_.status = kStatusAborted;
      report_.error = result.error().message();
    } else if (o.end == runner::EndReason::kStopRequested ||
               (o.end == runner::EndReason::kCancelled && asked_to_stop)) {
      report_.status = kStatusInterrupted;
    } else if (o.end == runner::EndReason::kViolation) {
      report_.status = kStatusStopped;
    } else {
      report_.status = kStatusCompleted;
    }
    trace::RunOutcome out{.status = report_.status, .error = report_.error};
    for (const auto& f : o.findings) out.violated.push_back(f.property);
    std::sort(out.violated.begin(), out.violated.end());
    *final_outcome_ = std::move(out);
  }

  // "run complete" for a normal end; an aborted or interrupted run says so
  // and still lists what it found.
  void PrintSummary(const runner::Outcome& outcome) {
    Duration took = outcome.ended ? *outcome.ended - outcome.started : Duration::zero();
    if (!outcome.ended) took = report_.ended - outcome.started;
    std::string_view head = report_.status == kStatusAborted       ? "run aborted"
                            : report_.status == kStatusInterrupted ? "run interrupted"
                                                                   : "run complete";
    Printf(out_, "\n{}: {} steps in {}\n", head, outcome.step_count, SummaryDuration(took));
    if (outcome.violations.empty()) {
      Print(out_, "no violations.\n");
    } else {
      Printf(out_, "{} violation record(s):\n", outcome.violations.size());
      for (const auto& v : outcome.violations) {
        Printf(out_, "  step {}: {}\n", v.step_index, FormatList(v.properties));
      }
    }
    Printf(out_, "coverage: {} distinct states, {} distinct (state, target) pairs\n",
           outcome.coverage.states, outcome.coverage.pairs);
  }

  const Context& ctx_;
  Settings s_;  // a copy: the device step fills in the serial it chose
  std::shared_ptr<OutputWriter> out_;
  RunReport own_report_;
  RunReport& report_;
  // The outcome the final meta.json write adds, once the loop has ended.
  std::shared_ptr<std::optional<trace::RunOutcome>> final_outcome_ =
      std::make_shared<std::optional<trace::RunOutcome>>();
  std::string agent_token_;  // what the app's HELLO must carry
  // The accept task's parent context and thread, shared with the clean-up
  // that ends and joins it.
  Context accept_parent_ = ctx_.WithCancel();
  std::shared_ptr<std::thread> accept_task_ = std::make_shared<std::thread>();
  // Declared last, so it runs before anything above is destroyed.
  CleanupStack cleanup_;
};

}  // namespace

bundler::BundleOptions SpecBundleOptions(const std::string& spec) {
  bundler::BundleOptions bopts{.entry_file = spec};
  if (std::string api = FindSpecLibraryEntry(spec); !api.empty()) {
    fs::path api_dir = fs::path(api).parent_path();
    bopts.aliases["@marrowtide/spec"] = api;
    bopts.aliases["@marrowtide/spec/defaults/properties"] = (api_dir / "defaults" / "properties.ts").string();
    // The library's own esbuild (pkg/spec/node_modules/.bin) when installed.
    bopts.spec_library_dir = api_dir.parent_path().string();
  }
  // Errors then name the spec's own lines.
  bopts.map_mode = bundler::SourceMapMode::kSeparate;
  bopts.defines["MARROWTIDE_TEST_PHONE"] = EnvOrEmpty("MARROWTIDE_TEST_PHONE");
  bopts.defines["MARROWTIDE_TEST_OTP"] = EnvOrEmpty("MARROWTIDE_TEST_OTP");
  return bopts;
}

std::string FindSpecLibraryEntry(const std::string& spec_path) {
  if (std::string api = ResolveSpecAPIPath(spec_path); !api.empty()) return api;
  std::error_code ec;
  fs::path abs = fs::absolute(spec_path, ec).lexically_normal();
  if (!ec) {
    // A project that installed the packed library (npm install).
    for (fs::path dir = abs.parent_path();; dir = dir.parent_path()) {
      fs::path entry = dir / "node_modules" / "@marrowtide" / "spec" / "src" / "index.ts";
      if (fs::exists(entry, ec)) return entry.string();
      if (dir == dir.parent_path()) break;
    }
  }
  if (std::string own = bundler::OwnSpecLibraryDir(); !own.empty()) {
    return (fs::path(own) / "src" / "index.ts").string();
  }
  return "";
}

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

namespace {

// The scheme of a URL (the letters before its first colon), lower-cased,
// when something follows the colon; else empty.
std::string UrlScheme(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == url.size()) return "";
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && !(other && !scheme.empty())) return "";
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return scheme;
}

}  // namespace

Status CheckSettings(const Settings& s) {
  if (s.duration <= Duration::zero()) {
    return Errorf("--duration must be positive (got {})", FormatDuration(s.duration));
  }
  if (auto v = driver::chrome::ParseViewport(s.viewport); !v) return Wrap(v.error(), "--viewport");
  if (auto st = verifier::CheckMemoryLimitMib(s.spec_memory_mib); !st) return st;
  if (s.platform == "web") {
    std::string scheme = UrlScheme(s.bundle_id);
    if (scheme != "http" && scheme != "https" && scheme != "file") {
      return Errorf("--bundle-id must be an http, https or file URL for --platform web (got {})",
                    Quote(s.bundle_id));
    }
  }
  return Ok();
}

Status Execute(const Context& ctx, const Settings& s, std::shared_ptr<OutputWriter> out,
               RunReport* report) {
  if (auto st = CheckSettings(s); !st) return st;
  return TestRun(ctx, s, std::move(out), report).Execute();
}

Result<RunReport> ExecuteRun(const Context& ctx, const Settings& s,
                             std::shared_ptr<OutputWriter> out) {
  RunReport report;
  if (auto st = Execute(ctx, s, std::move(out), &report); !st) return std::unexpected(st.error());
  return report;
}

}  // namespace marrowtide::testrun
