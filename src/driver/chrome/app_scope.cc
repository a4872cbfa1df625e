/*
 * Reduces addresses to a comparable form and decides from it whether a navigation stays with the
 * app. AppScope::For stores normalised origins, plus a directory for a file page, and Allows puts
 * the asked address through the same helpers before comparing. Both sides must keep using those
 * helpers, or equal addresses would stop matching.
 */
#include "driver/chrome/app_scope.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

#include "base/text.h"

namespace marrowtide::driver::chrome {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // std::tolower needs a value in the unsigned char range, so the lambda takes that type rather
  // than a char that may be negative.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The lower-cased scheme before "://"; empty when there is none.
std::string SchemeOf(std::string_view url) {
  size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return "";
  return Lower(url.substr(0, colon));
}

std::string_view WithoutQuery(std::string_view s) {
  // A missing mark gives npos, the largest size_t, so min picks the earlier mark present, or keeps
  // the whole text when there is none.
  return s.substr(0, std::min(s.find('?'), s.find('#')));
}

std::string PercentDecoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape needs two characters after the '%': "%41" has size 3 and passes with i + 2 = 2,
    // while a trailing "%4" is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      if (int v = HexValue(s.substr(i + 1, 2)); v >= 0) {
        out += static_cast<char>(v);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// The decoded, normalised path of a file URL ("file:///a/b", also with
// the host "localhost").
std::string FilePath(std::string_view url) {
  std::string_view rest = WithoutQuery(url.substr(url.find("://") + 3));
  if (Lower(rest.substr(0, 9)) == "localhost") rest.remove_prefix(9);
  // Decoding comes before normalising so that an escaped ".." is folded too: "/srv/app/%2e%2e/x"
  // becomes "/srv/x".
  std::string path = PercentDecoded(rest);
  if (path.empty() || path.front() != '/') return "";
  return std::filesystem::path(path).lexically_normal().string();
}

// The origin of an http or https URL, its path ignored; nullopt for
// anything else. `path` gets what follows the authority.
std::optional<std::string> OriginOf(std::string_view url, std::string_view* path = nullptr) {
  std::string scheme = SchemeOf(url);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(scheme.size() + 3);
  size_t end = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, end);
  if (path != nullptr) *path = rest.substr(end);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string host = Lower(authority);
  if (host.empty() || host.front() == ':') return std::nullopt;
  std::string default_port = scheme == "http" ? ":80" : ":443";
  // A port is dropped only under its own scheme: "a.test:80" becomes "a.test" for http but stays
  // whole for https.
  if (host.ends_with(default_port)) host.resize(host.size() - default_port.size());
  for (char c : host) {
    bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' ||
              c == '[' || c == ']' || c == '_';
    if (!ok) return std::nullopt;
  }
  return scheme + "://" + host;
}

}  // namespace

Result<std::string> NormalizeOrigin(std::string_view text) {
  std::string_view path;
  auto origin = OriginOf(text, &path);
  if (!origin || (!path.empty() && path != "/")) {
    return Errorf("origin {}: want http(s)://HOST[:PORT]", Quote(text));
  }
  return *origin;
}

Result<AppScope> AppScope::For(std::string_view app_url,
                               const std::vector<std::string>& extra_origins) {
  AppScope scope;
  scope.judged_ = true;
  for (const std::string& o : extra_origins) {
    auto origin = NormalizeOrigin(o);
    if (!origin) return std::unexpected(origin.error());
    scope.origins_.push_back(*origin);
  }
  std::string scheme = SchemeOf(app_url);
  if (scheme == "file") {
    std::string path = FilePath(app_url);
    if (path.empty()) return Errorf("app address {}: not a file path", Quote(app_url));
    // Keeps the final slash: "/srv/my app/index.html" gives "/srv/my app/", which is no prefix of
    // "/srv/my appendix/x.html".
    scope.file_dir_ = path.substr(0, path.rfind('/') + 1);
  } else if (scheme == "http" || scheme == "https") {
    auto origin = OriginOf(app_url);
    if (!origin) return Errorf("app address {}: no origin", Quote(app_url));
    scope.origins_.push_back(*origin);
  }
  return scope;
}

bool AppScope::Allows(std::string_view url) const {
  if (!judged_) return true;
  std::string scheme = SchemeOf(url);
  if (scheme == "file") {
    // An empty directory would be a prefix of every path, so a scope without a file app has to
    // refuse here.
    if (file_dir_.empty()) return false;
    return FilePath(url).starts_with(file_dir_);
  }
  if (scheme != "http" && scheme != "https") return true;
  auto origin = OriginOf(url);
  // An http or https address whose host cannot be read is refused, unlike the other schemes, which
  // pass above.
  if (!origin) return false;
  return std::ranges::find(origins_, *origin) != origins_.end();
}

}  // namespace marrowtide::driver::chrome
