/*
 * Checks the version parser, the check runner and the single probes. The parser and the runner are
 * tested on fixed text and made-up probes. The probes that search the host run under ProbeTest,
 * which points PATH at an empty scratch directory, so a tool is found only after a test has
 * written it there as a small shell script. Within such a test the order of steps matters, because
 * each script stays in place for the assertions that follow.
 */
#include "cli/doctor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "base/files.h"

namespace marrowtide::cli {
namespace {

using namespace std::chrono_literals;

TEST(ParseJavaMajor, VersionTexts) {
  struct Case {
    std::string text;
    std::string want;  // the major, or "error: " + message
  };
  // "1" alone has no minor part and stays 1, unlike "1.8". The "_JAVA_OPTIONS" line does not
  // match, because the pattern is in lower case, so 11 comes from the line after it. The twenty
  // nines match as digits but exceed int64_t, which gives the non-numeric error.
  std::vector<Case> cases = {
      {"openjdk version \"17.0.2\" 2022-01-18\nOpenJDK Runtime Environment", "17"},
      {"java version \"1.8.0_292\"\nJava(TM) SE Runtime Environment", "8"},
      {"openjdk version \"21\" 2023-09-19", "21"},
      {"openjdk version \"1\"", "1"},
      // The leftmost match wins.
      {"Picked up _JAVA_OPTIONS\nopenjdk version \"11.0.1\"\njava version \"17\"", "11"},
      {"no version here\nsecond line",
       "error: could not parse java version from \"no version here\""},
      {"", "error: could not parse java version from \"\""},
      {"java \"99999999999999999999\"", "error: non-numeric major \"99999999999999999999\""},
  };
  for (const auto& c : cases) {
    auto r = ParseJavaMajor(c.text);
    EXPECT_EQ(r ? std::to_string(*r) : "error: " + r.error().message(), c.want) << c.text;
  }
}

TEST(RunDoctorChecks, OneLinePerCheckInOrderAndAFailureCount) {
  // The failures stand on both sides of a success, so the output shows that a failure does not end
  // the list and that the count is 2, not 3.
  std::vector<HostCheck> checks = {
      {"first", [](const Context&) { return Status(MakeError("broken")); }},
      {"second", [](const Context&) { return Ok(); }},
      {"third",
       [](const Context& ctx) -> Status {
         // Each probe gets its own deadline of about 5 seconds.
         auto d = ctx.Deadline();
         // A wrong deadline changes the printed message from "late" to "no deadline", which the
         // comparison of the output then catches. The window of 4 to 5 seconds allows for the time
         // passed since the deadline was set.
         if (!d || *d - Clock::now() > 5s || *d - Clock::now() < 4s)
           return MakeError("no deadline");
         return MakeError("late");
       }},
  };
  std::ostringstream out;
  auto st = RunDoctorChecks(Context(), checks, out);
  EXPECT_EQ(out.str(), "FAIL  first: broken\nOK    second\nFAIL  third: late\n");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "2 check(s) failed");

  std::ostringstream ok_out;
  // Reuses the one passing check: without failures the run itself succeeds.
  EXPECT_TRUE(RunDoctorChecks(Context(), {checks[1]}, ok_out));
}

TEST(CheckSidecarJAR, BuildWithoutJarFails) {
  EXPECT_TRUE(CheckSidecarJAR(true));
  auto st = CheckSidecarJAR(false);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "placeholder JAR embedded; run `make sidecar && make marrowtide` to embed the real fat "
            "JAR");
}

TEST(DefaultDoctorChecks, LabelsInOrder) {
  std::vector<std::string> labels;
  for (const auto& c : DefaultDoctorChecks()) labels.push_back(c.label);
  EXPECT_EQ(labels, (std::vector<std::string>{
                        "adb on PATH", "emulator on PATH or under ANDROID_HOME", "java 17+ on PATH",
                        "sidecar JAR is real (not placeholder)"}));
}

