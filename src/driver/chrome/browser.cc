/*
 * Finds the browser executable and builds the fixed part of its command line. FindBrowser returns
 * the first hit and otherwise an error that lists what was tried; BrowserSwitches returns a fresh
 * list on each call, so the caller may change it.
 */
#include "driver/chrome/browser.h"

#include "base/process.h"

namespace marrowtide::driver::chrome {

Result<std::string> FindBrowser(const std::string& path_value) {
  std::string names;
  // The order of kBrowserNames decides, not the order of directories in path_value. Names that
  // miss are collected for the error, as "chromium, chromium-browser, google-chrome".
  for (const char* name : kBrowserNames) {
    if (auto found = LookPathIn(name, path_value)) return *found;
    if (!names.empty()) names += ", ";
    names += name;
  }
#ifdef __APPLE__
  // An absolute path, tried only after the names above have failed, so a browser on the search
  // path wins.
  constexpr const char* kMacApp = "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome";
  if (auto found = LookPathIn(kMacApp, path_value)) return *found;
#endif
  return Errorf(
      "no Chrome or Chromium browser found: looked for {} in $PATH ({}); "
      "install one with: apt-get install chromium",
      names, path_value);
}

std::vector<std::string> BrowserSwitches(bool no_sandbox) {
  // Chromium keeps only the last value of a repeated switch, so a further feature belongs in the
  // comma-separated list already here, not in a second --enable-features or --disable-features.
  std::vector<std::string> s = {
      "--no-first-run",
      "--no-default-browser-check",
      "--headless",
      "--hide-scrollbars",
      "--mute-audio",
      "--disable-background-networking",
      "--enable-features=NetworkService,NetworkServiceInProcess,CDPScreenshotNewSurface",
      "--disable-background-timer-throttling",
      "--disable-backgrounding-occluded-windows",
      "--disable-breakpad",
      "--disable-client-side-phishing-detection",
      "--disable-default-apps",
      "--disable-dev-shm-usage",
      "--disable-extensions",
      "--disable-features=site-per-process,Translate,BlinkGenPropertyTrees",
      "--disable-hang-monitor",
      "--disable-ipc-flooding-protection",
      "--disable-popup-blocking",
      "--disable-prompt-on-repost",
      "--disable-renderer-backgrounding",
      "--disable-sync",
      "--force-color-profile=srgb",
      "--metrics-recording-only",
      "--safebrowsing-disable-auto-update",
      "--enable-automation",
      "--password-store=basic",
      "--use-mock-keychain",
      // The driver's own: no GPU process, and no component downloads that
      // would reach the network during a run.
      "--disable-gpu",
      "--disable-component-update",
  };
  if (no_sandbox) s.push_back("--no-sandbox");
  return s;
}

}  // namespace marrowtide::driver::chrome
