// The `replay` command's work: replay a recorded run, or a saved action
// file, K times from a clean app each time, and report what reproduced.
//
//   replay::ReplayRun(ctx, {.run_dir = "runs/20260101-120000", .times = 5}, out);
//   auto violated = replay::ReplayActionFile(ctx, {.actions_file = "repro.json",
//                                                  .target = {...}}, out);
//
// Each replay writes a run directory of its own whose meta.json names the
// original (replay_of); the original run directory is only read.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/output.h"
#include "replay/recorded.h"
#include "replay/session.h"

namespace marrowtide::replay {

struct RunReplaySettings {
  std::filesystem::path run_dir;
  int64_t times = 1;
  // Where the replays' run directories go; empty: beside the original.
  std::filesystem::path output;
  std::string avd;     // mobile runs: the AVD to boot when no device is ready
  std::string device;  // mobile runs: the adb serial to use
  int64_t spec_memory_mib = verifier::kDefaultMemoryLimitMib;  // see Target
};

// Prints, per property the original violated, the reproduction rate and
// the steps of each replay ("counter_matches_list: 5/5 (original step 30;
// replays at 30 30 31 30 30)"), then properties only the replays violated.
[[nodiscard]] Status ReplayRun(const Context& ctx, const RunReplaySettings& settings,
                               std::shared_ptr<OutputWriter> out);

struct ActionReplaySettings {
  std::filesystem::path actions_file;
  Target target;
  int64_t times = 1;
  std::filesystem::path output = "./runs";
};

// Replays a saved action list and prints, per property violated in any
// replay, in how many and at which steps. True when some replay violated a
// property.
[[nodiscard]] Result<bool> ReplayActionFile(const Context& ctx, const ActionReplaySettings& settings,
                                            std::shared_ptr<OutputWriter> out);

// The reproduction report: for each property of `expected` (name and
// original first step), in its order, "  name: 3/5 (original step 30;
// replays at 30 - 31 30 -)"; then, under "also violated in the replays:",
// the properties only the replays violated. replays holds, per replay, each
// violated property's first step.
std::string FormatReproduction(const std::vector<std::pair<std::string, int64_t>>& expected,
                               const std::vector<std::map<std::string, int64_t>>& replays);

}  // namespace marrowtide::replay
