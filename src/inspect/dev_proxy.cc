/*
 * Forwards HTTP requests to one fixed upstream. New takes the target URL apart once into host,
 * base path and base query; Forward then just reads those fields, builds a fresh request from the
 * incoming one, sends it on a client of its own and copies the answer back. Headers that concern a
 * single connection are dropped in both directions.
 */
#include "inspect/dev_proxy.h"

#include <httplib.h>

#include <algorithm>

#include "base/text.h"

namespace marrowtide::inspect {

namespace {

// Headers that belong to one connection, not to the message.
bool HopByHop(std::string_view name) {
  // Content-Length is listed because httplib works it out again from the body it sends; a copied
  // value would be wrong once the body has been decompressed.
  static constexpr std::string_view kNames[] = {
      "Connection", "Proxy-Connection", "Keep-Alive", "Proxy-Authenticate",
      "Proxy-Authorization", "Te", "Trailer", "Transfer-Encoding", "Upgrade",
      "Content-Length",
      // httplib's server records the peer as pseudo headers.
      "REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"};
  return std::any_of(std::begin(kNames), std::end(kNames),
                     [&](std::string_view n) { return EqualFold(n, name); });
}

}  // namespace

std::string JoinProxyPath(std::string_view base, std::string_view path) {
  // "/base/" and "/x" give "/base/x", and so do "/base" and "x". Two empty parts give "/".
  bool a = !base.empty() && base.back() == '/';
  bool b = !path.empty() && path.front() == '/';
  if (a && b) return std::string(base) + std::string(path.substr(1));
  if (!a && !b) return std::string(base) + "/" + std::string(path);
  return std::string(base) + std::string(path);
}

Result<std::unique_ptr<DevProxy>> DevProxy::New(const std::string& target) {
  constexpr std::string_view kScheme = "http://";
  if (!target.starts_with(kScheme)) {
    return Errorf("parse {}: want an http:// URL", Quote(target));
  }
  std::string_view rest = std::string_view(target).substr(kScheme.size());
  size_t end = rest.find_first_of("/?#");
  std::string_view host = rest.substr(0, end);
  if (host.empty() || host.find('@') != std::string_view::npos) {
    return Errorf("parse {}: missing host", Quote(target));
  }
  auto proxy = std::unique_ptr<DevProxy>(new DevProxy());
  proxy->host_port_ = std::string(host);
  if (end != std::string_view::npos) {
    std::string_view tail = rest.substr(end);
    // The fragment goes first, so that a '?' inside it is not taken for the start of a query.
    tail = tail.substr(0, tail.find('#'));
    size_t q = tail.find('?');
    proxy->base_path_ = std::string(tail.substr(0, q));
    if (q != std::string_view::npos) proxy->base_query_ = std::string(tail.substr(q + 1));
  }
  return proxy;
}

void DevProxy::Forward(const httplib::Request& req, httplib::Response& res) const {
  // The raw target still has its query and percent-escapes, whereas httplib has already decoded
  // req.path.
  std::string_view target = req.target.empty() ? std::string_view(req.path) : req.target;
  size_t q = target.find('?');
  std::string path = JoinProxyPath(base_path_, target.substr(0, q));
  std::string query = base_query_;
  if (q != std::string_view::npos) {
    std::string_view rq = target.substr(q + 1);
    // A base query "a=1" and a request query "b=2" become "a=1&b=2"; with either one empty no '&'
    // is added.
    if (!query.empty() && !rq.empty()) query += "&";
    query += rq;
  }
  if (!query.empty()) path += "?" + query;

  httplib::Request out;
  out.method = req.method;
  out.path = path;
  out.body = req.body;
  // The proxy's own client asks for the encodings it can undo; the answer is
  // handed on decoded and encoded again (or not) for the browser, as the
  // server does for its own answers. An encoded body passed through would
  // be encoded a second time.
  for (const auto& [name, value] : req.headers) {
    if (!HopByHop(name) && !EqualFold(name, "Accept-Encoding")) out.headers.emplace(name, value);
  }
  std::string forwarded = req.remote_addr;
  if (auto prior = req.get_header_value("X-Forwarded-For"); !prior.empty()) {
    // The headers are a multimap, so without the erase the emplace below would add a second
    // X-Forwarded-For beside the copied one.
    out.headers.erase("X-Forwarded-For");
    forwarded = prior + ", " + forwarded;
  }
  out.headers.emplace("X-Forwarded-For", forwarded);

  httplib::Client client("http://" + host_port_);
  client.set_decompress(true);
  client.set_keep_alive(false);
  auto answer = client.send(out);
  if (!answer) {
    res.status = 502;
    return;
  }
  res.status = answer->status;
  std::string content_type = "application/octet-stream";
  for (const auto& [name, value] : answer->headers) {
    // The body was decompressed by the client, so the upstream's Content-Encoding no longer
    // describes it.
    if (HopByHop(name) || EqualFold(name, "Content-Encoding")) continue;
    // Held back for set_content, which sets this header itself.
    if (EqualFold(name, "Content-Type")) {
      content_type = value;
      continue;
    }
    res.headers.emplace(name, value);
  }
  res.set_content(answer->body, content_type);
}

}  // namespace marrowtide::inspect
