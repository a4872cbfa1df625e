// The settings of the test and inspect commands and how they are read from
// the words after the command name. Parse problems are written (with the
// flag listing) to the given error stream and returned; validation failures
// are only returned.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cli/flags.h"
#include "testrun/testrun.h"

namespace marrowtide::cli {

struct TestOptions {
  std::string spec;
  std::string bundle_id;
  std::string platform;
  std::string avd;
  std::string device;  // adb serial; empty: $ANDROID_SERIAL, else the first ready device
  Duration duration{};
  int64_t seed = 0;  // 0: seeded from the clock
  std::string output;
  int64_t workers = 1;
  std::string shard;  // "I/N" or "N" (with JOB_COMPLETION_INDEX); empty: not sharded

  bool fail_on_violation = false;  // exit 3 when a property was violated
  bool stop_on_violation = false;
  int64_t max_steps = 0;           // 0: no limit
  std::string progress;            // "lines" (a line per step) or "bar"
  std::string junit;               // a JUnit XML file to write; empty: none
  std::string viewport;  // WIDTHxHEIGHT of the page in web runs
  int64_t spec_memory_mib = 0;  // see testrun::Settings
  std::vector<std::string> allow_origins;  // web: origins a run may visit besides the app's
  // web: a static folder to serve on 127.0.0.1 and open; bundle_id is then
  // a page inside it (empty: its index).
  std::string serve;
};

struct InspectOptions {
  int64_t port = 0;  // 0: a port the system picks
  bool no_open = false;
  bool dev = false;
  std::string directory;  // a run directory or a runs directory; empty: ./runs
};

// The test command's flags, bound to opts. Exposed so the parsed
// values can be checked apart from validation.
// --spec-memory-limit, the same for test, replay and shrink.
void RegisterSpecMemoryFlag(FlagSet& flags, int64_t& mib);
void RegisterTestFlags(FlagSet& flags, TestOptions& opts);
// The inspect command's three flags, bound to opts.
void RegisterInspectFlags(FlagSet& flags, InspectOptions& opts);

// Parses and validates: --spec and --bundle-id are required (--bundle-id
// not with --serve, which makes the run a web run and takes a page path
// there instead of a URL), every --allow-origin is an origin, the platform
// is android, ios or web, the run's settings pass testrun::CheckSettings,
// --workers is at least 1, --shard reads as testrun::ParseShard takes it,
// --max-steps is not negative and --progress is lines or bar. Words after
// the flags are ignored.
Result<TestOptions> ParseTestArgs(std::span<const std::string> args, std::ostream& err);

// The settings of the run the options ask for. With --serve, the page's
// address names port 0 until the server runs (see RunTestCommand).
testrun::Settings RunSettings(const TestOptions& opts);

// http://127.0.0.1:PORT/ followed by the page path (leading slashes
// dropped): where --serve serves a page.
std::string ServedPageUrl(std::string_view page, uint16_t port);

// Parses the flags and at most one positional argument, the directory.
Result<InspectOptions> ParseInspectArgs(std::span<const std::string> args, std::ostream& err);

}  // namespace marrowtide::cli
