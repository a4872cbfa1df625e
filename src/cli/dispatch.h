// The program's entry: picks the command from the first argument, parses its
// flags and runs it.
//
//   auto st = Run({"marrowtide", "test", "--spec", "s.ts", ...}, std::cout, std::cerr);
//   if (!st) ...  // the caller prints "error: <text>" and exits 1
//
// Help and version go to `out`; the flag parser's listing and complaints go
// to `err`; a command's own output goes to `out`.
#pragma once

#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/options.h"
#include "cli/replay_options.h"

namespace marrowtide::cli {

// The help text.
extern const std::string_view kUsage;

// The command bodies Run calls; tests replace them.
struct Commands {
  std::function<Status(const TestOptions&, std::ostream&)> test;
  std::function<Status(std::ostream&)> doctor;
  std::function<Status(const InspectOptions&, std::ostream&, std::ostream&)> inspect;
  std::function<Status(const ReplayOptions&, std::ostream&)> replay;
  std::function<Status(const ShrinkOptions&, std::ostream&)> shrink;
  std::function<Status(const ReportOptions&, std::ostream&)> report;
  // `doctor --platform web`.
  std::function<Status(std::ostream&)> doctor_web;
  std::function<Status(std::span<const std::string>, std::ostream&)> init;
};

// RunTestCommand, RunDoctorCommand, RunInspectCommand, RunReplayCommand,
// RunShrinkCommand, RunReportCommand, RunWebDoctorCommand and RunInitCommand.
Commands DefaultCommands();

// The exit status for a failed command: 3 when it failed for violated
// properties, 130 or 143 when SIGINT or SIGTERM ended it, else 1.
int ExitStatus(const Error& err);

// args holds the program name first, then the command and its words.
[[nodiscard]] Status Run(std::span<const std::string> args, std::ostream& out, std::ostream& err,
                         const Commands& commands = DefaultCommands());

}  // namespace marrowtide::cli
