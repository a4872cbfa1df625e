/*
 * Checks origin normalising and the decisions of a scope with tables of plain strings; no browser
 * or network is involved. One table pairs inputs with their normal form or an error, the other
 * asks an http scope and a file scope about addresses inside and outside them. The last checks
 * cover the default scope and a bad extra origin.
 */
#include "driver/chrome/app_scope.h"

#include <gtest/gtest.h>

namespace marrowtide::driver::chrome {
namespace {

TEST(AppScope, NormalizeOrigin) {
  struct Case {
    std::string in, want;  // want empty: an error
  };
  for (const Case& c : std::vector<Case>{
           {"https://Login.Example.test", "https://login.example.test"},
           {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
           {"http://a.test:80", "http://a.test"},
           {"https://a.test:443", "https://a.test"},
           {"https://a.test:8443", "https://a.test:8443"},
           {"https://user@a.test", "https://a.test"},
           {"https://a.test/path", ""},
           {"ftp://a.test", ""},
           {"a.test", ""},
           {"https://", ""},
           {"https://a b", ""},
       }) {
    auto got = NormalizeOrigin(c.in);
    if (c.want.empty()) {
      ASSERT_FALSE(got) << c.in;
      // The error quotes the input as it was given, so the expected text is built from the case
      // itself.
      EXPECT_EQ(got.error().message(), "origin \"" + c.in + "\": want http(s)://HOST[:PORT]");
    } else {
      ASSERT_TRUE(got) << c.in << ": " << got.error().message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(AppScope, WhatARunMayVisit) {
  auto http = AppScope::For("http://127.0.0.1:3000/app/index.html", {"https://login.test"});
  ASSERT_TRUE(http);
  // The escaped space is decoded and the query dropped, so the scope's directory is "/srv/my
  // app/".
  auto file = AppScope::For("file:///srv/my%20app/index.html?x=1", {});
  ASSERT_TRUE(file);
  struct Case {
    // Points into the http or file result above, which must outlive the loop.
    const AppScope* scope;
    std::string url;
    bool allowed;
  };
  // Another port or scheme makes another origin, while upper case in the scheme does not. For the
  // file app, "my%20app/../secret.html" folds to "/srv/secret.html", outside the directory.
  for (const Case& c : std::vector<Case>{
           {&*http, "http://127.0.0.1:3000/other?q=1", true},
           {&*http, "HTTP://127.0.0.1:3000/", true},
           {&*http, "http://127.0.0.1:3001/", false},
           {&*http, "https://127.0.0.1:3000/", false},
           {&*http, "https://login.test/sso", true},
           {&*http, "https://example.com/about", false},
           {&*http, "file:///etc/passwd", false},
           {&*http, "about:blank", true},
           {&*http, "data:text/html,hi", true},
           {&*http, "chrome-error://chromewebdata/", true},
           {&*file, "file:///srv/my%20app/page2.html", true},
           {&*file, "file:///srv/my app/sub/deeper.html#top", true},
           {&*file, "file://localhost/srv/my%20app/x.html", true},
           {&*file, "file:///srv/my%20app/../secret.html", false},
           {&*file, "file:///srv/my%20appendix/x.html", false},
           {&*file, "file:///etc/hostname", false},
           {&*file, "http://127.0.0.1:9/", false},
       }) {
    EXPECT_EQ(c.scope->Allows(c.url), c.allowed) << c.url;
  }
  EXPECT_TRUE(AppScope().Allows("https://anything.test/"));
  // One malformed extra origin fails the whole scope, even though the app address is good.
  auto bad = AppScope::For("http://a.test/", {"nope"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "origin \"nope\": want http(s)://HOST[:PORT]");
}

}  // namespace
}  // namespace marrowtide::driver::chrome
