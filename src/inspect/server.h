// The HTTP side of `inspect`: a JSON API over the run index, an event
// stream of "runs.changed" events fed by the Watcher, and the embedded web
// UI (every unknown path answered with index.html so the UI's own routes
// load directly), or a development server's answers in its place.
//
//   auto server = Server::New({.runs_directory = "runs"});
//   auto port = (*server)->Listen(0);              // 127.0.0.1, any free port
//   std::thread w([&] { (void)(*server)->watcher().Run(ctx); });
//   Status served = (*server)->Serve();            // until Stop()
//
// Only loopback is served: the listener binds 127.0.0.1, and a request whose
// Host header is not 127.0.0.1, localhost or [::1] with the bound port gets
// 403, so that a web page cannot reach the API through DNS rebinding.
//
// Every connection is served on a thread of its own, so long-lived event
// streams never hold up API requests. Thread-safe: Stop may be called from
// any thread; the rest is called by the owner.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/embedded.h"
#include "base/error.h"
#include "inspect/runs_cache.h"
#include "inspect/watcher.h"

namespace marrowtide::inspect {

struct ServerOptions {
  std::filesystem::path runs_directory;
  // Base URL of a development server for the UI ("http://127.0.0.1:5173");
  // empty serves the embedded UI.
  std::string dev_target;
  // The UI files; nullptr serves Assets(). Must outlive the Server.
  const EmbeddedTree* assets = nullptr;
  // Heartbeat of idle event streams.
  Duration ping_interval = std::chrono::seconds(15);
  // Connections served at once (each open event stream holds one). Beyond
  // it a few more are answered 503 and closed; beyond those, accepting
  // waits until a connection ends.
  size_t max_connections = 1024;
  // Runs that are shown despite troubles (unreadable trace lines or
  // meta.json), once per run and trouble.
  Logger logger;
};

class Server {
 public:
  // "dev proxy: <cause>" for a development target that does not parse.
  static Result<std::unique_ptr<Server>> New(ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1:port (0 picks a free port) and returns the bound port.
  // Errors read like "listen tcp 127.0.0.1:1: bind: permission denied".
  Result<int> Listen(int port);
  // Serves on the bound listener until Stop; success when stopped on purpose.
  Status Serve();
  // Stops serving and ends open event streams. Idempotent.
  void Stop();

  Watcher& watcher();
  Cache& cache();

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace marrowtide::inspect
