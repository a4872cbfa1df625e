/*
 * Checks two pure helpers with tables of cases: the search for the spec library's entry, and the
 * rounding of the summary's duration text. The search depends on the process's working directory,
 * so each of its cases runs under a guard that switches directory and switches back before the
 * next case.
 */
#include "testrun/testrun.h"

#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/files.h"

namespace marrowtide::testrun {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the test body in another working directory and puts the old one back.
class ScopedCwd {
 public:
  // The old directory must be read before the body changes it; the initializer list guarantees
  // that order.
  explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

TEST(ResolveSpecAPIPath, NearestAncestorThenCurrentDirectory) {
  auto tmp = MakeTempDir("testrun-resolve-");
  ASSERT_TRUE(tmp);
  // Relative specs resolve against the working directory, which the system reports without
  // symlinks, so the expected paths need a root without them too.
  const fs::path root = fs::canonical(*tmp);
  const fs::path entry = fs::path("pkg") / "spec" / "src" / "index.ts";
  // Two nested libraries tell the nearest from the outer: sub/deep/a.ts must find the one in
  // app/sub, not app's.
  for (const fs::path& lib : {root / "app", root / "app" / "sub"}) {
    ASSERT_TRUE(MakeDirs((lib / entry).parent_path()));
    ASSERT_TRUE(WriteFile(lib / entry, ""));
  }
  ASSERT_TRUE(MakeDirs(root / "app" / "specs"));
  ASSERT_TRUE(MakeDirs(root / "app" / "sub" / "deep"));
  ASSERT_TRUE(MakeDirs(root / "other"));
  const std::string app_lib = (root / "app" / entry).string();

  struct Case {
    fs::path cwd;
    std::string spec;
    std::string want;
  } cases[] = {
      // The spec file need not exist; its directory's ancestors are searched.
      {root / "other", (root / "app/specs/a.ts").string(), app_lib},
      {root / "other", (root / "app/sub/deep/a.ts").string(), (root / "app/sub" / entry).string()},
      // Relative and unclean paths are cleaned before the search.
      {root / "app", "specs/a.ts", app_lib},
      {root / "app", "./specs/a.ts", app_lib},
      {root / "other", (root / "app/specs/../a.ts").string(), app_lib},
      {root / "app" / "specs", "../sub/../a.ts", app_lib},
      // Nothing on the spec's path: the current directory's library.
      {root / "app", (root / "other/a.ts").string(), app_lib},
      {root / "other", (root / "other/a.ts").string(), ""},
  };
  for (const Case& c : cases) {
    // Restored at the end of each pass, so the process has left the tree before remove_all deletes
    // it.
    ScopedCwd cwd(c.cwd);
    EXPECT_EQ(ResolveSpecAPIPath(c.spec), c.want) << c.spec << " from " << c.cwd;
  }
  fs::remove_all(root);
}

TEST(SummaryDuration, RoundsToMillisecondsHalvesAwayFromZero) {
  struct Case {
    Duration d;
    const char* want;
  } cases[] = {
      {300'000'400'000ns, "5m0s"},
      {0ns, "0s"},
      {1'499'999ns, "1ms"},
      {1'500'000ns, "2ms"},
      {2'500'000ns, "3ms"},
      {499'999ns, "0s"},
      {-1'500'000ns, "-2ms"},
      {-1'499'999ns, "-1ms"},
      {12'345'500'000ns, "12.346s"},
      {3'600'000'000'000ns, "1h0m0s"},
  };
  // 2.5ms giving 3ms rules out rounding halves to even, and -1.5ms giving -2ms rules out rounding
  // them upwards.
  for (const Case& c : cases) EXPECT_EQ(SummaryDuration(c.d), c.want) << c.d.count();
}

}  // namespace
}  // namespace marrowtide::testrun
