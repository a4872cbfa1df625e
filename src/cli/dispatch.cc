/*
 * Turns the program's words into one call of a command body. Run answers help and version itself
 * and otherwise matches the command word exactly. For a command with flags, the remaining words go
 * through its parser first, and a parse error is returned before the body starts. The bodies
 * arrive as a Commands value, so a caller can swap them without touching the parsing. ExitStatus
 * is separate: it maps the error that came back to a process status.
 */
#include "cli/dispatch.h"

#include <csignal>

#include "base/text.h"
#include "cli/commands.h"
#include "base/version.h"

namespace marrowtide::cli {

// The extern declaration in the header gives this constant external linkage; a namespace-scope
// const without one would be local to this source.
const std::string_view kUsage =
    "marrowtide is a property-based UI fuzzer for mobile apps.\n"
    "\n"
    "Usage:\n"
    "  marrowtide <command> [flags]\n"
    "\n"
    "Commands:\n"
    "  test     Run a spec against an app for a fixed duration.\n"
    "  inspect  Serve a local web UI for browsing runs/.\n"
    "  replay   Replay a run or a saved action list from a clean app.\n"
    "  shrink   Shrink a failing run to a minimal list of actions.\n"
    "  report   Write a static report of a run that opens without a server.\n"
    "  doctor   Check that the host environment is ready to run marrowtide.\n"
    "  init     Write a spec project (package.json, tsconfig.json, spec.ts) into a directory.\n"
    "  version  Print the marrowtide version.\n"
    "\n"
    "Run \"marrowtide <command> -h\" for command-specific flags.\n";

int ExitStatus(const Error& err) {
  // As a shell reports a process that a signal ended: 128 + its number.
  if (Is(err, ErrorCode::kInterrupted)) return 128 + SIGINT;
  if (Is(err, ErrorCode::kTerminated)) return 128 + SIGTERM;
  if (Is(err, ErrorCode::kViolation)) return 3;
  return 1;
}

// C++20 wants designators in declaration order, so a field moved in Commands must move here too.
Commands DefaultCommands() {
  return {.test = RunTestCommand,
          .doctor = RunDoctorCommand,
          .inspect = RunInspectCommand,
          .replay = RunReplayCommand,
          .shrink = RunShrinkCommand,
          .report = RunReportCommand,
          .doctor_web = RunWebDoctorCommand,
          .init = RunInitCommand};
}

namespace {

// The platform of `doctor [--platform P]`: "android" when not given. Any
// other word is ignored, as doctor has always done.
Result<std::string> DoctorPlatform(std::span<const std::string> args) {
  std::string platform = "android";
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    // Folds the two-dash spelling into the one-dash one, so the comparisons below handle both.
    if (a.starts_with("--")) a.remove_prefix(1);
    if (a == "-platform") {
      if (i + 1 == args.size()) return MakeError("doctor: flag needs an argument: -platform");
      // Steps over the value too, so it is not examined as a flag itself.
      platform = args[++i];
    } else if (a.starts_with("-platform=")) {
      // "-platform=" is 10 characters long, so "-platform=ios" leaves "ios".
      platform = std::string(a.substr(10));
    }
  }
  // Checked after the loop, so only the last value counts: `--platform tv --platform web` is
  // accepted as web.
  if (platform != "android" && platform != "ios" && platform != "web") {
    return Errorf("doctor: unknown platform {} (android, ios or web)", Quote(platform));
  }
  return platform;
}

}  // namespace

Status Run(std::span<const std::string> args, std::ostream& out, std::ostream& err,
           const Commands& commands) {
  // The size test must come first: with the program name alone there is no args[1] to compare.
  if (args.size() < 2 || args[1] == "-h" || args[1] == "--help" || args[1] == "help") {
    out << kUsage;
    return Ok();
  }
  const std::string& command = args[1];
  const auto rest = args.subspan(2);
  if (command == "-v" || command == "--version" || command == "version") {
    out << Version() << '\n';
    return Ok();
  }
  if (command == "test") {
    auto opts = ParseTestArgs(rest, err);
    if (!opts) return std::unexpected(opts.error());
    return commands.test(*opts, out);
  }
  if (command == "doctor") {
    auto platform = DoctorPlatform(rest);
    if (!platform) return std::unexpected(platform.error());
    // ios shares the android checks.
    return *platform == "web" ? commands.doctor_web(out) : commands.doctor(out);
  }
  // No parsing happens here; the body gets its words as they were typed.
  if (command == "init") return commands.init(rest, out);
  if (command == "inspect") {
    auto opts = ParseInspectArgs(rest, err);
    if (!opts) return std::unexpected(opts.error());
    return commands.inspect(*opts, out, err);
  }
  if (command == "replay") {
    auto opts = ParseReplayArgs(rest, err);
    if (!opts) return std::unexpected(opts.error());
    return commands.replay(*opts, out);
  }
  if (command == "shrink") {
    auto opts = ParseShrinkArgs(rest, err);
    if (!opts) return std::unexpected(opts.error());
    return commands.shrink(*opts, out);
  }
  if (command == "report") {
    auto opts = ParseReportArgs(rest, err);
    if (!opts) return std::unexpected(opts.error());
    return commands.report(*opts, out);
  }
  return Errorf("unknown command: {} (try 'marrowtide help')", Quote(command));
}

}  // namespace marrowtide::cli
