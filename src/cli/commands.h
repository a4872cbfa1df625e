// The bodies of the commands, each in its own file (replay and shrink share one).
// They print what the user reads to `out` and return the failure, if any,
// for the caller to report.
#pragma once

#include <ostream>
#include <span>
#include <string>

#include "base/error.h"
#include "cli/options.h"
#include "cli/replay_options.h"

namespace marrowtide::cli {

// Runs a spec against an app for the configured duration.  run_test_cmd.cc
Status RunTestCommand(const TestOptions& opts, std::ostream& out);
// Checks that the host tools a device run needs are present.  doctor_cmd.cc
Status RunDoctorCommand(std::ostream& out);
// Checks that the host tools a web run needs are present.  doctor_cmd.cc
Status RunWebDoctorCommand(std::ostream& out);
// Writes a spec project (package.json, tsconfig.json, spec.ts) into the
// directory named by args (at most one word; none: the current one).  init_cmd.cc
Status RunInitCommand(std::span<const std::string> args, std::ostream& out);
// Serves the run-inspection web UI until serving fails.  inspect_cmd.cc
Status RunInspectCommand(const InspectOptions& opts, std::ostream& out, std::ostream& err);
// Replays a run or an action file; an action file whose replay violated a
// property fails with ErrorCode::kViolation.  replay_cmd.cc
Status RunReplayCommand(const ReplayOptions& opts, std::ostream& out);
// Shrinks a failing run to a short action list.  replay_cmd.cc
Status RunShrinkCommand(const ShrinkOptions& opts, std::ostream& out);
// Writes the static report of a run.  report_cmd.cc
Status RunReportCommand(const ReportOptions& opts, std::ostream& out);

}  // namespace marrowtide::cli
