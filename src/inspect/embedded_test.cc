// Embedded files, the UI asset helpers and the browse URL.
#include <gtest/gtest.h>

#include "base/files.h"
#include "inspect/assets.h"
#include "inspect/browse.h"
#include "inspect/testing/fixtures.h"

namespace marrowtide::inspect {
namespace {

TEST(EmbeddedTree, FixtureDistHoldsTheFilesByteForByte) {
  const EmbeddedTree& all = testing::FixtureUiFiles();
  // The exact count makes a surplus embedded file fail the test, which the lookups below would not
  // notice.
  ASSERT_EQ(all.files().size(), 3u);
  for (const char* name : {"dist/index.html", "dist/assets/app-1234.js", "dist/assets/app-1234.css"}) {
    const EmbeddedFile* f = all.Find(name);
    ASSERT_NE(f, nullptr) << name;
    auto disk = ReadFile(std::string("testdata/") + name);
    ASSERT_TRUE(disk) << disk.error().message();
    EXPECT_EQ(f->data, *disk) << name;
  }
  // Find matches whole file names: a directory is not a file, and "dist/index" is merely the start
  // of "dist/index.html".
  EXPECT_EQ(all.Find("dist"), nullptr);
  EXPECT_EQ(all.Find("dist/index"), nullptr);
  EXPECT_TRUE(all.IsDirectory("dist"));
  EXPECT_TRUE(all.IsDirectory("dist/assets"));
  // A directory must match up to a slash, so a partial name such as "dist/ass" does not count.
  EXPECT_FALSE(all.IsDirectory("dist/ass"));

  auto dist = all.Sub("dist");
  ASSERT_TRUE(dist);
  // Names in the subtree are relative to it, without the "dist/" prefix.
  EXPECT_NE(dist->Find("index.html"), nullptr);
  EXPECT_NE(dist->Find("assets/app-1234.js"), nullptr);
  auto missing = all.Sub("nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open nothing: file does not exist");
  EXPECT_TRUE(Is(missing.error(), ErrorCode::kNotExist));
}

// The program's own UI: the built dist when there is one, else the page
// that says how to build it. Either way an index.html titled for inspect.
TEST(Assets, ProgramCarriesAnIndexPage) {
  const EmbeddedFile* index = Assets().Find("index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_NE(index->data.find("<title>marrowtide inspect</title>"), std::string_view::npos);
  bool built = false;
  // A file under assets/ is taken as the sign of a built UI. Without one, the page has to name the
  // command that builds it.
  for (const EmbeddedFile& f : Assets().files()) built |= f.name.starts_with("assets/");
  if (!built) {
    EXPECT_NE(index->data.find("make ui"), std::string_view::npos);
  }
}

TEST(CleanAssetPath, Table) {
  // Empty and "." segments vanish, and ".." removes the segment before it but stops at the root,
  // so "/assets/../../x" ends as "x" and no result climbs out of the tree.
  const std::pair<const char*, const char*> cases[] = {
      {"/", ""},
      {"/index.html", "index.html"},
      {"//assets///a.js", "assets/a.js"},
      {"/assets/./a.js", "assets/a.js"},
      {"/../../etc/passwd", "etc/passwd"},
      {"/assets/../../x", "x"},
      {"/runs/abc/", "runs/abc"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanAssetPath(in), want) << in;
}

// The extension is matched without regard to case, and a dot in a directory name, as in
// "a.d/noext", does not start one.
TEST(ContentTypeFor, Table) {
  EXPECT_EQ(ContentTypeFor("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(ContentTypeFor("assets/index-7JL3.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(ContentTypeFor("assets/style.CSS"), "text/css; charset=utf-8");
  EXPECT_EQ(ContentTypeFor("step-00001.png"), "image/png");
  EXPECT_EQ(ContentTypeFor("a.d/noext"), "application/octet-stream");
}

TEST(BuildBrowseURL, RootAndDeepLink) {
  EXPECT_EQ(BuildBrowseURL("127.0.0.1", 53120, ""), "http://127.0.0.1:53120/");
  EXPECT_EQ(BuildBrowseURL("127.0.0.1", 8080, "20240501-101500"),
            "http://127.0.0.1:8080/runs/20240501-101500");
  // The slash is escaped too, which keeps the id a single path segment, and '%' becomes "%25" so
  // that it is not read as the start of an escape.
  EXPECT_EQ(BuildBrowseURL("127.0.0.1", 1, "my run/%?#"),
            "http://127.0.0.1:1/runs/my%20run%2F%25%3F%23");
}

}  // namespace
}  // namespace marrowtide::inspect
