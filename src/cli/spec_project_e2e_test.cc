// Specs that live outside this repository, as a user writes them: a
// project made by `marrowtide init` in a temporary directory, type-checked
// with its own tsconfig.json and run against a small page in real
// Chromium; the same with the program installed by `make install`, and
// with the packed library installed by npm. Also the spec's setup actions.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/process.h"

extern char** environ;

namespace marrowtide::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Gives an empty path when the variable is unset, because a path cannot be built from a null
// pointer. SetUp then fails, since every string starts with the empty one.
fs::path Source() {
  const char* dir = std::getenv("MT_SOURCE_DIR");
  return dir ? dir : "";
}

// A page with a name field and a button that greets; it publishes the
// greeting as a snapshot.
constexpr std::string_view kPage = R"html(<!doctype html>
<html><body>
<input id="name" aria-label="name">
<button id="go" onclick="greet()">Go</button>
<p id="out"></p>
<script>
let greeting = "";
function greet() { greeting = "hi " + document.getElementById("name").value; out.textContent = greeting; }
globalThis.marrowtide?.snapshot("greeting", () => greeting);
</script>
</body></html>
)html";

// A code of -1 means the program gave no exit status; err then holds the reason.
struct Ran {
  int code = -1;
  std::string out, err;
};

// Runs a program for at most three minutes. A failure to run it is folded into the result, so
// tests look only at Ran and print its err.
Ran Exec(const std::vector<std::string>& argv, const fs::path& dir,
        std::optional<std::vector<std::string>> env = std::nullopt) {
  auto r = RunProcess(Context().WithTimeout(3min), {.argv = argv, .env = env, .dir = dir.string()});
  if (!r) return {.err = r.error().message()};
  return {r->status.code, r->out, r->err};
}

// The program's environment without any esbuild on the search path: the
// program must bring its own.
std::vector<std::string> PlainEnv() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    // The old PATH is dropped, not just followed by a second one, so the list holds a single entry
    // for it. Matching with the "=" keeps other variables whose names merely begin with PATH.
    if (!std::string_view(*e).starts_with("PATH=")) env.emplace_back(*e);
  }
  env.push_back("PATH=/usr/bin:/bin");
  return env;
}

// The TypeScript compiler comes from the library's own node_modules, so the npm packages of
// pkg/spec must be installed before these tests run.
std::string TscPath() { return (Source() / "pkg/spec/node_modules/.bin/tsc").string(); }

// The spec is named relative to the project, so the command has to run with dir as its working
// directory; the page and the output directory are absolute.
std::vector<std::string> TestArgs(const std::string& program, const fs::path& dir) {
  return {program, "test", "--platform", "web", "--spec", "spec.ts", "--bundle-id",
          "file://" + (dir / "page.html").string(), "--duration", "3s", "--seed", "5",
          "--output", (dir / "runs").string()};
}

// Returns the first trace it can read, and directory order is unspecified, so it suits a directory
// that holds one run. Without a readable trace the result is empty; a missing runs directory makes
// the iterator throw.
std::string TraceOf(const fs::path& runs) {
  for (const auto& e : fs::directory_iterator(runs)) {
    if (auto t = ReadFile(e.path() / "trace.jsonl")) return *t;
  }
  return "";
}

// Gives each test a temporary directory of its own, checked to lie outside the source tree, and
// removes it afterwards.
class SpecProject : public ::testing::Test {
 protected:
  void SetUp() override {
    auto tmp = MakeTempDir("mt-spec-project-");
    ASSERT_TRUE(tmp);
    // Links are resolved so that the paths tests build from root_ compare equal to resolved paths,
    // here and in the program's output.
    root_ = fs::canonical(*tmp);
    // Inside the checkout, a search for packages that climbs through parent directories could find
    // the repository's own and hide a broken setup.
    ASSERT_FALSE(root_.string().starts_with(Source().string()));
  }
  void TearDown() override {
    // With an error code, a failed removal does not throw out of TearDown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path root_;
};

TEST_F(SpecProject, InitTypeChecksAndRunsOutsideTheCheckout) {
  // The spaces in the name take init, the type check, the bundling and the page's address through
  // a path that needs care.
  const fs::path proj = root_ / "my app specs";
  Ran init = Exec({MT_PROGRAM, "init", proj.string()}, root_);
  ASSERT_EQ(init.code, 0) << init.out << init.err;
  EXPECT_THAT(init.out, HasSubstr("wrote " + (proj / "tsconfig.json").string()));

  // A second init leaves every file alone and names them.
  ASSERT_TRUE(WriteFile(proj / "spec.ts", *ReadFile(proj / "spec.ts") + "// mine\n"));
  Ran again = Exec({MT_PROGRAM, "init", proj.string()}, root_);
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.err, "error: init: " + proj.string() +
                           " already has package.json, tsconfig.json, spec.ts: nothing was "
                           "written\n");
  EXPECT_THAT(*ReadFile(proj / "spec.ts"), HasSubstr("// mine"));

