/*
 * Runs the replay and shrink commands from already parsed options. Each function makes a
 * cancellable context, copies the options into a request, passes it on with a writer over the
 * caller's stream and returns the resulting status, cancelling the context once the call is back.
 */
#include <unistd.h>

#include <iostream>

#include "cli/commands.h"
#include "cli/stream_writer.h"
#include "replay/replay_run.h"
#include "shrink/shrink_run.h"

namespace marrowtide::cli {

Status RunReplayCommand(const ReplayOptions& opts, std::ostream& out) {
  Context ctx = Context().WithCancel();
  auto writer = std::make_shared<StreamWriter>(out);
  Status st;
  // ParseReplayArgs lets through either a run directory or an action file, so an empty run_dir
  // means the second.
  if (!opts.run_dir.empty()) {
    st = replay::ReplayRun(ctx,
                           {.run_dir = opts.run_dir,
                            .times = opts.times,
                            .output = opts.output,
                            .avd = opts.avd,
                            .device = opts.device,
                            .spec_memory_mib = opts.spec_memory_mib},
                           writer);
  } else {
    auto violated = replay::ReplayActionFile(
        ctx,
        {.actions_file = opts.actions,
         .target = {.spec = opts.spec,
                    .bundle_id = opts.bundle_id,
                    .platform = opts.platform,
                    .avd = opts.avd,
                    .device = opts.device,
                    .spec_memory_mib = opts.spec_memory_mib},
         .times = opts.times,
         .output = opts.output.empty() ? "./runs" : opts.output},
        writer);
    // There are two layers of outcome: an error is passed on as it is, while a true value means a
    // property was violated, which gets its own code, kViolation.
    if (!violated) {
      st = std::unexpected(violated.error());
    } else if (*violated) {
      st = MakeError("the replayed actions violated a property", ErrorCode::kViolation);
    }
  }
  ctx.Cancel();
  return st;
}

Status RunShrinkCommand(const ShrinkOptions& opts, std::ostream& out) {
  Context ctx = Context().WithCancel();
  // isatty looks at the process's standard output, so it says something about out only when out is
  // std::cout itself.
  bool terminal = &out == &std::cout && isatty(STDOUT_FILENO);
  Status st = shrink::ShrinkRun(ctx,
                                {.run_dir = opts.run_dir,
                                 .property = opts.property,
                                 .times = opts.times,
                                 .budget = opts.budget,
                                 .workers = opts.workers,
                                 .output = opts.output,
                                 .avd = opts.avd,
                                 .device = opts.device,
                                 .spec_memory_mib = opts.spec_memory_mib},
                                std::make_shared<StreamWriter>(out), terminal);
  ctx.Cancel();
  return st;
}

}  // namespace marrowtide::cli
