#include <cstdlib>
#include <mutex>

#include "base/signal_cancel.h"
#include "cli/commands.h"
#include "testrun/fleet.h"
#include "testrun/testrun.h"

namespace marrowtide::cli {
namespace {

// Hands whole pieces of output to a stream; the lock keeps lines that
// several threads print at once from mixing.
class StreamWriter : public OutputWriter {
 public:
  explicit StreamWriter(std::ostream& out) : out_(out) {}
  Status Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    out_.write(data.data(), static_cast<std::streamsize>(data.size()));
    out_.flush();
    if (!out_) return MakeError("write output: stream failed");
    return Ok();
  }

 private:
  std::mutex mu_;
  std::ostream& out_;
};

}  // namespace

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
