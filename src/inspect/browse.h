// The browser side of `inspect`: the URL printed and opened, and opening it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace marrowtide::inspect {

// http://<host>:<port>/ , or http://<host>:<port>/runs/<id> with the id
// percent-escaped as a URL path segment.
std::string BuildBrowseURL(std::string_view host, int port, std::string_view run_id);

// Starts the desktop's opener (open on macOS, xdg-open elsewhere) with the
// URL and does not wait for it; only a failure to start it is an error. The
// child is reaped in the background.
Status OpenBrowser(const std::string& url);

}  // namespace marrowtide::inspect
