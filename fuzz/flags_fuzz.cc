// The test command's kinds of flag and the duration notation: the input is
// the argument words, separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "cli/flags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace marrowtide;
  std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  for (size_t start = 0; start <= input.size();) {
    size_t end = input.find('\0', start);
    if (end == std::string::npos) end = input.size();
    args.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  std::ostringstream err;
  cli::FlagSet flags("test", err);
  std::string spec;
  Duration duration{};
  int64_t seed = 0;
  bool no_open = false;
  flags.StringVar(&spec, "spec", "", "path to the TypeScript spec (required)");
  flags.DurationVar(&duration, "duration", std::chrono::minutes(5), "total test duration");
  flags.IntVar(&seed, "seed", 0, "RNG seed (0 = random)");
  flags.BoolVar(&no_open, "no-open", false, "do not open the default browser on startup");
  (void)flags.Parse(args);
  (void)FormatDuration(duration);
  // Every duration read back from its own text is the same duration.
  for (const std::string& word : args) {
    auto d = ParseDuration(word);
    if (!d) continue;
    auto again = ParseDuration(FormatDuration(*d));
    if (!again || *again != *d) __builtin_trap();
  }
  return 0;
}
