#include "bundler/source_map.h"

#include <gtest/gtest.h>

namespace marrowtide::bundler {
namespace {

// esbuild's map of
//   const a: number = 1;          (spec.ts line 1)
//   function f() {                 line 2
//     throw new Error("boom");     line 3
//   }
//   f();
// bundled to
//   (() => {                       bundle line 1
//     // spec.ts                   line 2
//     function f() {               line 3
//       throw new Error("boom");   line 4
//     }
//     f();                         line 6
//   })();
constexpr std::string_view kMap = R"({"version": 3, "sources": ["spec.ts"],
  "mappings": ";;AACA,WAAS,IAAI;AACX,UAAM,IAAI,MAAM,MAAM;AAAA,EACxB;AACA,IAAE;", "names": []})";

TEST(SourceMap, LooksUpTheNearestSegmentOnTheLine) {
  auto map = SourceMap::Parse(kMap);
  ASSERT_TRUE(map) << map.error().message();
  struct Case {
    int64_t line, column;
    std::optional<SourcePosition> want;
  } cases[] = {
      {4, 5, SourcePosition{"spec.ts", 3, 3}},    // "throw"
      {4, 15, SourcePosition{"spec.ts", 3, 13}},  // "Error"
      {4, 1, SourcePosition{"spec.ts", 3, 3}},    // indentation: the line's first segment
      {6, 3, SourcePosition{"spec.ts", 5, 1}},    // "f()"
      {1, 1, std::nullopt},                       // the wrapper maps nothing
      {99, 1, std::nullopt},
      {0, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(map->Lookup(c.line, c.column), c.want) << c.line << ":" << c.column;
  }
  EXPECT_EQ(SourceLocator(std::string(kMap))(4, 15), "spec.ts:3:13");
  EXPECT_FALSE(SourceLocator(""));
}

TEST(SourceMap, BadMapsAreErrors) {
  EXPECT_FALSE(SourceMap::Parse("not json"));
  auto bad = SourceMap::Parse(R"({"sources": [], "mappings": "AA!A"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "source map: bad mappings at offset 0");
}

TEST(SplitInlineSourceMap, CutsTheCommentAndDecodesIt) {
  std::string program = "(() => {\n})();\n//# sourceMappingURL=data:application/json;base64,eyJ2IjozfQ==\n";
  auto map = SplitInlineSourceMap(program);
  ASSERT_TRUE(map);
  EXPECT_EQ(*map, R"({"v":3})");
  EXPECT_EQ(program, "(() => {\n})();\n");
  std::string none = "x();\n";
  EXPECT_FALSE(SplitInlineSourceMap(none));
  EXPECT_EQ(none, "x();\n");
}

}  // namespace
}  // namespace marrowtide::bundler
