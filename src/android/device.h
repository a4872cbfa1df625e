// Making sure an Android device is there, and forwarding the device-side
// agent socket to the host. Everything runs the SDK tools adb and emulator
// as child processes (argv only, never a shell), looked up afresh each time
// (see sdk.h).
//
//   auto serial = android::EnsureDevice(ctx, {.avd = "", .serial = ""}, print);
//   android::AdbReverse(*serial, "marrowtide-agent", port);   // device -> host
//   ...
//   android::AdbReverseRemove(*serial, "marrowtide-agent");
//
// EnsureDevice picks one device once: the one asked for (--device, else
// $ANDROID_SERIAL), or the first one adb lists as ready. Every later adb
// command names it with -s, since adb refuses a command without one while
// several devices are attached. With no ready device it boots an AVD (the
// requested one, or the only one there is) and waits up to 180 s for it,
// except beside a device that is attached but not ready (unauthorized,
// offline, ...): that is reported unless an AVD was asked for. A booted
// emulator is left running when the program ends. A failed adb command's
// error carries adb's own complaint (its standard error).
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

// What a run asks of the device step.
struct DeviceRequest {
  std::string avd;     // the AVD to boot when no device is ready; empty: none asked for
  std::string serial;  // the device to use; empty: $ANDROID_SERIAL, else the first ready one
};

// The serial of the device to use.
[[nodiscard]] Result<std::string> EnsureDevice(const Context& ctx, const DeviceRequest& request,
                                               const LinePrinter& print);

// adb -s SERIAL reverse localabstract:<socket> tcp:<port>, waited for (no
// -s when serial is empty). Not bound to any cancellation; the error is
// adb's absence, failure or exit status with its complaint.
[[nodiscard]] Status AdbReverse(const std::string& serial, std::string_view socket, int port);
// adb -s SERIAL reverse --remove localabstract:<socket>.
[[nodiscard]] Status AdbReverseRemove(const std::string& serial, std::string_view socket);

// One device line of `adb devices`.
struct AdbDevice {
  std::string serial;
  std::string state;   // "device" when ready; "unauthorized", "offline", "no permissions", ...
  std::string detail;  // what adb adds to explain the state (no permissions), else empty
  bool ready() const { return state == "device"; }
  bool operator==(const AdbDevice&) const = default;
};

// The pieces of EnsureDevice, exposed for tests.
// Every device listed, in order; adb's own lines ("* daemon started") are skipped.
std::vector<AdbDevice> ParseAdbDeviceList(std::string_view text);
// The serials of the ready devices, in order.
std::vector<std::string> ParseAdbDevices(std::string_view text);
// "device R58 is unauthorized: accept the debugging prompt on the device".
std::string NotReadyMessage(const AdbDevice& device);
// AVD names; the emulator's own log lines ("INFO    | ...", "WARNING | ...") are skipped.
std::vector<std::string> ParseAVDList(std::string_view text);
[[nodiscard]] Result<std::string> PickAVD(const std::string& requested,
                                          const std::vector<std::string>& available);
// True when `adb -s SERIAL shell getprop sys.boot_completed` printed exactly
// "1" (surrounding white space aside); any failure is "not yet".
bool BootCompleted(const Context& ctx, const std::string& serial);
// Waits for a freshly booted emulator: checks at once, then every
// `interval`, until a device that was not among `before` (the listing taken
// before the boot) is ready and has completed its boot, and returns its
// serial; the context's error once the earlier of ctx's end and `limit`
// from now has come.
[[nodiscard]] Result<std::string> WaitForBoot(const Context& ctx,
                                              const std::vector<AdbDevice>& before,
                                              Duration limit, Duration interval);

}  // namespace marrowtide::android
