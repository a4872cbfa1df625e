#include <cstdlib>
#include <mutex>

#include "base/signal_cancel.h"
#include "cli/commands.h"
#include "cli/stream_writer.h"
#include "testrun/fleet.h"
#include "testrun/testrun.h"

namespace marrowtide::cli {
Status RunTestCommand(const TestOptions& opts, std::ostream& out) {
  // A fresh context per run, cancelled once the run returns.
  Context ctx = Context().WithCancel();
  testrun::Settings settings = RunSettings(opts);
  auto writer = std::make_shared<StreamWriter>(out);
  if (opts.workers == 1 && opts.shard.empty()) {
    Status st = testrun::Execute(ctx, settings, writer);
    ctx.Cancel();
    return st;
  }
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
  return testrun::FleetStatus(results);
}

}  // namespace marrowtide::cli