  // The generated tsconfig.json gives the library's real types: the sample
  // passes and a spec that misuses the API fails.
  Ran tsc = Exec({TscPath(), "-p", "."}, proj);
  EXPECT_EQ(tsc.code, 0) << tsc.out << tsc.err;
  ASSERT_TRUE(WriteFile(proj / "bad.ts",
                        "import { tap } from \"@marrowtide/spec\";\ntap({ at: 3 });\n"));
  Ran bad = Exec({TscPath(), "-p", "."}, proj);
  EXPECT_NE(bad.code, 0);
  EXPECT_THAT(bad.out, HasSubstr("bad.ts(2,"));
  fs::remove(proj / "bad.ts");

  ASSERT_TRUE(WriteFile(proj / "page.html", kPage));
  Ran run = Exec(TestArgs(MT_PROGRAM, proj), proj, PlainEnv());
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("bundled spec: "));
  EXPECT_THAT(run.out, HasSubstr("run complete: "));
  // A third step in the trace shows that the run kept acting on the page and did not merely start
  // and stop.
  EXPECT_THAT(TraceOf(proj / "runs"), HasSubstr("\"step\":3"));
}

TEST_F(SpecProject, SetupActionsRunFirstAsSteps) {
  ASSERT_TRUE(WriteFile(root_ / "page.html", kPage));
  ASSERT_TRUE(WriteFile(root_ / "spec.ts", R"ts(
import { byId, defineSpec, inputText, tap, waitOnce } from "@marrowtide/spec";
defineSpec({
  setup: [inputText({ into: byId("name"), text: "ann" }), tap({ on: byId("go") })],
  actions: waitOnce,
});
)ts"));
  Ran run = Exec(TestArgs(MT_PROGRAM, root_), root_);
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  std::string trace = TraceOf(root_ / "runs");
  std::vector<std::string> lines;
  // Collects only lines that end in a newline; a tail without one is left out. For "a\nb\n" it
  // takes "a" at 0 and "b" at 2, then finds no newline from 4 and stops.
  for (size_t at = 0, end; (end = trace.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(trace.substr(at, end - at));
  }
  ASSERT_GE(lines.size(), 4u) << trace;
  EXPECT_THAT(lines[0], HasSubstr(R"("kind":"InputText","text":"ann","selector":"id:name")"));
  EXPECT_THAT(lines[1], HasSubstr(R"("kind":"Tap","selector":"id:go")"));
  // The greeting is "hi ann" only if the name was typed before the button was tapped, so this
  // proves both the order and that the setup finished before the first action of the spec's own.
  EXPECT_THAT(lines[2], HasSubstr(R"("greeting":"hi ann")"));
  EXPECT_THAT(lines[2], HasSubstr(R"("kind":"Wait")"));
}

TEST_F(SpecProject, SetupActionWithAMissingTargetEndsTheRunNamingIt) {
  ASSERT_TRUE(WriteFile(root_ / "page.html", kPage));
  ASSERT_TRUE(WriteFile(root_ / "spec.ts", R"ts(
import { byId, defineSpec, tap, waitOnce } from "@marrowtide/spec";
defineSpec({ setup: [tap({ on: byId("go") }), tap({ on: byId("login") })], actions: waitOnce });
)ts"));
  Ran run = Exec(TestArgs(MT_PROGRAM, root_), root_);
  EXPECT_EQ(run.code, 1);
  // Both numbers count from 1. The tap on "go" succeeds as step 1, so the missing "login" is step
  // 2 and action 2 of 2.
  EXPECT_THAT(run.err, HasSubstr("step 2 setup: setup action 2 of 2 (Tap): target \"id:login\" "
                                 "is not on the screen"));
}

// Errors name the spec's own file, line and column, whatever the bundle
// around it.
TEST_F(SpecProject, SpecErrorsNameTheirPlaceInTheSpec) {
  ASSERT_TRUE(WriteFile(root_ / "page.html", kPage));
  struct Case {
    const char* spec;
    std::string want;
  } cases[] = {
      {"import { defineSpec } from \"@marrowtide/spec\";\nconst x = (1;\n",
       "error: bundle spec: bundle failed: Expected \")\" but found \";\" (spec.ts:2:12)\n"},
      {"import { defineSpec } from \"@marrowtide/spec\";\n\nconst v: any = null;\nv.go();\n",
       " at spec.ts:4:1\n"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFile(root_ / "spec.ts", c.spec));
    Ran run = Exec(TestArgs(MT_PROGRAM, root_), root_);
    EXPECT_EQ(run.code, 1) << c.spec;
    // Only the end is compared, so the second case can leave out the text that comes before the
    // position.
    EXPECT_TRUE(run.err.ends_with(c.want)) << run.err;
  }
}

TEST_F(SpecProject, InstalledProgramBringsItsLibraryAndEsbuild) {
  const fs::path prefix = root_ / "prefix";
  // Installs from the build directory, which must already be built, into a prefix that goes away
  // with root_.
  Ran install = Exec({"cmake", "--install", MT_BUILD_DIR, "--prefix", prefix.string()}, root_);
  ASSERT_EQ(install.code, 0) << install.out << install.err;
  // From here on the installed program is used in place of MT_PROGRAM, so its library has to come
  // from the prefix, as the checks on init's output and tsconfig.json confirm.
  const std::string program = (prefix / "bin/marrowtide").string();
  EXPECT_TRUE(fs::is_regular_file(prefix / "share/marrowtide/spec/src/index.ts"));
  EXPECT_TRUE(fs::is_regular_file(prefix / "libexec/marrowtide/esbuild"));

  const fs::path proj = root_ / "proj";
  Ran init = Exec({program, "init", proj.string()}, root_);
  ASSERT_EQ(init.code, 0) << init.out << init.err;
  EXPECT_THAT(init.out, HasSubstr("spec library: " + (prefix / "share/marrowtide/spec").string()));
  EXPECT_THAT(*ReadFile(proj / "tsconfig.json"),
              HasSubstr((prefix / "share/marrowtide/spec/src/index.ts").string()));
  Ran tsc = Exec({TscPath(), "-p", "."}, proj);
  EXPECT_EQ(tsc.code, 0) << tsc.out << tsc.err;

  Ran doctor = Exec({program, "doctor", "--platform", "web"}, proj, PlainEnv());
  EXPECT_EQ(doctor.code, 0) << doctor.out << doctor.err;
  // The whole output is compared, so a new check for the web platform needs its line here.
  // PlainEnv limits the search path, so Chromium must be in /usr/bin or /bin.
  EXPECT_EQ(doctor.out,
            "OK    chromium on PATH\nOK    esbuild for bundling specs\n"
            "OK    spec library @marrowtide/spec\n");

  ASSERT_TRUE(WriteFile(proj / "page.html", kPage));
  Ran run = Exec(TestArgs(program, proj), proj, PlainEnv());
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("run complete: "));
}

TEST_F(SpecProject, PackedLibraryInstalledWithNpmTypeChecksAndBundles) {
  Ran pack = Exec({"npm", "pack", "--silent", "--pack-destination", root_.string()},
                 Source() / "pkg/spec");
  ASSERT_EQ(pack.code, 0) << pack.out << pack.err;
  // With --silent, npm prints just the tarball's name; the first line is taken without its
  // newline.
  std::string tarball = pack.out.substr(0, pack.out.find('\n'));
  const fs::path proj = root_ / "proj";
  ASSERT_TRUE(MakeDirs(proj));
  ASSERT_TRUE(WriteFile(proj / "package.json", R"({"name": "proj", "private": true})"));
  // The tarball lies in root_, one level above proj. Being offline, the install fails if the
  // package needs anything that npm has not cached.
  Ran npm = Exec({"npm", "install", "--offline", "--no-audit", "--no-fund", "../" + tarball}, proj);
  ASSERT_EQ(npm.code, 0) << npm.out << npm.err;
  ASSERT_TRUE(fs::is_regular_file(proj / "node_modules/@marrowtide/spec/src/index.ts"));

  // No paths: the package's own types, found the way Node.js finds packages.
  ASSERT_TRUE(WriteFile(proj / "tsconfig.json", R"({"compilerOptions": {"strict": true,
    "noEmit": true, "target": "es2020", "lib": ["es2020"], "types": [], "module": "esnext",
    "moduleResolution": "bundler", "isolatedModules": true}, "include": ["spec.ts"]})"));
  // Imports both the package's root and a path below it, so each must resolve from the installed
  // package for tsc and for the bundler.
  ASSERT_TRUE(WriteFile(proj / "spec.ts", R"ts(
import { defineSpec, always, currentState, taps } from "@marrowtide/spec";
import { noUncaughtExceptions } from "@marrowtide/spec/defaults/properties";
defineSpec({
  properties: { named: always(() => typeof currentState().snapshots.screen === "string"),
                no_uncaught_exception: noUncaughtExceptions() },
  actions: taps,
});
)ts"));
  Ran tsc = Exec({TscPath(), "-p", "."}, proj);
  EXPECT_EQ(tsc.code, 0) << tsc.out << tsc.err;
  ASSERT_TRUE(WriteFile(proj / "page.html", kPage));
  Ran run = Exec(TestArgs(MT_PROGRAM, proj), proj);
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("run complete: "));
}

}  // namespace
}  // namespace marrowtide::cli
