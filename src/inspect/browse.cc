#include "inspect/browse.h"

#include <thread>

#include <fmt/format.h>

#include "base/process.h"

namespace marrowtide::inspect {

namespace {

// Characters a URL path segment keeps as they are (RFC 3986 unreserved and
// the sub-delimiters a path may hold).
bool KeepInPath(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'':
    case '(': case ')': case '*': case '+': case ',': case ';': case '=': case ':':
    case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string BuildBrowseURL(std::string_view host, int port, std::string_view run_id) {
  std::string url = fmt::format("http://{}:{}/", host, port);
  if (run_id.empty()) return url;
  url += "runs/";
  for (unsigned char c : run_id) {
    if (KeepInPath(c)) {
      url += static_cast<char>(c);
    } else {
      url += fmt::format("%{:02X}", c);
    }
  }
  return url;
}

Status OpenBrowser(const std::string& url) {
#if defined(__APPLE__)
  const char* opener = "open";
#else
  const char* opener = "xdg-open";
#endif
  auto child = Process::Start({.argv = {opener, url},
                               .stdout_mode = Stdio::kNull,
                               .stderr_mode = Stdio::kNull,
                               .die_with_parent = false});
  if (!child) return std::unexpected(child.error());
  // The opener usually hands the URL on and exits at once; reap it so that
  // it does not linger as a zombie.
  std::thread([c = std::move(*child)]() mutable { (void)c->Wait(Context::Background()); })
      .detach();
  return Ok();
}

}  // namespace marrowtide::inspect
