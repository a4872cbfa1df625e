/*
 * These tests extract JAR bytes into a directory below a temporary one and read back the JAR and
 * its checksum file. Most follow one pattern: extract or plant files, change something on disk,
 * extract again, and check whether the files were reused, rewritten or refused. They pass a short
 * stand-alone byte string to ExtractBytes, so they need no embedded JAR; the last test covers
 * Extract in either kind of build.
 */
#include "driver/sidecar/embedded_jar.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"
#include "base/testing/temp_dir.h"

namespace marrowtide::driver::sidecar {
namespace {

// Any non-empty bytes will do, since the tests compare content and never run it.
constexpr std::string_view kJar = "PK\x03\x04 not really a jar";

// The members are public because the damage lambdas below reach them through a plain ExtractTest&,
// which protected access from a derived test class would not allow.
class ExtractTest : public ::testing::Test {
 public:
  void SetUp() override {
    // The parent "a" does not exist yet, so a first extraction must create both levels.
    dir_ = root_ / "a" / "marrowtide-sidecar";
  }
  // A read failure comes back as "<message>", so a missing file shows up as a readable mismatch in
  // EXPECT_EQ.
  std::string Read(const std::filesystem::path& p) {
    auto r = ReadFile(p);
    return r ? *r : "<" + r.error().message() + ">";
  }
  std::filesystem::path Jar() { return dir_ / "marrowtide-sidecar.jar"; }
  std::filesystem::path Sum() { return dir_ / "marrowtide-sidecar.jar.sha256"; }

  // Must stay above root_, which is initialised from it.
  marrowtide::testing::TempDir temp_{"sidecar-test-"};
  const std::filesystem::path root_ = temp_.path();
  std::filesystem::path dir_;
};

TEST(Sha256, LowerCaseHexOfKnownInputs) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(EmbeddedSHA256(), Sha256Hex(EmbeddedJAR()));
}

TEST_F(ExtractTest, WritesJarAndChecksumWithModes) {
  auto path = ExtractBytes(kJar, dir_);
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, Jar().string());
  EXPECT_EQ(Read(Jar()), kJar);
  // An exact match, so a line end after the digest would fail here.
  EXPECT_EQ(Read(Sum()), Sha256Hex(kJar));
  struct stat st {};
  ASSERT_EQ(stat(Jar().c_str(), &st), 0);
  // umask can be read only by setting it, so it is put back at once.
  mode_t mask = umask(0);
  umask(mask);
  // With a umask of 022 the mode stays 0644; with 077 it becomes 0600.
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
  // No temporary files are left beside them.
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 2);
}

TEST_F(ExtractTest, ReusesAMatchingJarWithoutWriting) {
  ASSERT_TRUE(ExtractBytes(kJar, dir_));
  // A JAR whose bytes differ but whose checksum matches is left alone: the
  // rule trusts the checksum file and only checks that the JAR exists.
  ASSERT_TRUE(WriteFile(Jar(), "kept"));
  ASSERT_TRUE(ExtractBytes(kJar, dir_));
  EXPECT_EQ(Read(Jar()), "kept");
}

TEST_F(ExtractTest, RewritesBothFilesWhenReuseRuleFails) {
  struct Case {
    const char* name;
    std::function<void(ExtractTest&)> damage;
  };
  std::vector<Case> cases = {
      {"checksum followed by a line end",
       [](ExtractTest& t) { ASSERT_TRUE(WriteFile(t.Sum(), Sha256Hex(kJar) + "\n")); }},
      {"checksum of another build", [](ExtractTest& t) { ASSERT_TRUE(WriteFile(t.Sum(), "00")); }},
      {"checksum matches, JAR deleted", [](ExtractTest& t) { std::filesystem::remove(t.Jar()); }},
      {"checksum file missing", [](ExtractTest& t) { std::filesystem::remove(t.Sum()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ExtractBytes(kJar, dir_));
    // Marks the JAR, so a wrong reuse would leave "stale" behind. The damage comes afterwards,
    // because one case deletes this file.
    ASSERT_TRUE(WriteFile(Jar(), "stale"));
    c.damage(*this);
    ASSERT_TRUE(ExtractBytes(kJar, dir_));
    EXPECT_EQ(Read(Jar()), kJar);
    EXPECT_EQ(Read(Sum()), Sha256Hex(kJar));
  }
}

TEST_F(ExtractTest, NoJarFailsWithoutTouchingTheDisk) {
  auto r = ExtractBytes("", dir_);
  ASSERT_FALSE(r);
  // Spelled out instead of using kNoJARMessage, so a change to the constant is noticed.
  EXPECT_EQ(r.error().message(),
            "sidecar: binary built without the sidecar JAR; "
            "run `make sidecar && make marrowtide` to embed it");
  // Checks the parent, so not even the first directory level may have been created.
  EXPECT_FALSE(std::filesystem::exists(root_ / "a"));
}

TEST_F(ExtractTest, ReportsDirectoryAndWriteFailures) {
  // A file where the directory should be.
  ASSERT_TRUE(MakeDirs(root_ / "a"));
  ASSERT_TRUE(WriteFile(dir_, "not a dir"));
  auto r = ExtractBytes(kJar, dir_);
  ASSERT_FALSE(r);
  // Only the start is compared, because the rest is the cause of the failure.
  EXPECT_TRUE(r.error().message().starts_with("mkdir " + dir_.string() + ": "))
      << r.error().message();

  // A directory where the JAR should be: the rename cannot replace it.
  std::filesystem::remove(dir_);
  // This also creates dir_ again, now as a real directory.
  ASSERT_TRUE(MakeDirs(Jar()));
  ASSERT_TRUE(WriteFile(Jar() / "x", ""));
  r = ExtractBytes(kJar, dir_);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("write " + Jar().string() + ": "))
      << r.error().message();

  // A directory where the checksum should be.
  std::filesystem::remove_all(Jar());
  // The JAR's path is free again, so the failure moves on to the checksum step.
  ASSERT_TRUE(MakeDirs(Sum() / "x"));
  r = ExtractBytes(kJar, dir_);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("write checksum: ")) << r.error().message();
}

