// A single-host reverse proxy to the UI's development server (Vite), used
// by `inspect -dev`: each request goes to the target with its path and query
// appended to the target's own, and the Host header as the client sent it.
// Thread-safe: Forward opens a connection of its own per request.
//
// Hand-written on httplib's client, which has no proxy of its own. WebSocket
// upgrades (Vite's hot reload) are not forwarded: pages load and work, and
// reload by hand.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace marrowtide::inspect {

class DevProxy {
 public:
  // An http:// URL with a host; "parse <url>: <why>" otherwise.
  static Result<std::unique_ptr<DevProxy>> New(const std::string& target);

  // Answers res with the target's answer, or 502 when it cannot be reached.
  void Forward(const httplib::Request& req, httplib::Response& res) const;

  const std::string& host_port() const { return host_port_; }

 private:
  DevProxy() = default;
  std::string host_port_;   // "127.0.0.1:5173"
  std::string base_path_;   // "" or "/base"
  std::string base_query_;  // without '?'
};

// How two path parts join: exactly one slash between them.
std::string JoinProxyPath(std::string_view base, std::string_view path);

}  // namespace marrowtide::inspect
