/*
 * Tests the browser search against directories it controls and the switch list as plain data, so
 * no browser is started. The search tests cover the full error text and the order of names; the
 * switch test covers the sandbox choice and the switches left to the client.
 */
#include "driver/chrome/browser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/files.h"

namespace marrowtide::driver::chrome {
namespace {

TEST(FindBrowser, NamesWhereItLookedAndHowToInstall) {
  auto r = FindBrowser("/nonexistent/bin:/also/missing");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "no Chrome or Chromium browser found: looked for chromium, chromium-browser, "
            "google-chrome in $PATH (/nonexistent/bin:/also/missing); install one with: "
            "apt-get install chromium");
}

// google-chrome is created first, yet chromium-browser must win, because the search follows
// kBrowserNames. The name before it, chromium, is absent and gets skipped.
TEST(FindBrowser, TakesTheFirstNameInOrder) {
  auto dir = MakeTempDir("browser-test-");
  ASSERT_TRUE(dir);
  for (std::string name : {"google-chrome", "chromium-browser"}) {
    auto path = *dir / name;
    std::ofstream(path) << "#!/bin/sh\n";
    // A new file has no execute permission by default, and the search is for something that can be
    // run.
    chmod(path.c_str(), 0755);
  }
  auto r = FindBrowser(dir->string());
  // Removed before the assertions, so a failed one leaves no directory behind; the result holds
  // its own string.
  std::filesystem::remove_all(*dir);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (*dir / "chromium-browser").string());
}

TEST(BrowserSwitches, SandboxOnlyOffWhenAsked) {
  // "with" means with the sandbox, so it is the list built from no_sandbox = false.
  auto with = BrowserSwitches(false);
  auto without = BrowserSwitches(true);
  auto has = [](const std::vector<std::string>& v, std::string_view s) {
    return std::find(v.begin(), v.end(), s) != v.end();
  };
  EXPECT_FALSE(has(with, "--no-sandbox"));
  EXPECT_TRUE(has(without, "--no-sandbox"));
  for (std::string_view s :
       {"--headless", "--disable-gpu", "--no-first-run", "--disable-sync",
        "--disable-background-networking", "--disable-component-update", "--enable-automation"}) {
    EXPECT_TRUE(has(with, s)) << s;
  }
  // The pipe and the profile are the client's business.
  for (const auto& s : with) {
    EXPECT_FALSE(s.starts_with("--remote-debugging")) << s;
    EXPECT_FALSE(s.starts_with("--user-data-dir")) << s;
  }
}

}  // namespace
}  // namespace marrowtide::driver::chrome
