// The doctor command's host checks: is adb there, the emulator, a Java 17+
// runtime for the sidecar, and a sidecar JAR inside this program; with
// --platform web instead, Chromium, esbuild and the spec library. Each check
// prints one line ("OK    <label>" or "FAIL  <label>: <why>"); the list never
// stops early, and any failure makes the command fail with "N check(s) failed".
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace marrowtide::cli {

struct HostCheck {
  std::string label;
  std::function<Status(const Context&)> probe;
};

inline constexpr auto kDoctorCheckTimeout = std::chrono::seconds(5);
inline constexpr int64_t kMinJavaMajor = 17;

// The four checks, in the order they print.
std::vector<HostCheck> DefaultDoctorChecks();
// Runs every check with its own 5-second deadline derived from ctx.
[[nodiscard]] Status RunDoctorChecks(const Context& ctx, const std::vector<HostCheck>& checks,
                                     std::ostream& out);

// Probes.
std::function<Status(const Context&)> CheckExecutableOnPath(std::string name);
[[nodiscard]] Status CheckEmulator(const Context& ctx);
[[nodiscard]] Status CheckJavaVersion(const Context& ctx);
// Fails unless has_jar; the build decides, never the host.
[[nodiscard]] Status CheckSidecarJAR(bool has_jar);

// `doctor --platform web`: a browser that starts, an esbuild that runs
// (saying how to install each when missing) and the spec library, in
// that order.
std::vector<HostCheck> WebDoctorChecks();
[[nodiscard]] Status CheckBrowser(const Context& ctx);
[[nodiscard]] Status CheckEsbuild(const Context& ctx);
[[nodiscard]] Status CheckSpecLibrary(const Context& ctx);

// The major version in the text of `java -version` (1.8 counts as 8).
[[nodiscard]] Result<int64_t> ParseJavaMajor(const std::string& text);

}  // namespace marrowtide::cli
