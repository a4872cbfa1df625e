// Making sure an Android device is there, and forwarding the device-side
// agent socket to the host. Everything runs the SDK tools adb and emulator
// as child processes (argv only, never a shell), looked up afresh each time
// (see sdk.h).
//
//   auto st = android::EnsureDevice(ctx, "", [&](std::string_view line) { Print(line); });
//   android::AdbReverse("marrowtide-agent", port);   // device -> host
//   ...
//   android::AdbReverseRemove("marrowtide-agent");
//
// EnsureDevice uses the first device adb lists; with none, it boots an AVD
// (the requested one, or the only one there is) and waits up to 180 s for it.
// A booted emulator is left running when the program ends.
// Thread safety: no state is shared between calls; bootAVD leaves one
// detached thread per emulator that only reaps the process.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace marrowtide::android {

// Receives whole progress lines, each ending in a line feed.
using LinePrinter = std::function<void(std::string_view)>;

inline constexpr auto kBootLimit = std::chrono::seconds(180);
inline constexpr auto kBootCheckInterval = std::chrono::seconds(2);

[[nodiscard]] Status EnsureDevice(const Context& ctx, const std::string& avd,
                                  const LinePrinter& print);

// adb reverse localabstract:<socket> tcp:<port>, waited for. Not bound to
// any cancellation; the error is adb's absence, failure or exit status.
[[nodiscard]] Status AdbReverse(std::string_view socket, int port);
// adb reverse --remove localabstract:<socket>.
[[nodiscard]] Status AdbReverseRemove(std::string_view socket);

// The pieces of EnsureDevice, exposed for tests.
std::vector<std::string> ParseAdbDevices(std::string_view text);
std::vector<std::string> ParseAVDList(std::string_view text);
[[nodiscard]] Result<std::string> PickAVD(const std::string& requested,
                                          const std::vector<std::string>& available);
// True when `adb shell getprop sys.boot_completed` printed exactly "1"
// (surrounding white space aside); any failure is "not yet".
bool BootCompleted(const Context& ctx);
// Checks at once, then every `interval`, until the boot completed or the
// earlier of ctx's end and `limit` from now (then the context's error).
[[nodiscard]] Status WaitForBoot(const Context& ctx, Duration limit, Duration interval);

}  // namespace marrowtide::android
