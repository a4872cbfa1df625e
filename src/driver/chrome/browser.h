// Finding the browser executable and the command line it is started with.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace marrowtide::driver::chrome {

// Executable names tried on the search path, in order.
inline constexpr const char* kBrowserNames[] = {"chromium", "chromium-browser", "google-chrome"};

// The first of kBrowserNames found on path_value (a PATH-style list). The
// error names the executables and the directories searched, and how to
// install one.
Result<std::string> FindBrowser(const std::string& path_value);

// The switches the browser receives, without the pipe and profile switches
// that the client adds. no_sandbox adds --no-sandbox (wanted only when the
// program runs as root, where Chromium refuses to start sandboxed).
std::vector<std::string> BrowserSwitches(bool no_sandbox);

}  // namespace marrowtide::driver::chrome
