/*
 * Exercises launching the sidecar, from choosing its unpack directory and port to the health check
 * and cleanup. Tests with a fake `java` call StartSidecarWithJAR and read the child's pid, port,
 * arguments and environment back from the text collected in a StringWriter. Two tests run the real
 * JAR and skip themselves when it or a Java runtime is absent. Environment variables belong to the
 * whole process, so changes go through ScopedEnv, whose destructor restores them before the next
 * test.
 */
#include "driver/sidecar/start.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <mutex>
#include <regex>
#include <thread>

#include "base/files.h"
#include "base/process.h"
#include "base/tcp.h"
#include "base/testing/string_writer.h"
#include "driver/sidecar/embedded_jar.h"

namespace marrowtide::driver::sidecar {
namespace {

using namespace std::chrono_literals;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv runs, because the pointer from getenv may not survive
    // the change.
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      // A variable that was absent is removed again, since an empty value is not the same as an
      // unset one.
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SidecarUnpackDir, FollowsTmpdir) {
  {
    // The inner block ends this override before the next one starts. An empty TMPDIR counts as
    // unset and gives /tmp.
    ScopedEnv tmp("TMPDIR", "");
    EXPECT_EQ(SidecarUnpackDir(), "/tmp/marrowtide-sidecar");
  }
  ScopedEnv tmp("TMPDIR", "/var/x/");
  // The directory name is appended after a slash without cleaning, hence the double slash.
  EXPECT_EQ(SidecarUnpackDir(), "/var/x//marrowtide-sidecar");
}

TEST(PickFreePort, GivesAPortThatCanBeListenedOn) {
  auto port = PickFreePort();
  ASSERT_TRUE(port) << port.error().message();
  ASSERT_GT(*port, 0);
  // Listening succeeds only if PickFreePort has let go of the port it probed.
  EXPECT_TRUE(TcpListener::Listen("127.0.0.1", static_cast<uint16_t>(*port)));
}

TEST(StartSidecar, BuildWithoutJarStopsAtExtract) {
  if (!EmbeddedJAR().empty()) GTEST_SKIP() << "this build carries a sidecar JAR";
  auto out = std::make_shared<testing::StringWriter>();
  auto started = StartSidecar(Context(), "android", "", out);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(),
            "extract sidecar: sidecar: binary built without the sidecar JAR; "
            "run `make sidecar && make marrowtide` to embed it");
  // Extraction comes first, so its failure leaves the writer untouched: no JAR line and no pid
  // line.
  EXPECT_EQ(out->text(), "");
}

// A stand-in `java` on PATH (it never serves gRPC) and an adb under an SDK
// root, to see the command line, the environment and the failure paths.
class FakeJavaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = MakeTempDir("sidecar-driver-test-");
    ASSERT_TRUE(d);
    root_ = d->string();
    ASSERT_TRUE(MakeDirs(root_ + "/bin"));
    ASSERT_TRUE(MakeDirs(root_ + "/sdk/platform-tools"));
    ASSERT_TRUE(WriteFile(root_ + "/sdk/platform-tools/adb", "#!/bin/sh\n", 0755));
    // The trailing slash is deliberate: it lets a test check that the JAR path comes out with a
    // single slash.
    tmpdir_.emplace("TMPDIR", root_ + "/");
    home_.emplace("ANDROID_HOME", root_ + "/sdk");
    // The fake bin directory comes first so its `java` wins over an installed one; the system
    // directories stay for commands such as sleep.
    path_.emplace("PATH", root_ + "/bin:/usr/bin:/bin");
  }
  void TearDown() override {
    // The variables are restored before the directory they point into is deleted.
    path_.reset();
    home_.reset();
    tmpdir_.reset();
    std::filesystem::remove_all(root_);
  }
  void Java(const std::string& body) {
    ASSERT_TRUE(WriteFile(root_ + "/bin/java", "#!/bin/sh\n" + body, 0755));
  }

  std::string root_;
  std::optional<ScopedEnv> tmpdir_, home_, path_;
  std::shared_ptr<testing::StringWriter> out_ = std::make_shared<testing::StringWriter>();
};

