/*
 * Serves one folder over HTTP on 127.0.0.1. Start checks the folder, registers a handler, binds a
 * port and then starts the listening thread. For each request the handler asks Resolve for a file,
 * and answers 404 if there is none or it cannot be read. The destructor stops the listener and
 * waits for its thread.
 */
#include "cli/static_server.h"

#include <httplib.h>

#include <algorithm>
#include <thread>

#include "base/files.h"
#include "base/text.h"
#include "inspect/assets.h"

namespace marrowtide::cli {

namespace fs = std::filesystem;

struct StaticServer::Impl {
  fs::path root;  // canonical
  httplib::Server http;
  int port = 0;
  std::thread thread;
};

StaticServer::StaticServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

StaticServer::~StaticServer() {
  // Stopping makes the listening call return, so the join can finish before impl_ is freed. There
  // is no thread to join when Start failed to bind.
  impl_->http.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

uint16_t StaticServer::port() const { return static_cast<uint16_t>(impl_->port); }

fs::path StaticServer::Resolve(std::string_view request_path) const {
  if (request_path.find('\0') != std::string_view::npos) return {};
  std::string rel(request_path);
  while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
  std::error_code ec;
  // canonical follows every link, so what it names is where the bytes
  // really are; that must lie inside the folder.
  fs::path real = fs::canonical(impl_->root / rel, ec);
  if (ec) return {};
  if (fs::is_directory(real, ec)) {
    real = fs::canonical(real / "index.html", ec);
    if (ec) return {};
  }
  // Compares whole path components, so with root /a/site the file /a/site2/x is outside, which a
  // comparison of plain text would miss.
  auto [root_end, _] = std::ranges::mismatch(impl_->root, real);
  if (root_end != impl_->root.end()) return {};
  if (!fs::is_regular_file(real, ec)) return {};
  return real;
}

Result<std::unique_ptr<StaticServer>> StaticServer::Start(const fs::path& dir) {
  std::error_code ec;
  fs::path root = fs::canonical(dir, ec);
  if (ec || !fs::is_directory(root, ec)) {
    return Errorf("serve {}: not a directory", Quote(dir.string()));
  }
  auto impl = std::make_unique<Impl>();
  impl->root = root;
  auto server = std::unique_ptr<StaticServer>(new StaticServer(std::move(impl)));
  // Stays valid after the unique_ptr is returned, because the object itself does not move.
  StaticServer* self = server.get();
  auto serve = [self](const httplib::Request& req, httplib::Response& res) {
    fs::path file = self->Resolve(req.path);
    auto body = file.empty() ? Result<std::string>(MakeError("none")) : ReadFile(file);
    if (!body) {
      res.status = 404;
      res.set_content("not found\n", "text/plain; charset=utf-8");
      return;
    }
    // The app is under development: every load shows the files as they are.
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::move(*body), inspect::ContentTypeFor(file.filename().string()));
  };
  server->impl_->http.Get(".*", serve);
  // Binding happens before the thread starts, so the port is known when Start returns.
  server->impl_->port = server->impl_->http.bind_to_any_port("127.0.0.1");
  if (server->impl_->port <= 0) return MakeError("serve: no free port on 127.0.0.1");
  server->impl_->thread = std::thread([self] { self->impl_->http.listen_after_bind(); });
  return server;
}

}  // namespace marrowtide::cli
