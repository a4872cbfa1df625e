#include "driver/chrome/web_driver.h"
#include "testrun/testrun.h"

namespace marrowtide::testrun {

Result<BuiltDriver> BuildDriver(const Context& ctx, const Settings& settings,
                                const std::shared_ptr<OutputWriter>& out) {
  if (settings.Platform == "web") {
    auto d = driver::chrome::Driver::Start(ctx, {});
    if (!d) return std::unexpected(d.error());
    driver::chrome::Driver* web = d->get();
    BuiltDriver b;
    b.driver = std::move(*d);
    b.cleanup = [web] { (void)web->Terminate(Context()); };
    b.set_agent_port = [web](uint16_t port) { web->SetAgentPort(port); };
    return b;
  }
  return BuildSidecarDriver(ctx, settings, out);
}

}  // namespace marrowtide::testrun
