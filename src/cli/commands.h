// The bodies of the test, doctor and inspect commands, each in its own file.
// They print what the user reads to `out` and return the failure, if any,
// for the caller to report.
#pragma once

#include <ostream>

#include "base/error.h"
#include "cli/options.h"

namespace marrowtide::cli {

// Runs a spec against an app for the configured duration.  run_test_cmd.cc
Status RunTestCommand(const TestOptions& opts, std::ostream& out);
// Checks that the host tools a device run needs are present.  doctor_cmd.cc
Status RunDoctorCommand(std::ostream& out);
// Serves the run-inspection web UI until serving fails.  inspect_cmd.cc
Status RunInspectCommand(const InspectOptions& opts, std::ostream& out, std::ostream& err);

}  // namespace marrowtide::cli
