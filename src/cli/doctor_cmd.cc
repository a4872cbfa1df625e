/*
 * Looks for the tools a run needs on this host and prints one result line for each. The two
 * commands build a list of labelled probes and hand it to RunDoctorChecks, which runs them in list
 * order and counts the failures. A probe returns Ok or an error whose message is printed after its
 * label. Probes that start a program pass their context on to RunProcess, which is how the time
 * limit of a check reaches the child.
 */
#include <re2/re2.h>
#include <sys/stat.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>

#include "base/process.h"
#include "base/text.h"
#include "cli/commands.h"
#include "cli/doctor.h"
#include "bundler/bundler.h"
#include "bundler/own_copy.h"
#include "driver/chrome/browser.h"
#include "driver/sidecar/embedded_jar.h"
#include "testrun/testrun.h"

namespace marrowtide::cli {

namespace {

// "java version "1.8.0_292"" or "openjdk version "17.0.2" 2022-01-18"; the
// leftmost match counts.
const RE2& JavaVersionPattern() {
  // Compiled on the first call and kept. The second group is optional: "21" matches with no minor
  // part.
  static const RE2 pattern(R"re((?:java|openjdk)[^"]*"(\d+)(?:\.(\d+))?)re");
  return pattern;
}

std::optional<int64_t> ParseInt64(const std::string& digits) {
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // Rejects a number too large for int64_t, and also text with anything left over after the
  // digits.
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return v;
}

std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

Result<int64_t> ParseJavaMajor(const std::string& text) {
  std::string major, minor;
  if (!RE2::PartialMatch(text, JavaVersionPattern(), &major, &minor)) {
    // Quotes only the first line; with no newline, find gives npos and substr keeps the whole
    // text.
    return Errorf("could not parse java version from {}", Quote(text.substr(0, text.find('\n'))));
  }
  auto n = ParseInt64(major);
  if (!n) return Errorf("non-numeric major {}", Quote(major));
  // Old releases put the real major second: "1.8.0_292" gives major 1 and minor 8, so the result
  // is 8. "17.0.2" skips this and gives 17.
  if (*n == 1 && !minor.empty()) {
    if (auto old_style = ParseInt64(minor)) return *old_style;
  }
  return *n;
}

std::function<Status(const Context&)> CheckExecutableOnPath(std::string name) {
  // The name is moved into the function, which may outlive this call. PATH is searched when the
  // probe runs, not when it is made.
  return [name = std::move(name)](const Context&) -> Status {
    if (auto found = LookPath(name); !found) return Wrap(found.error(), "not found");
    return Ok();
  };
}

Status CheckEmulator(const Context&) {
  if (LookPath("emulator")) return Ok();
  std::string sdk = Getenv("ANDROID_HOME");
  // ANDROID_SDK_ROOT counts only when ANDROID_HOME is unset or empty; a path that fails under
  // ANDROID_HOME is not retried there.
  if (sdk.empty()) sdk = Getenv("ANDROID_SDK_ROOT");
  if (sdk.empty()) return MakeError("not on PATH and ANDROID_HOME is unset");
  // Joined and cleaned, so an SDK root written with a trailing slash still
  // reads as one path in the message.
  std::string path = (std::filesystem::path(sdk) / "emulator" / "emulator").lexically_normal();
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return Errorf("not found at {}", path);
  return Ok();
}

Status CheckJavaVersion(const Context& ctx) {
  auto java = LookPath("java");
  if (!java) return Wrap(java.error(), "java not found");
  // `java -version` writes to stderr, so without merging there would be no text to parse.
  auto out = RunProcess(ctx, {.argv = {*java, "-version"}, .merge_stderr = true});
  if (!out) return Wrap(out.error(), "java -version");
  // Comes before parsing, so a java that fails is reported by its exit status and not as
  // unreadable version text.
  if (!out->status.ok()) return Wrap(ExitStatusError(out->status), "java -version");
  auto major = ParseJavaMajor(out->out);
  if (!major) return std::unexpected(major.error());
  if (*major < kMinJavaMajor) {
    return Errorf("java major version {} is less than {}", *major, kMinJavaMajor);
  }
  return Ok();
}

Status CheckSidecarJAR(bool has_jar) {
  if (has_jar) return Ok();
  return MakeError(
      "placeholder JAR embedded; run `make sidecar && make marrowtide` to embed the real fat JAR");
}

std::vector<HostCheck> DefaultDoctorChecks() {
  return {
      {"adb on PATH", CheckExecutableOnPath("adb")},
      {"emulator on PATH or under ANDROID_HOME", CheckEmulator},
      {"java 17+ on PATH", CheckJavaVersion},
      {"sidecar JAR is real (not placeholder)",
       [](const Context&) { return CheckSidecarJAR(!driver::sidecar::EmbeddedJAR().empty()); }},
  };
}

namespace {

// Runs `exe --version` within the check's deadline; the first line it
// printed, or the failure.
Status RunsVersion(const Context& ctx, const std::string& exe) {
  // Only starting and exiting with success count; the captured text is not examined.
  auto out = RunProcess(ctx, {.argv = {exe, "--version"}, .merge_stderr = true});
  if (!out) return Wrap(out.error(), "{} --version", exe);
  if (!out->status.ok()) return Wrap(ExitStatusError(out->status), "{} --version", exe);
  return Ok();
}

}  // namespace

Status CheckBrowser(const Context& ctx) {
  auto browser = driver::chrome::FindBrowser(Getenv("PATH"));
  // Passed on unchanged, since this message already says how to install a browser.
  if (!browser) return std::unexpected(browser.error());
  if (auto st = RunsVersion(ctx, *browser); !st) {
    return Errorf("{}; reinstall it with: apt-get install chromium", st.error().message());
  }
  return Ok();
}

Status CheckEsbuild(const Context& ctx) {
  constexpr std::string_view kHowToInstall =
      "`make install PREFIX=...` installs marrowtide with its own esbuild; otherwise install "
      "one with \"npm install -g esbuild\"";
  // Being found is not enough: the binary must also run, and both failures end with the same
  // install advice.
  auto esbuild = bundler::LocateEsbuild(bundler::OwnSpecLibraryDir());
  if (!esbuild) {
    return Errorf("not found beside marrowtide, in its spec library or on PATH; {}", kHowToInstall);
  }
  if (auto st = RunsVersion(ctx, *esbuild); !st) {
    return Errorf("{}; {}", st.error().message(), kHowToInstall);
  }
  return Ok();
}

Status CheckSpecLibrary(const Context&) {
  if (!testrun::FindSpecLibraryEntry("spec.ts").empty()) return Ok();
  return MakeError(
      "not found beside marrowtide (PREFIX/share/marrowtide/spec) nor in this directory's "
      "node_modules; `make install PREFIX=...` installs it, or `npm install` the package "
      "that `npm pack` makes in pkg/spec");
}

std::vector<HostCheck> WebDoctorChecks() {
  return {
      {"chromium on PATH", CheckBrowser},
      {"esbuild for bundling specs", CheckEsbuild},
      {"spec library @marrowtide/spec", CheckSpecLibrary},
  };
}

Status RunDoctorChecks(const Context& ctx, const std::vector<HostCheck>& checks,
                       std::ostream& out) {
  int failed = 0;
  for (const HostCheck& check : checks) {
    // Derived from ctx for each check, so a slow probe does not use up the time of the next.
    Context bounded = ctx.WithTimeout(kDoctorCheckTimeout);
    Status st = check.probe(bounded);
    bounded.Cancel();
    if (st) {
      out << "OK    " << check.label << "\n";
    } else {
      out << "FAIL  " << check.label << ": " << st.error().message() << "\n";
      ++failed;
    }
    // Shows each line at once, because the next probe may take seconds.
    out.flush();
  }
  if (failed > 0) return Errorf("{} check(s) failed", failed);
  return Ok();
}

Status RunDoctorCommand(std::ostream& out) {
  return RunDoctorChecks(Context::Background(), DefaultDoctorChecks(), out);
}

Status RunWebDoctorCommand(std::ostream& out) {
  return RunDoctorChecks(Context::Background(), WebDoctorChecks(), out);
}

}  // namespace marrowtide::cli
