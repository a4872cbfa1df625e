// The driver for the device platforms (android, ios): unpack the embedded
// sidecar JAR, start it with `java -jar <jar> --port N --platform P`, connect
// to it over gRPC and wait until it reports itself ready.
//
//   auto built = testrun::BuildSidecarDriver(ctx, settings, out);
//   ... run with built->driver ...
//   built->cleanup();   // closes the connection, then kills the sidecar
//
// The sidecar's standard output and error are copied to `out` line by line.
// It is killed by the clean-up action, when ctx ends, on a failure after it
// started, and (Linux) by the kernel when the calling thread ends, so it never
// outlives the program. REQUIRES: called from a thread that lives for the
// whole run (the main thread); the clean-up runs before the driver is
// destroyed, and at most once.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "testrun/progress.h"
#include "testrun/testrun.h"

namespace marrowtide::testrun {

inline constexpr auto kSidecarReadyTimeout = std::chrono::seconds(30);
inline constexpr auto kSidecarPollInterval = std::chrono::milliseconds(250);

[[nodiscard]] Result<BuiltDriver> BuildSidecarDriver(const Context& ctx, const Settings& settings,
                                                     const std::shared_ptr<OutputWriter>& out);

// BuildSidecarDriver with the given JAR bytes in place of the embedded ones.
[[nodiscard]] Result<BuiltDriver> BuildSidecarDriverWithJAR(
    const Context& ctx, const Settings& settings, const std::shared_ptr<OutputWriter>& out,
    std::string_view jar);

// TMPDIR (or "/tmp" when unset or empty) followed directly by
// "/marrowtide-sidecar"; a TMPDIR ending in "/" gives a double slash.
std::string SidecarUnpackDir();

// A TCP port that was free on 127.0.0.1 a moment ago.
[[nodiscard]] Result<int> PickFreePort();

}  // namespace marrowtide::testrun
