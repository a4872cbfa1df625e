#include "driver/chrome/scripts.h"

#include <gtest/gtest.h>

namespace marrowtide::driver::chrome {
namespace {

// Every script is put together from the compiled-in files as one call of
// the file's function; a file the build left out would abort here.
TEST(Scripts, EachIsACallOfItsCompiledInFunction) {
  EXPECT_TRUE(HierarchyScript(7).starts_with(
      "(globalThis.__marrowtideHierarchy || ((generation, sliced) => (// The hierarchy JSON tree"));
  EXPECT_NE(HierarchyScript(7).find(", (// The attributes of one element"), std::string::npos);
  EXPECT_TRUE(HierarchyScript(7).ends_with("\n)(), generation, sliced)))(7)"));
  EXPECT_TRUE(HierarchyScript(7, false).ends_with(")))(7, false)"));
  EXPECT_EQ(KeptHierarchyScript(7, 3),
            "(typeof globalThis.__marrowtideHierarchy === \"function\" ? "
            "globalThis.__marrowtideHierarchy(7, true, 3) : null)");
  EXPECT_TRUE(HierarchyKeeperScript().starts_with("(// Keeps the hierarchy's walk"));
  EXPECT_NE(HierarchyKeeperScript().find("\n)((// The hierarchy JSON tree"), std::string::npos);
  EXPECT_NE(HierarchyKeeperScript().find("\n)(), (// The elements' texts as"), std::string::npos);
  EXPECT_TRUE(HierarchyKeeperScript().ends_with("\n));\n"));
  EXPECT_TRUE(TapElementScript(7, 12).ends_with("\n)(), 7, 12)"));
  EXPECT_TRUE(MetricsScript().ends_with("\n)()"));
  EXPECT_TRUE(ClearStorageScript().ends_with("\n)()"));
  EXPECT_TRUE(ShownFunction().starts_with("(// Called on an element"));
  EXPECT_TRUE(SwipeScript(1, -2, 3, 4, 500).ends_with("), 1, -2, 3, 4, 500)"));
  EXPECT_NE(SwipeScript(1, -2, 3, 4, 500).find("(globalThis.__marrowtideBuiltins || "),
            std::string::npos);
}

// The selector's parts go in as JSON strings, so no quote or line break of
// theirs can end the string or add code.
TEST(Scripts, SelectorValuesGoInAsJsonStrings) {
  std::string script = SelectorScript("text", "a\"b\\c\n</script>');alert(1);//");
  EXPECT_TRUE(script.ends_with(R"(
)(), "text", "a\"b\\c\n\u003c/script\u003e');alert(1);//"))"))
      << script.substr(script.size() - 80);
}

}  // namespace
}  // namespace marrowtide::driver::chrome
