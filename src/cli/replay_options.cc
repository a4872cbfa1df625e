/*
 * Reads the command lines of replay, shrink and report. Each parser binds its flags to a fresh
 * options struct, lets ParseWithRunDir parse them and pick out the run directory, then checks the
 * values in turn and returns the first failure. ParseWithRunDir gives an empty string when no
 * directory was named, and the parser decides what that means: replay then needs --actions, the
 * other two refuse.
 */
#include "cli/replay_options.h"

#include <chrono>
#include <vector>

#include "base/text.h"
#include "cli/options.h"
#include "verifier/verifier.h"

namespace marrowtide::cli {
namespace {

// Parses the flags, letting one positional argument (the run directory)
// stand before them as well as after them.
Result<std::string> ParseWithRunDir(FlagSet& flags, std::span<const std::string> args,
                                    std::string_view command) {
  std::string run_dir;
  // Flag parsing stops at the first word that is not a flag, so a leading directory has to be
  // taken off or the flags behind it would not be read. For runs/x --workers 4, runs/x is set
  // aside and the flag set gets the other two words.
  if (!args.empty() && !args.front().starts_with("-")) {
    run_dir = args.front();
    args = args.subspan(1);
  }
  if (auto st = flags.Parse(args); !st) return std::unexpected(st.error());
  std::vector<std::string> rest = flags.Args();
  // Puts the leading directory back in front so that both places count together: runs/x --times 2
  // runs/y ends with two entries and is refused, with both named in the order typed.
  if (!run_dir.empty()) rest.insert(rest.begin(), run_dir);
  if (rest.size() > 1) {
    return Errorf("{} takes one run directory (got {})", command, FormatList(rest));
  }
  return rest.empty() ? std::string() : rest.front();
}

// The flag name is passed without its dashes, which the message adds: times with 0 gives --times
// must be at least 1 (got 0).
Status AtLeastOne(std::string_view flag, int64_t v) {
  if (v < 1) return Errorf("--{} must be at least 1 (got {})", flag, v);
  return Ok();
}

}  // namespace

// The flags of both ways of replaying are bound together; which of them may be combined is settled
// in ParseReplayArgs.
void RegisterReplayFlags(FlagSet& flags, ReplayOptions& opts) {
  flags.StringVar(&opts.actions, "actions", "",
                  "replay this action file (as shrink writes it) instead of a run directory");
  flags.StringVar(&opts.spec, "spec", "", "path to the TypeScript spec (with --actions)");
  flags.StringVar(&opts.bundle_id, "bundle-id", "", "target app bundle ID (with --actions)");
  flags.StringVar(&opts.platform, "platform", "android",
                  "target platform: android, web (with --actions)");
  flags.StringVar(&opts.avd, "avd", "", "Android AVD name to boot if no device is connected");
  flags.StringVar(&opts.device, "device", "",
                  "adb serial of the device to use; without it $ANDROID_SERIAL, else the first ready device");
  flags.IntVar(&opts.times, "times", 1, "replay this many times, each from a clean app");
  flags.StringVar(&opts.output, "output", "",
                  "output directory for the replays' traces (default: beside the run; ./runs with --actions)");
  RegisterSpecMemoryFlag(flags, opts.spec_memory_mib);
}

void RegisterShrinkFlags(FlagSet& flags, ShrinkOptions& opts) {
  flags.StringVar(&opts.property, "property", "",
                  "property to shrink for (default: the first one the run violated)");
  flags.IntVar(&opts.times, "times", 1,
               "replays per candidate; it fails when one of them violates the property");
  flags.DurationVar(&opts.budget, "budget", std::chrono::minutes(10),
                    "stop shrinking after this long and keep the shortest list so far");
  flags.IntVar(&opts.workers, "workers", 1, "candidates replayed at once, one browser each (web)");
  flags.StringVar(&opts.avd, "avd", "", "Android AVD name to boot if no device is connected");
  flags.StringVar(&opts.device, "device", "",
                  "adb serial of the device to use; without it $ANDROID_SERIAL, else the first ready device");
  flags.StringVar(&opts.output, "output", "",
                  "output directory for the shrunk run (default: beside the run)");
  RegisterSpecMemoryFlag(flags, opts.spec_memory_mib);
}

void RegisterReportFlags(FlagSet& flags, ReportOptions& opts) {
  flags.StringVar(&opts.output, "o", "", "write the report into this `directory` (required)");
}

Result<ReplayOptions> ParseReplayArgs(std::span<const std::string> args, std::ostream& err) {
  ReplayOptions opts;
  FlagSet flags("replay", err);
  RegisterReplayFlags(flags, opts);
  auto run_dir = ParseWithRunDir(flags, args, "replay");
  if (!run_dir) return std::unexpected(run_dir.error());
  opts.run_dir = *run_dir;
  // Exactly one source must be named, so having both and having neither are refused before any
  // other value is looked at.
  if (!opts.run_dir.empty() && !opts.actions.empty()) {
    return MakeError("replay takes a run directory or --actions FILE, not both");
  }
  if (opts.run_dir.empty() && opts.actions.empty()) {
    return MakeError("replay needs a run directory or --actions FILE");
  }
  if (auto st = AtLeastOne("times", opts.times); !st) return std::unexpected(st.error());
  if (auto st = verifier::CheckMemoryLimitMib(opts.spec_memory_mib); !st) {
    return std::unexpected(st.error());
  }
  // A spec or bundle id given beside a run directory is an error rather than being silently
  // ignored. The early return is needed because the checks below demand both of them, which holds
  // only for an action file.
  if (!opts.run_dir.empty()) {
    if (!opts.spec.empty() || !opts.bundle_id.empty()) {
      return MakeError("--spec and --bundle-id go with --actions: a run directory names its own");
    }
    return opts;
  }
  if (opts.spec.empty()) return MakeError("--spec is required with --actions");
  if (opts.bundle_id.empty()) return MakeError("--bundle-id is required with --actions");
  // The comparison is exact, so Android with a capital letter is refused.
  if (opts.platform != "android" && opts.platform != "ios" && opts.platform != "web") {
    return Errorf("unsupported platform: {} (android, web)", Quote(opts.platform));
  }
  return opts;
}

Result<ShrinkOptions> ParseShrinkArgs(std::span<const std::string> args, std::ostream& err) {
  ShrinkOptions opts;
  FlagSet flags("shrink", err);
  RegisterShrinkFlags(flags, opts);
  auto run_dir = ParseWithRunDir(flags, args, "shrink");
  if (!run_dir) return std::unexpected(run_dir.error());
  opts.run_dir = *run_dir;
  if (opts.run_dir.empty()) return MakeError("shrink needs a run directory");
  if (auto st = AtLeastOne("times", opts.times); !st) return std::unexpected(st.error());
  if (auto st = AtLeastOne("workers", opts.workers); !st) return std::unexpected(st.error());
  if (auto st = verifier::CheckMemoryLimitMib(opts.spec_memory_mib); !st) {
    return std::unexpected(st.error());
  }
  // The flag defaults to ten minutes, so only a typed zero or negative value ends up here.
  if (opts.budget <= Duration::zero()) {
    return Errorf("--budget must be positive (got {})", FormatDuration(opts.budget));
  }
  return opts;
}

Result<ReportOptions> ParseReportArgs(std::span<const std::string> args, std::ostream& err) {
  ReportOptions opts;
  FlagSet flags("report", err);
  RegisterReportFlags(flags, opts);
  auto run_dir = ParseWithRunDir(flags, args, "report");
  if (!run_dir) return std::unexpected(run_dir.error());
  opts.run_dir = *run_dir;
  if (opts.run_dir.empty()) return MakeError("report needs a run directory");
  // -o has no default directory, so an empty value means it was left out or given as empty.
  if (opts.output.empty()) return MakeError("report needs -o DIR, the directory to write it into");
  return opts;
}

}  // namespace marrowtide::cli
