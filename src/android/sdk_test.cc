/*
 * Checks root order, tool lookup, PATH matching and the environment rewrite against small
 * directory trees built under a temporary root. Lookups get a hand-made SdkEnv instead of the
 * process environment, so the variables set on the machine running the tests do not affect them.
 * Tests that need real files use the fixture; the two on pure string logic do not.
 */
#include "android/sdk.h"

#include <gtest/gtest.h>

#include "base/files.h"

namespace marrowtide::android {
namespace {

// Gives each test its own directory and removes it with its contents afterwards. A failed ASSERT
// in SetUp makes gtest skip the test body, so no test builds paths on an empty root_.
class SdkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = MakeTempDir("android-sdk-test-");
    ASSERT_TRUE(d);
    root_ = d->string();
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  // An executable file at root_/rel.
  std::string Tool(const std::string& rel) {
    std::string p = root_ + "/" + rel;
    EXPECT_TRUE(MakeDirs(std::filesystem::path(p).parent_path()));
    EXPECT_TRUE(WriteFile(p, "#!/bin/sh\n", 0755));
    return p;
  }
  std::string root_;
};

// Building the list never touches the disk, so invented roots are enough. "/sdk" is set twice and
// must appear once, in the place of the first.
TEST(SdkCandidates, OrderAndDeduplication) {
  SdkEnv env{.android_home = "/sdk", .android_sdk_root = "/sdk", .home = "/home/u"};
  EXPECT_EQ(AndroidSDKCandidates(env),
            (std::vector<std::string>{"/sdk", "/home/u/Library/Android/sdk", "/home/u/Android/Sdk",
                                      "/opt/homebrew/share/android-commandlinetools",
                                      "/usr/local/share/android-commandlinetools"}));
  // Empty variables and an unknown home contribute nothing.
  SdkEnv bare{.android_sdk_root = "/root-sdk"};
  EXPECT_EQ(AndroidSDKCandidates(bare),
            (std::vector<std::string>{"/root-sdk", "/opt/homebrew/share/android-commandlinetools",
                                      "/usr/local/share/android-commandlinetools"}));
}

// Three things named adb compete: a file on PATH, a directory under the first root and a file
// under the second.
TEST_F(SdkTest, FindPrefersPathThenFirstExistingRootFile) {
  std::string on_path = Tool("bin/adb");
  std::string under_b = Tool("b/platform-tools/adb");
  // A directory of the tool's name under the first root does not count.
  ASSERT_TRUE(MakeDirs(root_ + "/a/platform-tools/adb"));
  SdkEnv env{
      .path = root_ + "/bin", .android_home = root_ + "/a", .android_sdk_root = root_ + "/b"};
  EXPECT_EQ(FindAndroidTool("adb", "platform-tools", env).value_or(""), on_path);
  // With no adb on PATH the roots decide: a/platform-tools/adb exists but is a directory, so the
  // search goes on to b.
  env.path = "/nonexistent";
  EXPECT_EQ(FindAndroidTool("adb", "platform-tools", env).value_or(""), under_b);
}

// Both variables name the same root and home is unset, so exactly three paths are tried: one under
// a and two under the fixed Homebrew places.
TEST_F(SdkTest, NotFoundListsEveryPathTried) {
  SdkEnv env{
      .path = "/nonexistent", .android_home = root_ + "/a", .android_sdk_root = root_ + "/a"};
  auto r = FindAndroidTool("adb", "platform-tools", env);
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error().message(),
      "could not locate \"adb\": not on PATH and not under any known Android SDK root (set "
      "$ANDROID_HOME to point at your SDK; tried [" +
          root_ +
          "/a/platform-tools/adb /opt/homebrew/share/android-commandlinetools/platform-tools/adb "
          "/usr/local/share/android-commandlinetools/platform-tools/adb])");
}

TEST_F(SdkTest, ToolPathsAreCleanedLikeJoinedPaths) {
  std::string under_root = Tool("sdk/platform-tools/adb");
  // A root given with a trailing slash, and the home directory likewise.
  SdkEnv env{.path = "/nonexistent", .android_home = root_ + "/sdk/", .home = root_ + "/h/"};
  EXPECT_EQ(FindAndroidTool("adb", "platform-tools", env).value_or(""), under_root);
  // Index 0 is ANDROID_HOME as given; the unset ANDROID_SDK_ROOT adds nothing, so the first home
  // candidate lands at index 1.
  EXPECT_EQ(AndroidSDKCandidates(env)[1], root_ + "/h/Library/Android/sdk");
  auto missing = FindAndroidTool("emulator", "emulator", env);
  ASSERT_FALSE(missing);
  // The space after each path pins where it ends, and searching for both in one string also pins
  // their order.
  EXPECT_NE(missing.error().message().find("tried [" + root_ + "/sdk/emulator/emulator " + root_ +
                                           "/h/Library/Android/sdk/emulator/emulator "),
            std::string::npos)
      << missing.error().message();

  // On PATH through an entry with a trailing slash: the tool's directory is
  // that entry without the slash, which PATH does not hold as such.
  std::string dir = root_ + "/sdk/platform-tools";
  SdkEnv slashed{.path = dir + "/:/usr/bin"};
  EXPECT_EQ(FindAndroidTool("adb", "platform-tools", slashed).value_or(""), under_root);
  // PATH parts are compared as text, so the entry ending in a slash does not match dir, and dir is
  // put in front of it.
  EXPECT_EQ(EnvWithAndroidPlatformTools({"PATH=" + slashed.path}, slashed),
            std::vector<std::string>{"PATH=" + dir + ":" + dir + "/:/usr/bin"});
}

