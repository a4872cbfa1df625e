// Where a web run may go: the app's own origin (for a file:// app, the
// directory of its page and everything below it) and the origins added
// with --allow-origin. The web driver stops or turns back main-frame
// navigations to anything else.
//
//   auto scope = AppScope::For("http://127.0.0.1:3000/app/", {"https://login.test"});
//   scope->Allows("http://127.0.0.1:3000/other");  // true
//   scope->Allows("https://example.com/about");    // false
//
// Only http, https and file addresses are judged; about:, data:, blob: and
// the browser's error pages pass (they are no other site).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace marrowtide::driver::chrome {

// "scheme://host[:port]" of an http or https URL or origin, lower-cased,
// without user info or a default port. Error: origin "<text>": want
// http(s)://HOST[:PORT].
[[nodiscard]] Result<std::string> NormalizeOrigin(std::string_view text);

class AppScope {
 public:
  // Nothing is judged: every address is allowed.
  AppScope() = default;
  // The scope of the app at app_url plus the extra origins (each as
  // NormalizeOrigin takes it).
  [[nodiscard]] static Result<AppScope> For(std::string_view app_url,
                                            const std::vector<std::string>& extra_origins);

  bool Allows(std::string_view url) const;

 private:
  bool judged_ = false;
  std::vector<std::string> origins_;
  std::string file_dir_;  // the file app's directory, decoded, ending in '/'; empty: no file app
};

}  // namespace marrowtide::driver::chrome
