// Starts the sidecar for the device platforms (android, ios): unpack the
// embedded JAR, run it with `java -jar <jar> --port N --platform P`, connect
// to it over gRPC and wait until it reports itself ready.
//
//   auto started = sidecar::StartSidecar(ctx, "android", out);
//   ... run with started->client ...
//   started->cleanup();   // closes the connection, then kills the sidecar
//
// The sidecar's standard output and error are copied to `out` line by line.
// It is killed by the clean-up action, when ctx ends, on a failure after it
// started, and (Linux) by the kernel when the calling thread ends, so it never
// outlives the program. REQUIRES: called from a thread that lives for the
// whole run (the main thread); the clean-up runs before the client is
// destroyed, and at most once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/output.h"
#include "driver/sidecar/client.h"

namespace marrowtide::driver::sidecar {

inline constexpr auto kSidecarReadyTimeout = std::chrono::seconds(30);
inline constexpr auto kSidecarPollInterval = std::chrono::milliseconds(250);

// A ready sidecar: the client connected to it and the action that ends both.
struct StartedSidecar {
  std::unique_ptr<Client> client;
  std::function<void()> cleanup;
};

// device_serial, when not empty, reaches the sidecar as ANDROID_SERIAL: the
// device it names with -s in every adb command.
[[nodiscard]] Result<StartedSidecar> StartSidecar(const Context& ctx, std::string_view platform,
                                                  const std::string& device_serial,
                                                  const std::shared_ptr<OutputWriter>& out);

// StartSidecar with the given JAR bytes in place of the embedded ones.
[[nodiscard]] Result<StartedSidecar> StartSidecarWithJAR(const Context& ctx,
                                                         std::string_view platform,
                                                         const std::string& device_serial,
                                                         const std::shared_ptr<OutputWriter>& out,
                                                         std::string_view jar);

// TMPDIR (or "/tmp" when unset or empty) followed directly by
// "/marrowtide-sidecar"; a TMPDIR ending in "/" gives a double slash.
std::string SidecarUnpackDir();

// A TCP port that was free on 127.0.0.1 a moment ago.
[[nodiscard]] Result<int> PickFreePort();

}  // namespace marrowtide::driver::sidecar
