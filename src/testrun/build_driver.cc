/*
 * Starts the driver for the platform in the settings and pairs it with the cleanup that ends it.
 * For "web" it launches Chrome with the viewport, allowed origins, agent port and token; any other
 * platform goes through a sidecar, whose client gets the token before it is handed over.
 */
#include "base/progress_log.h"
#include "driver/chrome/web_driver.h"
#include "driver/sidecar/start.h"
#include "testrun/testrun.h"

namespace marrowtide::testrun {

Result<BuiltDriver> BuildDriver(const Context& ctx, const Settings& settings,
                                uint16_t agent_port, const std::shared_ptr<OutputWriter>& out,
                                const std::string& agent_token) {
  if (settings.platform == "web") {
    // The web agent's warnings (a page it could not freeze, a failed
    // state collection) belong in the run's progress output.
    auto viewport = driver::chrome::ParseViewport(settings.viewport);
    if (!viewport) return Wrap(viewport.error(), "--viewport");
    driver::chrome::Options opts{.agent_port = agent_port,
                                 .agent_token = agent_token,
                                 .viewport = *viewport,
                                 .allowed_origins = settings.allow_origins};
    if (out) opts.logger = NewProgressLogger(out);
    auto d = driver::chrome::Driver::Start(ctx, std::move(opts));
    if (!d) return std::unexpected(d.error());
    // Taken before the move below empties d; the driver itself stays at the same address. Cleanup
    // must run while the driver is alive, and uses a fresh Context so that an ended ctx cannot cut
    // Terminate short.
    driver::chrome::Driver* web = d->get();
    BuiltDriver b;
    b.driver = std::move(*d);
    b.cleanup = [web] { (void)web->Terminate(Context()); };
    return b;
  }
  auto sidecar = driver::sidecar::StartSidecar(ctx, settings.platform, settings.device, out);
  if (!sidecar) return std::unexpected(sidecar.error());
  sidecar->client->set_agent_token(agent_token);
  return BuiltDriver{.driver = std::move(sidecar->client), .cleanup = std::move(sidecar->cleanup)};
}

}  // namespace marrowtide::testrun