TEST_F(FakeJavaTest, SidecarThatNeverGetsReadyFailsTheHealthCheck) {
  // The script reports its arguments and serial on stdout and its PATH on stderr, then exits at
  // once. Nothing ever listens, so the start can only end at the 1500ms deadline.
  Java("echo \"args: $*\"\necho \"path: $PATH\" >&2\necho \"serial: $ANDROID_SERIAL\"\nexit 0\n");
  auto started = StartSidecarWithJAR(Context().WithTimeout(1500ms), "ios", "R58M12ABCDE",
                                     out_, "jar-bytes");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "sidecar health check: context deadline exceeded");

  // TMPDIR ends in a slash: the JAR path is the cleaned join.
  std::string jar = root_ + "/marrowtide-sidecar/marrowtide-sidecar.jar";
  std::smatch m;
  // The match results hold iterators into this string, so it needs a name and must outlive them.
  std::string text = out_->text();
  ASSERT_TRUE(std::regex_search(
      text, m, std::regex(R"(sidecar pid=(\d+) listening on 127\.0\.0\.1:(\d+)\n)")))
      << text;
  std::string port = m[2];
  // Position 0 makes this the first thing written; "jar-bytes" is 9 bytes long, hence size=9.
  EXPECT_EQ(text.find("sidecar JAR: " + jar + " (size=9)\n"), 0u) << text;
  // The sidecar's own output, both streams, reaches the writer in lines.
  EXPECT_NE(text.find("args: -jar " + jar + " --port " + port + " --platform ios\n"),
            std::string::npos)
      << text;
  // The SDK's platform-tools directory is put in front of the inherited PATH, so the child finds
  // that adb first.
  EXPECT_NE(text.find("path: " + root_ + "/sdk/platform-tools:" + root_ + "/bin:/usr/bin:/bin\n"),
            std::string::npos)
      << text;
  // The device the run chose.
  EXPECT_NE(text.find("serial: R58M12ABCDE\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("sidecar is healthy"), std::string::npos);
}

TEST_F(FakeJavaTest, FailedHealthCheckKillsTheSidecar) {
  // With exec, sleep takes over the shell's pid, so killing the logged pid ends the sleeping
  // process itself and leaves no child behind.
  Java("echo started\nexec sleep 30\n");
  auto start = Clock::now();
  auto started = StartSidecarWithJAR(Context().WithTimeout(800ms), "android", "", out_, "jar");
  ASSERT_FALSE(started);
  // The deadline is 800ms and the child sleeps for 30s, so staying under 5s shows that the start
  // did not wait for a natural exit.
  EXPECT_LT(Clock::now() - start, 5s);
  std::smatch m;
  std::string text = out_->text();
  ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(sidecar pid=(\d+))"))) << text;
  pid_t pid = std::stoi(m[1]);
  // Signal 0 delivers nothing and only asks whether the pid exists. A killed child that nobody has
  // waited for still counts as existing, so this also requires it to be reaped.
  EXPECT_EQ(kill(pid, 0), -1) << "sidecar " << pid << " still running";
}

TEST_F(FakeJavaTest, MissingJavaFailsTheSpawn) {
  // Java() was not called, so this directory holds no `java`, and dropping the system directories
  // hides an installed one. Here emplace first destroys the old ScopedEnv, which restores the
  // original PATH, so the new one saves that original for TearDown.
  path_.emplace("PATH", root_ + "/bin");
  auto started = StartSidecarWithJAR(Context(), "android", "", out_, "jar");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(),
            "spawn sidecar: exec: \"java\": executable file not found in $PATH");
}

