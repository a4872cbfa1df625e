// Stand-ins for builds without the mobile (sidecar) path: every mobile
// platform fails with a message that says so.
#include "testrun/platform.h"
#include "testrun/testrun.h"

namespace marrowtide::testrun {
namespace {
Error Unavailable() { return Error("android and ios runs are not available in this build"); }
}  // namespace

Status EnsureDevice(const Context&, const std::string&, const std::shared_ptr<OutputWriter>&) {
  return std::unexpected(Unavailable());
}
Status AdbReverse(const Context&, std::string_view, uint16_t) { return std::unexpected(Unavailable()); }
Status AdbReverseRemove(const Context&, std::string_view) { return std::unexpected(Unavailable()); }
Result<BuiltDriver> BuildSidecarDriver(const Context&, const Settings&,
                                       const std::shared_ptr<OutputWriter>&) {
  return std::unexpected(Unavailable());
}

}  // namespace marrowtide::testrun