TEST_F(ExtractTest, RefusesADirectoryOthersControl) {
  // Someone else's JAR behind a matching checksum must never be reused.
  auto plant = [this] {
    ASSERT_TRUE(WriteFile(Jar(), "someone else's code"));
    ASSERT_TRUE(WriteFile(Sum(), Sha256Hex(kJar)));
  };
  ASSERT_TRUE(MakeDirs(dir_));
  plant();
  // Set with chmod because the umask does not apply to it.
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  auto r = ExtractBytes(kJar, dir_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            dir_.string() +
                " is writable by other users; remove it or set TMPDIR to a directory of your own");

  // A symbolic link in its place, even to a directory of ours.
  std::filesystem::path target = root_ / "target";
  std::filesystem::rename(dir_, target);
  // The target gets an acceptable mode, which leaves the link as the only reason to refuse.
  ASSERT_EQ(chmod(target.c_str(), 0755), 0);
  std::filesystem::create_directory_symlink(target, dir_);
  r = ExtractBytes(kJar, dir_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            dir_.string() +
                " is a symbolic link; remove it or set TMPDIR to a directory of your own");
  EXPECT_EQ(Read(target / "marrowtide-sidecar.jar"), "someone else's code");

  if (geteuid() == 0) {  // only root can hand a directory to another user
    // Removes the link itself, not the directory it points to, which then moves back into its
    // place.
    std::filesystem::remove(dir_);
    std::filesystem::rename(target, dir_);
    // The mode is still 0755, so ownership alone must cause the refusal.
    ASSERT_EQ(chown(dir_.c_str(), 4242, 4242), 0);
    r = ExtractBytes(kJar, dir_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              dir_.string() +
                  " belongs to another user; remove it or set TMPDIR to a directory of your own");
    EXPECT_EQ(Read(Jar()), "someone else's code");
  }
}

TEST_F(ExtractTest, DoubleSlashDirectoryWorks) {
  // Joined as text because the path operator / would not add a second slash. SidecarUnpackDir
  // gives this form when TMPDIR ends in "/".
  std::filesystem::path dir = root_.string() + "//marrowtide-sidecar";
  auto r = ExtractBytes(kJar, dir);
  ASSERT_TRUE(r) << r.error().message();
  // The returned path has a single slash.
  EXPECT_EQ(*r, (root_ / "marrowtide-sidecar" / "marrowtide-sidecar.jar").string());
  EXPECT_EQ(Read(*r), kJar);
}

TEST(EmbeddedJar, ExtractFollowsWhatTheBuildCarries) {
  auto d = MakeTempDir("sidecar-embedded-");
  ASSERT_TRUE(d);
  auto r = Extract(*d / "x");
  if (EmbeddedJAR().empty()) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), kNoJARMessage);
  } else {
    ASSERT_TRUE(r) << r.error().message();
    // An unreadable file counts as empty, which cannot equal the non-empty JAR in this branch.
    EXPECT_EQ(ReadFile(*r).value_or(""), EmbeddedJAR());
  }
  std::filesystem::remove_all(*d);
}

}  // namespace
}  // namespace marrowtide::driver::sidecar
