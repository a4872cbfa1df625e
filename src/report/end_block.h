// The block a test run prints after its summary: one line per violated
// property (the first step, the action that led there, what was thrown),
// then the command that repeats the run and the one that opens it:
//
//   violated properties:
//     counter_matches_list: first at step 30, after tap "Remove buy milk" at step 29
//     no_uncaught_exception: first at step 71, after tap "Add" (#add) at step 70; TypeError: x is undefined
//   reproduce: /usr/bin/marrowtide test --platform web --spec /src/todo/spec.ts --bundle-id 'file:///src/todo/index.html' --seed 7 --duration 20s
//   inspect:   /usr/bin/marrowtide inspect /src/runs/20260102-030000
//
// Every word of the two commands is quoted for a POSIX shell where needed,
// so a bundle id or path holding spaces, quotes or $ is pasted as one word
// and runs nothing of its own.
//
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "runner/runner.h"
#include "testrun/testrun.h"

namespace marrowtide::report {

// A word as a POSIX shell reads it back unchanged: as it is when it holds
// only A-Z a-z 0-9 and _@%+=:,./-, else in single quotes (a ' inside as '\'').
std::string ShellQuote(std::string_view word);

// "<program> test --platform P --spec ABS --bundle-id B --seed S --duration D"
// plus --avd, --max-steps and --stop-on-violation when the run had them.
std::string ReproduceCommand(std::string_view program, const testrun::Settings& settings,
                             const testrun::RunReport& report);

// "<program> inspect RUN_DIR".
std::string InspectCommand(std::string_view program, const testrun::RunReport& report);

// The one line of a finding, without indentation or line end:
// "name: first at step S[, after LABEL at step C][; Class: message]"; a
// predicate that threw adds "; predicate error: <text>".
std::string FindingLine(const runner::Finding& finding);

// The whole block, each line ended by a newline; empty when the run never
// got a run directory. Without findings it has only the two commands.
std::string EndBlock(std::string_view program, const testrun::Settings& settings,
                     const testrun::RunReport& report);

}  // namespace marrowtide::report
