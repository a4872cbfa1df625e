/*
 * Runs a real StaticServer on a temporary folder and fetches from it over HTTP on 127.0.0.1. The
 * first test lays out pages, a file outside the served folder and symlinks, then requests each
 * path in a table and compares status, body and content type. The second starts the server on a
 * missing folder and checks the error text.
 */
#include "cli/static_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>

#include "base/files.h"
#include "cli/options.h"

namespace marrowtide::cli {
namespace {

namespace fs = std::filesystem;

void Write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // server can read it.
  std::ofstream(p) << text;
}

// The folder's files and nothing else, whatever the request path says.
TEST(StaticServer, ServesOnlyFilesInsideTheFolder) {
  auto tmp = MakeTempDir("mt-serve-");
  ASSERT_TRUE(tmp);
  // The served folder sits one level below the temporary one, which leaves room for secret.txt
  // beside it, reachable by a single "..".
  fs::path site = *tmp / "site";
  Write(site / "index.html", "<p>home</p>");
  Write(site / "app" / "index.html", "<p>app</p>");
  Write(site / "mod.mjs", "export const x = 1;");
  Write(site / "data.json", "{\"a\":1}");
  Write(*tmp / "secret.txt", "secret");
  // Two links lead out of the folder, one to a file and one to a directory, and must give no
  // content. The third stays inside and must be served like its target.
  fs::create_symlink(*tmp / "secret.txt", site / "link.txt");
  fs::create_symlink(*tmp, site / "up");
  fs::create_symlink(site / "data.json", site / "inside.json");

  auto server = StaticServer::Start(site);
  ASSERT_TRUE(server) << server.error().message();
  EXPECT_EQ(ServedPageUrl("/app/index.html?x=1", (*server)->port()),
            "http://127.0.0.1:" + std::to_string((*server)->port()) + "/app/index.html?x=1");
  httplib::Client client("127.0.0.1", (*server)->port());
  struct Case {
    std::string path;
    int status;
    std::string body, type;
  };
  // The climbing paths come plain, with escaped dots and with escaped slashes. "/app" without its
  // slash must give the same page as "/app/".
  for (const Case& c : std::vector<Case>{
           {"/", 200, "<p>home</p>", "text/html; charset=utf-8"},
           {"/app/", 200, "<p>app</p>", "text/html; charset=utf-8"},
           {"/app", 200, "<p>app</p>", "text/html; charset=utf-8"},
           {"/mod.mjs", 200, "export const x = 1;", "text/javascript; charset=utf-8"},
           {"/data.json", 200, "{\"a\":1}", "application/json"},
           {"/inside.json", 200, "{\"a\":1}", "application/json"},
           {"/missing.html", 404, "", ""},
           {"/../secret.txt", 404, "", ""},
           {"/%2e%2e/secret.txt", 404, "", ""},
           {"/app/..%2f..%2fsecret.txt", 404, "", ""},
           {"/link.txt", 404, "", ""},
           {"/up/secret.txt", 404, "", ""},
       }) {
    auto res = client.Get(c.path);
    ASSERT_TRUE(res) << c.path;
    if (c.status != 200) {
      // The server's own parser may already refuse a path that climbs.
      EXPECT_TRUE(res->status == 404 || res->status == 400) << c.path << ": " << res->status;
      continue;
    }
    EXPECT_EQ(res->status, 200) << c.path;
    EXPECT_EQ(res->body, c.body) << c.path;
    EXPECT_EQ(res->get_header_value("Content-Type"), c.type) << c.path;
  }
  fs::remove_all(*tmp);
}

TEST(StaticServer, AFolderThatIsNotThereIsNamed) {
  auto server = StaticServer::Start("/nonexistent/site");
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error().message(), "serve \"/nonexistent/site\": not a directory");
}

}  // namespace
}  // namespace marrowtide::cli
