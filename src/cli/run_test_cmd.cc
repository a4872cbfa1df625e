#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <set>

#include "base/signal_cancel.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/static_server.h"
#include "cli/stream_writer.h"
#include "report/end_block.h"
#include "report/junit.h"
#include "testrun/fleet.h"
#include "testrun/testrun.h"

namespace marrowtide::cli {
namespace {

// The running program's own path, for commands the user pastes.
std::string ProgramPath() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? "marrowtide" : exe.string();
}

std::string_view SignalName(int sig) { return sig == SIGTERM ? "SIGTERM" : "SIGINT"; }

// "2 properties violated: [a b]", failing with kViolation.
Status ViolationError(const std::vector<std::string>& names) {
  return MakeError(fmt::format("{} propert{} violated: {}", names.size(), names.size() == 1 ? "y" : "ies",
                               FormatList(names)),
                   ErrorCode::kViolation);
}

// --serve: starts serving the folder (for as long as the result lives),
// points the settings at its page and says where it is. Null without.
Result<std::unique_ptr<StaticServer>> Serve(const TestOptions& opts, testrun::Settings& settings,
                                            std::ostream& out) {
  if (opts.serve.empty()) return nullptr;
  auto server = StaticServer::Start(opts.serve);
  if (!server) return std::unexpected(server.error());
  settings.bundle_id = ServedPageUrl(opts.bundle_id, (*server)->port());
  out << "serving " << opts.serve << " at " << ServedPageUrl("", (*server)->port()) << "\n";
  return server;
}

// What the command returns after the run: an interrupt first, then the
// run's own error, then the violations it was asked to fail for.
Status Verdict(int sig, Status run, const TestOptions& opts, const testrun::RunReport& report) {
  if (sig != 0) {
    ErrorCode code = sig == SIGTERM ? ErrorCode::kTerminated : ErrorCode::kInterrupted;
    std::string text = fmt::format("interrupted by {}", SignalName(sig));
    // A run interrupted before its loop ends with the cancellation error.
    if (!run) return std::unexpected(Error::Wrapped(text, Error(run.error().message(), code)));
    return MakeError(text, code);
  }
  if (!run) return run;
  if (opts.fail_on_violation && !report.outcome.findings.empty()) {
    std::vector<std::string> names;
    for (const auto& f : report.outcome.findings) names.push_back(f.property);
    return ViolationError(names);
  }
  return Ok();
}

// One run: the end block after its summary, the JUnit file, and an exit
// status for violations or an interrupt.
Status RunOne(const TestOptions& opts, std::ostream& out) {
  // A fresh context per run, cancelled once the run returns.
  Context ctx = Context().WithCancel();
  // The first SIGINT or SIGTERM ends the run as its deadline would: the
  // loop finishes its step and everything is cleaned up. Before the loop
  // has started there is no step to finish, so setup is cancelled instead.
  std::atomic<bool> looping{false};
  std::atomic<int> signal{0};
  CancelOnSignal on_signal([ctx, &looping, &signal](int sig) {
    signal = sig;
    if (!looping.load()) ctx.Cancel();
  });

  testrun::Settings settings = RunSettings(opts);
  auto served = Serve(opts, settings, out);
  if (!served) return std::unexpected(served.error());
  settings.progress_bar = opts.progress == "bar";
  settings.terminal = &out == &std::cout && ::isatty(STDOUT_FILENO) == 1;
  settings.stop_requested = [&signal] { return signal.load() != 0; };
  settings.on_loop_start = [&looping] { looping = true; };
  testrun::RunReport report;
  Status st = testrun::Execute(ctx, settings, std::make_shared<StreamWriter>(out), &report);
  ctx.Cancel();

  const std::string program = ProgramPath();
  out << report::EndBlock(program, settings, report);
  out.flush();
  if (!opts.junit.empty() && !report.directory.empty()) {
    if (auto jst = report::WriteJUnit(opts.junit, program, settings, report); !jst) {
      if (st) {
        st = jst;
      } else {
        out << "warning: " << jst.error().message() << "\n";
      }
    }
  }
  return Verdict(signal.load(), st, opts, report);
}

}  // namespace

Status RunTestCommand(const TestOptions& opts, std::ostream& out) {
  if (opts.workers == 1 && opts.shard.empty()) return RunOne(opts, out);
  // A fresh context per command, cancelled once every run has returned.
  Context ctx = Context().WithCancel();
  testrun::Settings settings = RunSettings(opts);
  auto served = Serve(opts, settings, out);
  if (!served) return std::unexpected(served.error());
  auto writer = std::make_shared<StreamWriter>(out);
  // Ctrl-C or a SIGTERM (a CI job cancelled, a pod stopped) ends every run
  // through its clean-up instead of killing the program under them.
  CancelOnSignal on_signal(ctx);
  testrun::Fleet fleet{.workers = opts.workers};
  if (!opts.shard.empty()) {
    auto shard = testrun::ParseShard(opts.shard, std::getenv("JOB_COMPLETION_INDEX"));
    if (!shard) return std::unexpected(shard.error());
    fleet.shard = *shard;
  }
  auto results = testrun::ExecuteFleet(ctx, settings, fleet, writer);
  ctx.Cancel();
  if (fleet.workers > 1) testrun::PrintFleetSummary(results, *writer);
  if (auto st = testrun::FleetStatus(results); !st) return st;
  if (opts.fail_on_violation) {
    std::set<std::string> names;
    for (const auto& r : results) {
      if (!r.report) continue;
      for (const auto& f : r.report->outcome.findings) names.insert(f.property);
    }
    if (!names.empty()) return ViolationError({names.begin(), names.end()});
  }
  return Ok();
}

}  // namespace marrowtide::cli