// The real sidecar, when this build carries it and a Java runtime is here;
// an adb stand-in that reports one device makes it ready.
TEST_F(FakeJavaTest, EmbeddedSidecarBecomesHealthyAndCleanupKillsIt) {
  if (EmbeddedJAR().empty()) GTEST_SKIP() << "this build carries no sidecar JAR";
  path_.emplace("PATH", root_ + "/bin:/usr/bin:/bin");
  // The fake bin directory is empty in this test, so only the system directories of PATH can
  // supply a runtime.
  auto java = LookPathIn("java", "/usr/bin:/bin");
  if (!java) GTEST_SKIP() << "no java";
  // The script drops a leading "-s <serial>" pair, answers `devices` with a header and one
  // attached emulator, and exits 0 silently for any other command.
  ASSERT_TRUE(WriteFile(root_ + "/sdk/platform-tools/adb",
                        "#!/bin/sh\n[ \"$1\" = -s ] && shift 2\n[ \"$1\" = devices ] && printf "
                        "'List of devices attached\\n"
                        "emulator-5554\\tdevice\\n\\n'\nexit 0\n",
                        0755));
  auto started = StartSidecar(Context().WithTimeout(60s), "android", "", out_);
  ASSERT_TRUE(started) << started.error().message() << "\n" << out_->text();
  EXPECT_NE(out_->text().find("sidecar is healthy\n"), std::string::npos);
  auto health = started->client->Health(Context().WithTimeout(5s));
  ASSERT_TRUE(health) << health.error().message();
  EXPECT_TRUE(health->ready);
  EXPECT_EQ(health->platform, "android");

  std::smatch m;
  std::string text = out_->text();
  ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(sidecar pid=(\d+))")));
  pid_t pid = std::stoi(m[1]);
  // Cleanup must have ended and reaped the process by the time it returns, since the pid is
  // checked straight away. The client object is still there afterwards, but its calls fail.
  started->cleanup();
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_FALSE(started->client->Health(Context().WithTimeout(1s)));
}

}  // namespace
}  // namespace marrowtide::driver::sidecar

namespace marrowtide::driver::sidecar {
namespace {

// The real sidecar for ios: never ready, and every other call refused with a
// status that says why.
TEST(EmbeddedSidecar, IosIsNotReadyAndRefusesCalls) {
  if (EmbeddedJAR().empty()) GTEST_SKIP() << "this build carries no sidecar JAR";
  auto java = LookPath("java");
  if (!java) GTEST_SKIP() << "no java";
  auto dir = MakeTempDir("sidecar-ios-test-");
  ASSERT_TRUE(dir);
  auto jar = Extract(*dir);
  ASSERT_TRUE(jar) << jar.error().message();
  // The port is chosen before the launch because it goes on the command line and the client dials
  // the same number.
  auto port = PickFreePort();
  ASSERT_TRUE(port);
  auto proc = Process::Start(
      {.argv = {*java, "-jar", *jar, "--port", std::to_string(*port), "--platform", "ios"},
       .stdout_mode = Stdio::kNull,
       .stderr_mode = Stdio::kNull});
  ASSERT_TRUE(proc) << proc.error().message();
  auto client = Client::Dial(fmt::format("127.0.0.1:{}", *port));
  ASSERT_TRUE(client);

  // Answers come once the JVM listens; until then calls fail.
  Result<driver::Health> health = MakeError("no answer");
  // The loop stops at the first answer, even one that says not ready. Sixty tries of up to 1s plus
  // a 250ms pause bound the wait at about 75s.
  for (int i = 0; i < 60 && !health; ++i) {
    health = (*client)->Health(Context().WithTimeout(1s));
    if (!health) std::this_thread::sleep_for(250ms);
  }
  ASSERT_TRUE(health) << health.error().message();
  EXPECT_FALSE(health->ready);
  EXPECT_EQ(health->platform, "ios");
  auto st = (*client)->Tap(Context().WithTimeout(5s), 1, 2);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "rpc error: code = Unimplemented desc = Tap is not supported on platform ios: this "
            "sidecar has no ios driver yet");
  (*proc)->Kill();
  std::filesystem::remove_all(*dir);
}

}  // namespace
}  // namespace marrowtide::driver::sidecar
