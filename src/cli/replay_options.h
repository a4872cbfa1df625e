// The settings of the commands that take a run directory (replay, shrink
// and report) and how they are read from the words after the command name.
// The run directory may come before or after the flags (marrowtide shrink
// runs/x --workers 4). Parse problems
// are written (with the flag listing) to the given error stream and
// returned; validation failures are only returned.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "cli/flags.h"

namespace marrowtide::cli {

struct ReplayOptions {
  std::string run_dir;       // replay RUN_DIR
  std::string actions;       // or replay --actions FILE with the three below
  std::string spec;
  std::string bundle_id;
  std::string platform;
  std::string avd;
  std::string device;        // adb serial
  int64_t times = 1;
  std::string output;        // empty: beside the run (./runs with --actions)
  int64_t spec_memory_mib = 0;  // see replay::Target
};

struct ShrinkOptions {
  std::string run_dir;
  std::string property;      // empty: the run's first violated property
  int64_t times = 1;
  Duration budget{};
  int64_t workers = 1;
  std::string avd;
  std::string device;        // adb serial
  std::string output;        // empty: beside the run
  int64_t spec_memory_mib = 0;  // see replay::Target
};

struct ReportOptions {
  std::string run_dir;
  std::string output;  // -o: the report's directory
};

void RegisterReplayFlags(FlagSet& flags, ReplayOptions& opts);
void RegisterShrinkFlags(FlagSet& flags, ShrinkOptions& opts);
void RegisterReportFlags(FlagSet& flags, ReportOptions& opts);

// Either a run directory, or --actions with --spec and --bundle-id (and a
// platform of android, ios or web); --times at least 1.
Result<ReplayOptions> ParseReplayArgs(std::span<const std::string> args, std::ostream& err);
// A run directory; --times and --workers at least 1, --budget positive.
Result<ShrinkOptions> ParseShrinkArgs(std::span<const std::string> args, std::ostream& err);

// A run directory and -o DIR.
Result<ReportOptions> ParseReportArgs(std::span<const std::string> args, std::ostream& err);

}  // namespace marrowtide::cli