TEST_F(SdkTest, RelativePathEntriesDoNotCount) {
  // adb in the current directory, reachable through an empty PATH entry or
  // ".": not on PATH, so the SDK root's adb is used.
  Tool("cwd/adb");
  std::string under_root = Tool("sdk/platform-tools/adb");
  auto old = std::filesystem::current_path();
  // The current directory belongs to the whole process, so it must be put back before later tests
  // run and before TearDown deletes this one. The checks in the loop are EXPECT, not ASSERT, so
  // that a failure still reaches the restoring line.
  std::filesystem::current_path(root_ + "/cwd");
  // The trailing colon in the first value makes an empty last entry; the second is a relative
  // entry.
  for (std::string path : {std::string("/nonexistent:"), std::string("."), std::string("")}) {
    SdkEnv env{.path = path, .android_home = root_ + "/sdk"};
    EXPECT_EQ(FindAndroidTool("adb", "platform-tools", env).value_or(""), under_root) << path;
  }
  std::filesystem::current_path(old);
}

// A part must match from end to end: neither a trailing slash nor a longer name that begins with
// dir counts.
TEST(PathContains, ExactPartsOnly) {
  EXPECT_TRUE(PathContains("/usr/bin:/sdk/platform-tools", "/sdk/platform-tools"));
  EXPECT_TRUE(PathContains("/sdk/platform-tools", "/sdk/platform-tools"));
  EXPECT_FALSE(PathContains("/sdk/platform-tools/:/usr/bin", "/sdk/platform-tools"));
  EXPECT_FALSE(PathContains("/sdk/platform-tools-old", "/sdk/platform-tools"));
  EXPECT_FALSE(PathContains("", "/sdk"));
  EXPECT_TRUE(PathContains("/a::/b", ""));
}

// Lookup uses sdk, where adb is reachable only through ANDROID_HOME, while each case supplies the
// child environment to rewrite. The two PATH values are independent.
TEST_F(SdkTest, EnvWithPlatformToolsRewritesPath) {
  Tool("sdk/platform-tools/adb");
  std::string dir = root_ + "/sdk/platform-tools";
  SdkEnv sdk{.path = "/usr/bin", .android_home = root_ + "/sdk"};
  struct Case {
    std::vector<std::string> in, want;
  };
  // The first case also shows that entries keep their positions and that variables other than PATH
  // pass through untouched; the third, that dir counts wherever it stands in PATH.
  std::vector<Case> cases = {
      {{"HOME=/h", "PATH=/usr/bin", "X=1"}, {"HOME=/h", "PATH=" + dir + ":/usr/bin", "X=1"}},
      {{"HOME=/h"}, {"HOME=/h", "PATH=" + dir}},
      {{"PATH=/bin:" + dir}, {"PATH=/bin:" + dir}},
      // A trailing slash is another directory, so adb's goes in front once more.
      {{"PATH=" + dir + "/"}, {"PATH=" + dir + ":" + dir + "/"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EnvWithAndroidPlatformTools(c.in, sdk), c.want);
  }
}

// Two different routes to an unchanged result: adb's directory is already an entry of the child's
// PATH, or the lookup fails and the input is returned as it came.
TEST_F(SdkTest, EnvUnchangedWhenAdbIsOnPathOrMissing) {
  std::string adb = Tool("bin/adb");
  SdkEnv sdk{.path = root_ + "/bin", .android_home = "/nonexistent"};
  std::vector<std::string> env = {"PATH=" + root_ + "/bin:/usr/bin"};
  EXPECT_EQ(EnvWithAndroidPlatformTools(env, sdk), env);
  SdkEnv none{.path = "/nonexistent"};
  std::vector<std::string> other = {"PATH=/usr/bin", "A=b"};
  EXPECT_EQ(EnvWithAndroidPlatformTools(other, none), other);
}

}  // namespace
}  // namespace marrowtide::android
