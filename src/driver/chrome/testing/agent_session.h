// For tests: a browser on one page with the web agent connected to a
// listener of the test's own.
#pragma once

#include <memory>
#include <string>

#include "agent/server.h"
#include "base/tcp.h"
#include "driver/chrome/web_driver.h"

namespace marrowtide::driver::chrome {

struct AgentSession {
  std::unique_ptr<agent::Server> server;
  std::unique_ptr<Driver> driver;
  std::unique_ptr<agent::Conn> conn;

  // Starts the browser (`opts.agent_port` is set here), opens `url` and
  // accepts the agent's connection, all within ctx.
  static Result<AgentSession> Start(const Context& ctx, const std::string& url,
                                    Options opts = {}) {
    AgentSession s;
    auto listener = TcpListener::Listen("127.0.0.1", 0);
    if (!listener) return Wrap(listener.error(), "listen");
    opts.agent_port = (*listener)->port();
    s.server = std::make_unique<agent::Server>(std::move(*listener));
    auto d = Driver::Start(ctx, std::move(opts));
    if (!d) return Wrap(d.error(), "start browser");
    s.driver = std::move(*d);
    if (auto st = s.driver->Launch(ctx, url, false); !st) return Wrap(st.error(), "launch");
    auto conn = s.server->Accept(ctx);
    if (!conn) return Wrap(conn.error(), "accept the agent");
    s.conn = std::move(*conn);
    return s;
  }

  AgentSession() = default;
  AgentSession(AgentSession&&) = default;
  AgentSession& operator=(AgentSession&&) = default;
  ~AgentSession() {
    if (conn) (void)conn->Close();
    if (driver) (void)driver->Terminate(Context::Background());
  }
};

}  // namespace marrowtide::driver::chrome
