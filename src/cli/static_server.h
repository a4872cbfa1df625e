// The static folder of `marrowtide test --serve DIR`: served over http on
// a port of 127.0.0.1 the system picks, for as long as the server lives.
//
//   auto server = StaticServer::Start("site/");
//   if (!server) return std::unexpected(server.error());
//   std::string url = ServedPageUrl("app/index.html", (*server)->port());
//
// Only regular files inside the folder are served (GET and HEAD): a path
// that climbs out of it, or a symbolic link that leads out of it, is not
// found. A directory's address serves its index.html.
//
// Thread safety: requests are answered on the server's own threads; the
// object itself is used from one thread. Destroying it stops the server.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace marrowtide::cli {

class StaticServer {
 public:
  // Errors: serve "DIR": not a directory; no free port.
  [[nodiscard]] static Result<std::unique_ptr<StaticServer>> Start(
      const std::filesystem::path& dir);
  ~StaticServer();
  StaticServer(const StaticServer&) = delete;
  StaticServer& operator=(const StaticServer&) = delete;

  uint16_t port() const;
  // The file a request path names inside the folder, or empty when there
  // is none the server would give (outside the folder, not a regular file).
  std::filesystem::path Resolve(std::string_view request_path) const;

 private:
  struct Impl;
  explicit StaticServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace marrowtide::cli
