// The device steps of a mobile run, carried out by the Android host tooling.
#include "testrun/platform.h"

#include "android/device.h"

namespace marrowtide::testrun {

Status EnsureDevice(const Context& ctx, const std::string& avd,
                    const std::shared_ptr<OutputWriter>& out) {
  return android::EnsureDevice(ctx, avd, [&out](std::string_view line) { (void)out->Write(line); });
}

// The forwarding commands are not bound to the run's context: the removal
// must still run after the run was cancelled.
Status AdbReverse(const Context& /*ctx*/, std::string_view name, uint16_t port) {
  return android::AdbReverse(name, port);
}

Status AdbReverseRemove(const Context& /*ctx*/, std::string_view name) {
  return android::AdbReverseRemove(name);
}

}  // namespace marrowtide::testrun
