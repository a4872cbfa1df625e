#include "init/project.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <simdjson.h>

#include "base/files.h"

namespace marrowtide::init {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

TEST(ProjectFiles, JsonFilesParseAndPointAtTheLibrary) {
  // A library path with characters JSON must escape, and a directory whose
  // name is no npm package name as it stands.
  const std::string entry = "/opt/mt \"x\"\\lib/src/index.ts";
  auto files = ProjectFiles("/home/ann/My Specs!", entry);
  ASSERT_EQ(files.size(), 3u);
  simdjson::dom::parser parser;
  simdjson::dom::element pkg = parser.parse(files[0].content);
  EXPECT_EQ(std::string_view(pkg["name"].get_string()), "my-specs-");
  simdjson::dom::parser parser2;
  simdjson::dom::element ts = parser2.parse(files[1].content);
  simdjson::dom::element paths = ts["compilerOptions"]["paths"];
  EXPECT_EQ(std::string_view(paths["@marrowtide/spec"].at(0).get_string()), entry);
  EXPECT_EQ(std::string_view(paths["@marrowtide/spec/defaults/properties"].at(0).get_string()),
            "/opt/mt \"x\"\\lib/src/defaults/properties.ts");
  EXPECT_THAT(files[2].content, HasSubstr("defineSpec({"));
  // A name made only of characters npm refuses gets a name of its own.
  simdjson::dom::parser parser3;
  EXPECT_EQ(std::string_view(parser3.parse(ProjectFiles("/tmp/__", entry)[0].content)["name"]
                                 .get_string()),
            "marrowtide-specs");
}

TEST(WriteProject, WritesIntoANewDirectoryThenRefusesToOverwrite) {
  auto tmp = MakeTempDir("init-test-");
  ASSERT_TRUE(tmp);
  const fs::path dir = *tmp / "a" / "specs";
  auto written = WriteProject(dir, "/lib/src/index.ts");
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(written->size(), 3u);
  EXPECT_TRUE(fs::is_regular_file(dir / "tsconfig.json"));

  // Only the files already there are named, and nothing is touched.
  fs::remove(dir / "package.json");
  ASSERT_TRUE(WriteFile(dir / "spec.ts", "mine"));
  auto again = WriteProject(dir, "/lib/src/index.ts");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(),
            dir.string() + " already has tsconfig.json, spec.ts: nothing was written");
  EXPECT_FALSE(fs::exists(dir / "package.json"));
  EXPECT_EQ(*ReadFile(dir / "spec.ts"), "mine");
  fs::remove_all(*tmp);
}

}  // namespace
}  // namespace marrowtide::init
