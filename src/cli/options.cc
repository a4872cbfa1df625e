/*
 * Turns the words after the test and inspect commands into option structs. Each parser binds a
 * FlagSet to a fresh struct through a Register function, parses, then checks the values and stops
 * at the first failure. RunSettings maps the test options to the settings of a run, and
 * ParseTestArgs calls it too, so that part of the validation works on the mapped values. With
 * --serve the mapping switches the platform to web and builds a loopback address, while the
 * options keep what was typed.
 */
#include "cli/options.h"

#include <cctype>
#include <chrono>
#include <cstdlib>

#include "base/text.h"
#include "driver/chrome/app_scope.h"
#include "testrun/fleet.h"

namespace marrowtide::cli {

// One definition keeps the name, default and help text alike for the commands that share this
// flag. The flag set is given the address of mib, so mib must outlive the parse.
void RegisterSpecMemoryFlag(FlagSet& flags, int64_t& mib) {
  flags.IntVar(&mib, "spec-memory-limit", verifier::kDefaultMemoryLimitMib,
               "memory in MiB the program may hold while the spec's JavaScript runs; past it the run fails (0 = no limit)");
}

// Only binds and describes the flags. The required ones default to empty strings, which
// ParseTestArgs later takes as not given, so --bundle-id= counts as missing just like leaving it
// out.
void RegisterTestFlags(FlagSet& flags, TestOptions& opts) {
  flags.StringVar(&opts.spec, "spec", "", "path to the TypeScript spec (required)");
  flags.StringVar(&opts.bundle_id, "bundle-id", "", "target app bundle ID (required)");
  flags.StringVar(&opts.platform, "platform", "android", "target platform: android, web");
  flags.StringVar(&opts.avd, "avd", "", "Android AVD name to boot if no device is connected");
  flags.StringVar(&opts.device, "device", "",
                  "adb serial of the device to use; without it $ANDROID_SERIAL, else the first ready device");
  flags.DurationVar(&opts.duration, "duration", std::chrono::minutes(5), "total test duration");
  flags.IntVar(&opts.seed, "seed", 0, "RNG seed (0 = random)");
  flags.StringVar(&opts.output, "output", "./runs", "output directory for traces");
  flags.IntVar(&opts.workers, "workers", 1,
               "independent explorations at once, seeds seed..seed+N-1, one browser each");
  flags.StringVar(&opts.shard, "shard", "",
                  "run shard I/N of the seed space (N alone: I from JOB_COMPLETION_INDEX)");
  flags.BoolVar(&opts.fail_on_violation, "fail-on-violation", false,
                "exit with status 3 when a property was violated");
  flags.BoolVar(&opts.stop_on_violation, "stop-on-violation", false,
                "end the run after the first step at which a property is violated");
  flags.IntVar(&opts.max_steps, "max-steps", 0,
               "end the run after this many steps, or at the duration if sooner (0 = no limit)");
  flags.StringVar(&opts.progress, "progress", "lines",
                  "progress output: lines (one per step) or bar (one live line)");
  flags.StringVar(&opts.junit, "junit", "", "write a JUnit XML report of the properties to this `file`");
  flags.StringVar(&opts.viewport, "viewport", "1280x800",
                  "page viewport of web runs in CSS pixels, `WIDTHxHEIGHT`");
  RegisterSpecMemoryFlag(flags, opts.spec_memory_mib);
  flags.StringListVar(&opts.allow_origins, "allow-origin",
                      "let web runs also visit `ORIGIN` (http(s)://HOST[:PORT]); repeatable");
  flags.StringVar(&opts.serve, "serve", "",
                  "serve the static folder `DIR` on 127.0.0.1 and open its index (web);\n"
                  "--bundle-id may then name another page in it");
}

void RegisterInspectFlags(FlagSet& flags, InspectOptions& opts) {
  flags.IntVar(&opts.port, "port", 0, "TCP port to listen on (0 = ephemeral)");
  flags.BoolVar(&opts.no_open, "no-open", false, "do not open the default browser on startup");
  flags.BoolVar(&opts.dev, "dev", false,
                "reverse-proxy non-API requests to http://127.0.0.1:5173");
}

namespace {

// A bundle id that reads as a web page's address.
bool LooksLikeUrl(std::string_view id) {
  std::string lower;
  for (char c : id.substr(0, 8)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.starts_with("http://") || lower.starts_with("https://") ||
         lower.starts_with("file://");
}

}  // namespace

Result<TestOptions> ParseTestArgs(std::span<const std::string> args, std::ostream& err) {
  TestOptions opts;
  FlagSet flags("test", err);
  RegisterTestFlags(flags, opts);
  if (auto st = flags.Parse(args); !st) return std::unexpected(st.error());
  if (opts.spec.empty()) return MakeError("--spec is required");
  if (opts.bundle_id.empty() && opts.serve.empty()) return MakeError("--bundle-id is required");
  if (!opts.serve.empty()) {
    // Only ios is turned away: android is the default, so here it looks the same as no --platform
    // at all, and RunSettings makes a web run of both.
    if (opts.platform == "ios") return MakeError("--serve makes a web run: use --platform web");
    if (opts.bundle_id.find("://") != std::string::npos) {
      return Errorf("with --serve, --bundle-id names a page inside {} (such as app/index.html), "
                    "not a URL (got {})",
                    Quote(opts.serve), Quote(opts.bundle_id));
    }
  }
  for (const std::string& origin : opts.allow_origins) {
    if (auto o = driver::chrome::NormalizeOrigin(origin); !o) {
      return Wrap(o.error(), "--allow-origin");
    }
  }
  // ios is accepted although the help names only android and web.
  if (opts.platform != "android" && opts.platform != "ios" && opts.platform != "web") {
    return Errorf("unsupported platform: {} (android, web)", Quote(opts.platform));
  }
  // Checks the mapped settings rather than the raw options, so a --serve run is judged as a web
  // run with an http address even though opts.platform may still say android.
  if (auto st = testrun::CheckSettings(RunSettings(opts)); !st) return std::unexpected(st.error());
  if (opts.workers < 1) return Errorf("--workers must be at least 1, not {}", opts.workers);
  if (!opts.shard.empty()) {
    // Parsed here just to report a bad value early; opts.shard keeps its text. getenv returns null
    // when the variable is unset.
    auto shard = testrun::ParseShard(opts.shard, std::getenv("JOB_COMPLETION_INDEX"));
    if (!shard) return std::unexpected(shard.error());
  }
  if (opts.max_steps < 0) return Errorf("--max-steps must not be negative: {}", opts.max_steps);
  if (opts.progress != "lines" && opts.progress != "bar") {
    return Errorf("unsupported progress: {} (lines, bar)", Quote(opts.progress));
  }
  // The platform stays what was asked for; the line comes before whatever
  // the device tools then say about a URL.
  if (opts.platform != "web" && opts.serve.empty() && LooksLikeUrl(opts.bundle_id)) {
    // A hint, not an error: the options are still returned. It is the last step, so a rejected
    // command line never prints it.
    err << "hint: --bundle-id " << Quote(opts.bundle_id) << " is a URL; web apps run with"
        << " --platform web (this run uses --platform " << opts.platform << ")\n";
  }
  return opts;
}

testrun::Settings RunSettings(const TestOptions& opts) {
  // Designated initializers must follow the declaration order of the fields. The values of
  // --workers, --shard, --progress, --junit and --fail-on-violation are not carried over.
  testrun::Settings s{.spec = opts.spec,
                      .bundle_id = opts.bundle_id,
                      .platform = opts.platform,
                      .avd = opts.avd,
                      .device = opts.device,
                      .duration = opts.duration,
                      .seed = opts.seed,
                      .output = opts.output,
                      .viewport = opts.viewport,
                      .spec_memory_mib = opts.spec_memory_mib,
                      .max_steps = opts.max_steps,
                      .stop_on_violation = opts.stop_on_violation};
  s.allow_origins = opts.allow_origins;
  if (!opts.serve.empty()) {
    // The port is known once the server runs (RunTestCommand); this form
    // passes the same checks.
    s.platform = "web";
    s.serve = opts.serve;
    s.bundle_id = ServedPageUrl(opts.bundle_id, 0);
  }
  return s;
}

std::string ServedPageUrl(std::string_view page, uint16_t port) {
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return fmt::format("http://127.0.0.1:{}/{}", port, page);
}

Result<InspectOptions> ParseInspectArgs(std::span<const std::string> args, std::ostream& err) {
  InspectOptions opts;
  FlagSet flags("inspect", err);
  RegisterInspectFlags(flags, opts);
  if (auto st = flags.Parse(args); !st) return std::unexpected(st.error());
  // Flag parsing stops at the first word that is not a flag, so this holds everything from there
  // on: a -port 1 leaves three words and is refused.
  const auto& rest = flags.Args();
  if (rest.size() > 1) {
    return MakeError("inspect takes at most one positional argument (run or runs directory)");
  }
  if (!rest.empty()) opts.directory = rest.front();
  return opts;
}

}  // namespace marrowtide::cli
