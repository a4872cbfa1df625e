#include "driver/chrome/web_driver.h"
#include "testrun/testrun.h"

namespace marrowtide::testrun {

Result<BuiltDriver> BuildDriver(const Context& ctx, const Settings& settings,
                                const std::shared_ptr<OutputWriter>& out) {
  if (settings.platform == "web") {
    // The web agent's warnings (a page it could not freeze, a failed
    // state collection) belong in the run's progress output.
    driver::chrome::Options opts;
    if (out) opts.logger = NewProgressLogger(out);
    auto d = driver::chrome::Driver::Start(ctx, std::move(opts));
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
