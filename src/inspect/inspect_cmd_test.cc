// `marrowtide inspect` as users run it: the built program on a real port.
// Skipped when the build has no program (one without src/cli).
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <thread>

#include "base/files.h"
#include "base/process.h"
#include "inspect/testing/fixtures.h"

namespace marrowtide::inspect {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::MakeRun;
using testing::MetaJson;
using testing::TempDir;
using testing::WriteText;

std::string Program() { return MT_PROGRAM_PATH; }

// Reads from fd up to and including a line feed, or until the deadline. One
// byte at a time, so that a second line that arrived with the first is left
// for the next call.
std::string ReadLine(int fd, Duration limit) {
  // One deadline covers the whole line; it does not start again with each byte.
  Context ctx = Context::Background().WithTimeout(limit);
  std::string got;
  while (got.empty() || got.back() != '\n') {
    if (!WaitFd(ctx, fd, POLLIN)) break;
    char c;
    // End of file and a read error end the loop just as the deadline does. The caller then gets a
    // line without its line feed, so an exact comparison fails instead of the test hanging.
    if (::read(fd, &c, 1) != 1) break;
    got += c;
  }
  return got;
}

// Each test gets a temp directory with one run, R, and a fake opener in bin. The program runs
// inside that directory with a PATH chosen by the test, which decides whether the opener can be
// found.
class InspectCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(Program().c_str(), X_OK) != 0) GTEST_SKIP() << "no program at " << Program();
    MakeRun(tmp_.path() / "runs", "R", MetaJson("2024-05-01T10:00:00Z"));
    // A stand-in browser opener that records the URL it was given.
    fs::create_directories(tmp_.path() / "bin");
    // The script finds its own directory through $0 and writes its argument to a file "opened"
    // there, where the tests look for it.
    WriteText(tmp_.path() / "bin" / "xdg-open",
              "#!/bin/sh\necho \"$1\" > \"$(dirname \"$0\")/opened\"\n");
    ::chmod((tmp_.path() / "bin" / "xdg-open").c_str(), 0755);
  }

  // Starts the program in the temp dir and returns it with its first line.
  std::unique_ptr<Process> Start(std::vector<std::string> args, std::string path_value,
                                 std::string& first_line) {
    args.insert(args.begin(), {Program(), "inspect"});
    std::vector<std::string> env = Environ();
    EnvSet(env, "PATH", path_value);
    auto p = Process::Start({.argv = args, .env = env, .dir = tmp_.path().string()});
    // An ASSERT cannot be used in a function that returns a value, so a failed start is recorded
    // here and returned as null for the test to check.
    EXPECT_TRUE(p) << p.error().message();
    if (!p) return nullptr;
    // The first line carries the port, so waiting for it comes before a test can connect.
    first_line = ReadLine((*p)->stdout_fd(), 10s);
    return std::move(*p);
  }

  static int PortOf(const std::string& line) {
    size_t colon = line.find("127.0.0.1:");
    return colon == std::string::npos ? -1 : std::atoi(line.c_str() + colon + 10);
  }

  TempDir tmp_;
};

TEST_F(InspectCommand, ServesRunsDirectoryAndOpensBrowser) {
  std::string line;
  // Port 0 lets the system pick a free port. The fake opener's directory comes first in PATH;
  // /usr/bin and /bin follow because the script calls dirname.
  auto p = Start({"-port", "0"}, (tmp_.path() / "bin").string() + ":/usr/bin:/bin", line);
  ASSERT_TRUE(p);
  int port = PortOf(line);
  EXPECT_EQ(line, fmt::format("marrowtide inspect listening on http://127.0.0.1:{}/ (runs=./runs)\n",
                              port));
  httplib::Client client("127.0.0.1", port);
  auto runs = client.Get("/api/runs");
  ASSERT_TRUE(runs);
  EXPECT_NE(runs->body.find("\"id\":\"R\""), std::string::npos) << runs->body;
  auto opened_path = tmp_.path() / "bin" / "opened";
  // Polls for up to 200 times 10 ms, about two seconds, as the opener runs on its own after the
  // first line is printed.
  for (int i = 0; i < 200 && !fs::exists(opened_path); i++) std::this_thread::sleep_for(10ms);
  // The shell creates the file before echo writes to it, so a short pause lets the content arrive.
  std::this_thread::sleep_for(50ms);
  auto opened = ReadFile(opened_path);
  ASSERT_TRUE(opened) << "the opener was not started";
  EXPECT_EQ(*opened, fmt::format("http://127.0.0.1:{}/\n", port));
}

