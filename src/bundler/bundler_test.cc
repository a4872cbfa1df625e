/*
 * Runs the real esbuild over small specs in testdata and checks the program text, digests and
 * error messages that Bundle returns. Most tests build their input with Options, change a field or
 * two and pass it to BundleNow, which supplies a background context. Entry paths are relative and
 * reappear in expected errors, so the tests must start in the directory that holds testdata. The
 * executable lookup, log parser and hash are also called directly, where no child process is
 * needed.
 */
#include "bundler/bundler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace marrowtide::bundler {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace fs = std::filesystem;

// The spec library holds the esbuild these tests run (scripts/bootstrap
// installs it with npm ci).
std::string SpecLibraryDir() {
  // Without MT_SOURCE_DIR the root is taken as two levels above the working directory, which fits
  // a run from src/bundler.
  const char* root = std::getenv("MT_SOURCE_DIR");
  return (fs::path(root ? root : "../..") / "pkg" / "spec").string();
}

BundleOptions Options(std::string entry) {
  BundleOptions o;
  o.entry_file = "testdata/" + entry;
  o.spec_library_dir = SpecLibraryDir();
  return o;
}

Result<BundleResult> BundleNow(const BundleOptions& o) { return Bundle(Context::Background(), o); }

TEST(BundleTest, RequiresEntryFile) {
  auto r = BundleNow(BundleOptions{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "EntryFile is required");
}

TEST(BundleTest, ProducesAnIifeWithItsDigest) {
  auto r = BundleNow(Options("defines.ts"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_THAT(r->program, StartsWith("(() => {"));
  EXPECT_EQ(r->sha256, Sha256Hex(r->program));
  EXPECT_EQ(r->sha256.size(), 64u);
  EXPECT_THAT(r->program, Not(HasSubstr(": string")));  // types stripped
  // Without defines the expression is left for the engine, where `process`
  // does not exist.
  EXPECT_THAT(r->program, HasSubstr("process.env.MARROWTIDE_TEST_PHONE"));

  // A second run must give the same bytes, so that an unchanged spec keeps its digest. Anything in
  // the output that varied from run to run would fail here.
  auto again = BundleNow(Options("defines.ts"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->program, r->program);
  EXPECT_EQ(again->sha256, r->sha256);
}

// esbuild takes an entry argument holding "=" as out=in; a spec in a
// directory named like that must still be the spec that is bundled.
TEST(BundleTest, EntryPathMayHoldAnEqualsSign) {
  // The process id keeps test processes running at the same time out of each other's directory.
  fs::path dir = fs::temp_directory_path() / ("mt-bundle-a=b-" + std::to_string(getpid()));
  fs::create_directories(dir);
  { std::ofstream(dir / "spec.ts") << "(globalThis as any).marker = \"equals dir\";\n"; }
  // Options supplies only the spec library here; its "testdata/" entry is replaced by the absolute
  // path of the temporary spec.
  BundleOptions o = Options("");
  o.entry_file = (dir / "spec.ts").string();
  auto r = BundleNow(o);
  // Removed before the assertions, because a failing ASSERT_TRUE returns from the test at once and
  // would leave the directory behind.
  fs::remove_all(dir);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_THAT(r->program, HasSubstr("\"equals dir\""));
}

TEST(BundleTest, DefinesBecomeStringLiterals) {
  BundleOptions o = Options("defines.ts");
  o.defines["MARROWTIDE_TEST_PHONE"] = "+1 \"555\" \\ 0100";
  auto r = BundleNow(o);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_THAT(r->program, Not(HasSubstr("process.env")));
  // esbuild may pick its own quotes; the escaped content is what matters
  // (the engine tests run such a bundle and compare the string itself).
  EXPECT_THAT(r->program, HasSubstr("555"));
}

TEST(BundleTest, LongestAliasWins) {
  BundleOptions o = Options("aliased.ts");
  // One key is a prefix of the other. If the shorter one won, the defaults import would turn into
  // a path below index.ts, which is a file, and would not resolve.
  fs::path lib = fs::absolute("testdata/lib");
  o.aliases["@marrowtide/spec"] = (lib / "index.ts").string();
  o.aliases["@marrowtide/spec/defaults/properties"] = (lib / "defaults" / "properties.ts").string();
  auto r = BundleNow(o);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_THAT(r->program, HasSubstr("\"main entry\""));
  EXPECT_THAT(r->program, HasSubstr("\"defaults entry\""));
}

TEST(BundleTest, ErrorsAreJoinedInOrder) {
  auto r = BundleNow(Options("two_missing.ts"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "bundle failed: Could not resolve \"./missing-one\"; Could not resolve \"./missing-two\"");

  auto syntax = BundleNow(Options("syntax_error.ts"));
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().message(), "bundle failed: Unexpected \";\"");

  // EsbuildArgs makes the entry path absolute, so only the start of the message is compared, the
  // part that does not depend on where the checkout lies.
  auto missing = BundleNow(Options("no_such_file.ts"));
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), StartsWith("bundle failed: Could not resolve"));
}

// The mode the test command bundles with: the same program and digest as
// without a map, the map beside it, and errors that name their place.
TEST(BundleTest, SeparateMapKeepsTheProgramAndPlacesErrors) {
  auto plain = BundleNow(Options("defines.ts"));
  ASSERT_TRUE(plain) << plain.error().message();
  BundleOptions o = Options("defines.ts");
  o.map_mode = SourceMapMode::kSeparate;
  auto mapped = BundleNow(o);
  ASSERT_TRUE(mapped) << mapped.error().message();
  // Bundle cuts the map comment off before it hashes, so both program and digest must equal those
  // of the plain build.
  EXPECT_EQ(mapped->program, plain->program);
  EXPECT_EQ(mapped->sha256, plain->sha256);
  EXPECT_THAT(mapped->source_map, HasSubstr("\"sources\""));
  EXPECT_THAT(mapped->source_map, HasSubstr("defines.ts"));

  // The places are esbuild's own text, passed on unchanged: lines count from 1 but columns from 0,
  // unlike SourcePosition, where both count from 1.
  struct Case {
    const char* entry;
    std::string want;
  } cases[] = {
      {"syntax_error.ts", "bundle failed: Unexpected \";\" (testdata/syntax_error.ts:1:18)"},
      {"two_missing.ts",
       "bundle failed: Could not resolve \"./missing-one\" (testdata/two_missing.ts:1:7); "
       "Could not resolve \"./missing-two\" (testdata/two_missing.ts:2:7)"},
  };
  for (const Case& c : cases) {
    BundleOptions bad = Options(c.entry);
    bad.map_mode = SourceMapMode::kSeparate;
    auto r = BundleNow(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.want);
  }
}

TEST(BundleTest, MissingEsbuildSaysHowToInstallIt) {
  // FindEsbuild is called rather than LocateEsbuild, which would return the program's own esbuild
  // before looking at either of these paths.
  auto r = FindEsbuild("/nonexistent/spec", "/nonexistent/bin");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "esbuild not found: neither /nonexistent/spec/node_modules/.bin/esbuild nor esbuild on "
            "PATH exists; install it with \"npm ci\" in /nonexistent/spec (or \"npm install -g "
            "esbuild\")");
  auto bare = FindEsbuild("", "");
  ASSERT_FALSE(bare);
  EXPECT_THAT(bare.error().message(), HasSubstr("npm install -g esbuild"));

  // With an empty PATH value, only the copy in the spec library's node_modules can be the one
  // found.
  auto local = FindEsbuild(SpecLibraryDir(), "");
  ASSERT_TRUE(local) << local.error().message();
  EXPECT_THAT(*local, HasSubstr("node_modules/.bin/esbuild"));
}

TEST(BundleTest, ParsesEsbuildLog) {
  // The mark is three bytes and a space, which puts the tag at offset 4, the furthest the parser
  // accepts. The first message has a place line, which must not show up without with_places; the
  // second has none, and the closing "2 errors" is no message.
  std::string log =
      "\xE2\x9C\x98 [ERROR] Could not resolve \"a\"\n\n    x.ts:1:7:\n      1 \xE2\x94\x82 import "
      "\"a\";\n\n\xE2\x9C\x98 [ERROR] Expected \";\" but found \"}\"\n\n2 errors\n";
  EXPECT_EQ(ParseEsbuildErrors(log),
            (std::vector<std::string>{"Could not resolve \"a\"", "Expected \";\" but found \"}\""}));
  EXPECT_TRUE(ParseEsbuildErrors("").empty());
}

TEST(BundleTest, Sha256Hex) {
  // Published digests of "abc" and of the empty string; the second shows that empty input is
  // hashed like any other.
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace marrowtide::bundler
