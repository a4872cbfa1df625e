// The device side of a mobile run, as the orchestration sees it: make sure
// a device is there, and forward the device's agent socket to the host.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "testrun/progress.h"

namespace marrowtide::testrun {

// A connected device, or a booted emulator of the given AVD.
[[nodiscard]] Status EnsureDevice(const Context& ctx, const std::string& avd,
                                  const std::shared_ptr<OutputWriter>& out);
// adb reverse localabstract:<name> tcp:<port>.
[[nodiscard]] Status AdbReverse(const Context& ctx, std::string_view name, uint16_t port);
// adb reverse --remove localabstract:<name>.
[[nodiscard]] Status AdbReverseRemove(const Context& ctx, std::string_view name);

}  // namespace marrowtide::testrun