// Probes that read PATH and the SDK variables, against a scratch directory.
class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = MakeTempDir("doctor-test-");
    ASSERT_TRUE(d);
    root_ = d->string();
    ASSERT_TRUE(MakeDirs(root_ + "/bin"));
    for (const char* name : {"PATH", "ANDROID_HOME", "ANDROID_SDK_ROOT"}) {
      const char* v = std::getenv(name);
      // Keeps unset apart from set but empty, so that TearDown can restore either state exactly.
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    // The scratch bin is the whole PATH, so tools installed on the host cannot influence a result.
    setenv("PATH", (root_ + "/bin").c_str(), 1);
    unsetenv("ANDROID_HOME");
    unsetenv("ANDROID_SDK_ROOT");
  }
  void TearDown() override {
    for (const auto& [name, v] : saved_) {
      if (v) {
        setenv(name.c_str(), v->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    std::filesystem::remove_all(root_);
  }
  void Tool(const std::string& rel, const std::string& body) {
    ASSERT_TRUE(MakeDirs(std::filesystem::path(root_ + "/" + rel).parent_path()));
    // Mode 0755 makes the script executable. Writing the same path again replaces the earlier
    // script, which the Java test relies on.
    ASSERT_TRUE(WriteFile(root_ + "/" + rel, "#!/bin/sh\n" + body, 0755));
  }
  std::string Message(const Status& st) { return st ? "ok" : st.error().message(); }

  std::string root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ProbeTest, ExecutableOnPath) {
  // Nothing has been written to bin yet, so this is the failing half of the test.
  EXPECT_EQ(Message(CheckExecutableOnPath("adb")(Context())),
            "not found: exec: \"adb\": executable file not found in $PATH");
  Tool("bin/adb", "");
  EXPECT_EQ(Message(CheckExecutableOnPath("adb")(Context())), "ok");
}

TEST_F(ProbeTest, EmulatorOnPathOrUnderSdkRoot) {
  EXPECT_EQ(Message(CheckEmulator(Context())), "not on PATH and ANDROID_HOME is unset");
  setenv("ANDROID_HOME", "", 1);
  // With ANDROID_HOME empty, the probe must fall back to this variable; the path in the message
  // proves which one was used.
  setenv("ANDROID_SDK_ROOT", (root_ + "/sdk").c_str(), 1);
  EXPECT_EQ(Message(CheckEmulator(Context())), "not found at " + root_ + "/sdk/emulator/emulator");
  // The SDK root is joined as a path, not glued on as text.
  setenv("ANDROID_SDK_ROOT", (root_ + "/sdk/").c_str(), 1);
  EXPECT_EQ(Message(CheckEmulator(Context())), "not found at " + root_ + "/sdk/emulator/emulator");
  // Existence is enough; the file need not be executable.
  ASSERT_TRUE(MakeDirs(root_ + "/sdk/emulator"));
  ASSERT_TRUE(WriteFile(root_ + "/sdk/emulator/emulator", ""));
  EXPECT_EQ(Message(CheckEmulator(Context())), "ok");
  unsetenv("ANDROID_SDK_ROOT");
  // With no SDK root left to search, only PATH can supply the emulator now.
  Tool("bin/emulator", "");
  EXPECT_EQ(Message(CheckEmulator(Context())), "ok");
}

TEST(WebDoctorChecks, LabelsInOrder) {
  std::vector<std::string> labels;
  for (const auto& c : WebDoctorChecks()) labels.push_back(c.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"chromium on PATH", "esbuild for bundling specs",
                                              "spec library @marrowtide/spec"}));
}

// A browser must be on PATH and start; the failure says how to install one.
TEST_F(ProbeTest, Browser) {
  EXPECT_EQ(Message(CheckBrowser(Context())),
            "no Chrome or Chromium browser found: looked for chromium, chromium-browser, "
            "google-chrome in $PATH (" + root_ + "/bin); install one with: apt-get install chromium");
  // This is the second name looked for, and it is chosen because chromium is missing. It starts
  // but exits with 3, so the advice changes from install to reinstall.
  Tool("bin/chromium-browser", "exit 3\n");
  EXPECT_EQ(Message(CheckBrowser(Context())),
            root_ + "/bin/chromium-browser --version: exit status 3; reinstall it with: apt-get "
            "install chromium");
  // chromium comes first in the search, so it is picked although the broken chromium-browser is
  // still there.
  Tool("bin/chromium", "echo Chromium 120\n");
  EXPECT_EQ(Message(CheckBrowser(Context())), "ok");
}

TEST_F(ProbeTest, JavaVersion) {
  EXPECT_EQ(Message(CheckJavaVersion(Context())),
            "java not found: exec: \"java\": executable file not found in $PATH");
  // Writes to stderr as the real java does, so this passes only if the probe reads that stream. 17
  // is also the lowest major accepted.
  Tool("bin/java", "echo 'openjdk version \"17.0.2\" 2022-01-18' >&2\n");
  EXPECT_EQ(Message(CheckJavaVersion(Context())), "ok");
  Tool("bin/java", "echo 'java version \"1.8.0_292\"' >&2\n");
  EXPECT_EQ(Message(CheckJavaVersion(Context())), "java major version 8 is less than 17");
  Tool("bin/java", "exit 2\n");
  EXPECT_EQ(Message(CheckJavaVersion(Context())), "java -version: exit status 2");
  // PATH holds only the scratch bin, hence the full path to sleep. With exec, sleep takes over the
  // shell's process, so no separate child is left when that process is ended.
  Tool("bin/java", "exec /bin/sleep 30\n");
  auto start = Clock::now();
  // The caller's own 300 ms limit must cut the probe short.
  EXPECT_EQ(Message(CheckJavaVersion(Context().WithTimeout(300ms))),
            "java -version: context deadline exceeded");
  // Far below the 30 seconds of the sleep, with room for a slow machine.
  EXPECT_LT(Clock::now() - start, 3s);
}

}  // namespace
}  // namespace marrowtide::cli