TEST_F(InspectCommand, RunDirectoryDeepLinksAndNoOpen) {
  std::string line;
  // Given a run directory, the program links straight to that run and takes its parent as the runs
  // directory.
  auto p = Start({"-no-open", "-port", "0", "runs/R"},
                 (tmp_.path() / "bin").string() + ":/usr/bin:/bin", line);
  ASSERT_TRUE(p);
  int port = PortOf(line);
  EXPECT_EQ(line, fmt::format(
                      "marrowtide inspect listening on http://127.0.0.1:{}/runs/R (runs=runs)\n", port));
  httplib::Client client("127.0.0.1", port);
  auto page = client.Get("/runs/R");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  // That something does not happen can be seen only by waiting: an opener started by mistake gets
  // 200 ms to leave its file.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(tmp_.path() / "bin" / "opened"));
}

TEST_F(InspectCommand, MissingOpenerWarnsAndServes) {
  std::string line;
  // The directory "empty" is not created, so no xdg-open is found on this PATH.
  auto p = Start({"-port", "0"}, (tmp_.path() / "empty").string(), line);
  ASSERT_TRUE(p);
  std::string warning = ReadLine(p->stdout_fd(), 5s);
  EXPECT_EQ(warning,
            "warning: could not open browser: exec: \"xdg-open\": executable file not found in "
            "$PATH\n");
  // A missing opener is just a warning; the server must still answer.
  auto res = httplib::Client("127.0.0.1", PortOf(line)).Get("/api/runs");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST_F(InspectCommand, DevForwardsNonApiRequestsTo5173) {
  httplib::Server vite;
  // Answers GET on any path with that path in the body, which shows who answered and what was
  // asked for.
  vite.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("vite " + req.path, "text/plain");
  });
  // The port is fixed because the program is given no target along with -dev.
  if (!vite.bind_to_port("127.0.0.1", 5173)) GTEST_SKIP() << "port 5173 is taken";
  // listen_after_bind blocks until stop is called, so it needs a thread of its own.
  std::thread serve([&] { vite.listen_after_bind(); });
  std::string line;
  auto p = Start({"-dev", "-no-open", "-port", "0"}, "/usr/bin:/bin", line);
  ASSERT_TRUE(p);
  httplib::Client client("127.0.0.1", PortOf(line));
  auto page = client.Get("/src/main.jsx");
  auto api = client.Get("/api/runs/R");
  vite.stop();
  // Joined ahead of the checks on the answers: a failed ASSERT returns at once, and destroying a
  // thread that is still joinable ends the whole test program.
  serve.join();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, "vite /src/main.jsx");
  ASSERT_TRUE(api);
  EXPECT_EQ(api->status, 200);
  // API requests stay with the program even under -dev; a forwarded one would start with "vite".
  EXPECT_TRUE(api->body.starts_with(R"({"id":"R",)")) << api->body;
}

TEST_F(InspectCommand, FailuresBeforeServing) {
  auto ctx = Context::Background().WithTimeout(10s);
  auto two = RunProcess(ctx, {.argv = {Program(), "inspect", "a", "b"}});
  ASSERT_TRUE(two);
  EXPECT_EQ(two->status.code, 1);
  EXPECT_EQ(two->err,
            "error: inspect takes at most one positional argument (run or runs directory)\n");
  EXPECT_EQ(two->out, "");

  std::string line;
  auto first = Start({"-no-open", "-port", "0"}, "/usr/bin:/bin", line);
  ASSERT_TRUE(first);
  int port = PortOf(line);
  // The first instance holds the port, so the second one's bind fails and it exits before serving.
  auto busy = RunProcess(ctx, {.argv = {Program(), "inspect", "-no-open", "-port",
                                        std::to_string(port)}});
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status.code, 1);
  EXPECT_EQ(busy->err, fmt::format("error: listen: listen tcp 127.0.0.1:{}: bind: address already in use\n", port));
}

}  // namespace
}  // namespace marrowtide::inspect
