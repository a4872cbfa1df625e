// Faults injected into a real web run of the demo app, at a chosen step:
// the browser or its renderer killed, the agent connection broken (cut off
// mid-frame, stalled on a frame that never completes, fed garbage), the
// disk full (a file-size limit on the program), and the program itself
// killed or interrupted. After each, whatever the program says:
//
//  - the run directory reads back through the inspector's reader: meta.json
//    decodes, every trace line is whole and decodes, no picture is empty;
//  - no process of the run is left (the browser and everything below it);
//  - the program's last words name the fault (a killed program has none).
//
// Each case ends within seconds of its fault; the bounds are generous for a
// loaded machine.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/process.h"
#include "inspect/runs.h"
#include "inspect/runs_cache.h"
#include "testrun/testing/processes.h"

namespace marrowtide::testrun {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::CommandLine;
using testing::Descendants;
using testing::Running;

fs::path SourceDir() { return fs::path(std::getenv("MT_SOURCE_DIR")); }

// The step the faults hit: a few steps in, so that the run has pictures
// and lines to lose.
constexpr int kFaultStep = 3;

// A run of the program, its output collected on a thread of its own.
class ProgramRun {
 public:
  explicit ProgramRun(const fs::path& out_dir) : out_dir_(out_dir) {
    fs::path src = SourceDir();
    auto proc = Process::Start(
        {.argv = {MT_PROGRAM, "test", "--platform", "web", "--spec",
                  (src / "examples/todo/spec.ts").string(), "--bundle-id",
                  "file://" + (src / "examples/todo/index.html").string(), "--duration", "5m",
                  "--seed", "7", "--output", out_dir.string()},
         .dir = src.string(),
         .merge_stderr = true});
    EXPECT_TRUE(proc) << proc.error().message();
    if (!proc) return;
    proc_ = std::move(*proc);
    reader_ = std::thread([this, fd = proc_->stdout_fd()] {
      char buf[4096];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out_.append(buf, static_cast<size_t>(n));
    });
  }
  ~ProgramRun() {
    if (reader_.joinable()) {
      if (proc_) (void)::kill(proc_->pid(), SIGKILL);
      reader_.join();
    }
  }

  bool started() const { return proc_ != nullptr; }
  pid_t pid() const { return proc_->pid(); }
  const fs::path& dir() const { return run_dir_; }

  // Waits until the trace holds `steps` lines; false when it never does.
  bool WaitForSteps(int steps) {
    auto until = std::chrono::steady_clock::now() + 2min;
    while (std::chrono::steady_clock::now() < until) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(out_dir_, ec)) run_dir_ = e.path();
      if (!run_dir_.empty()) {
        auto text = ReadFile(run_dir_ / "trace.jsonl");
        if (text && std::count(text->begin(), text->end(), '\n') >= steps) return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // The exit status and everything the program printed.
  std::pair<ExitStatus, std::string> Wait(Duration limit) {
    auto status = proc_->Wait(Context().WithTimeout(limit));
    if (!status) {
      (void)::kill(proc_->pid(), SIGKILL);
      status = proc_->Wait(Context().WithTimeout(10s));
    }
    reader_.join();
    return {status ? *status : ExitStatus{.code = -2}, out_};
  }

 private:
  fs::path out_dir_;
  fs::path run_dir_;
  std::unique_ptr<Process> proc_;
  std::thread reader_;
  std::string out_;
};

// --- the faults ------------------------------------------------------------------

// The browser's own process: the program's child that runs Chromium.
pid_t BrowserPid(pid_t program) {
  for (pid_t p : Descendants(program)) {
    std::string cmd = CommandLine(p);
    if (cmd.find("--remote-debugging-pipe") != std::string::npos &&
        cmd.find("--type=") == std::string::npos) {
      return p;
    }
  }
  return 0;
}

// Every renderer of the run's browser, so that the tab's own is among them
// (Chromium may keep a spare one, and nothing outside says which is which).
bool KillRenderers(pid_t program) {
  int killed = 0;
  for (pid_t p : Descendants(program)) {
    if (CommandLine(p).find("--type=renderer") != std::string::npos) {
      killed += ::kill(p, SIGKILL) == 0;
    }
  }
  return killed > 0;
}

// The socket inodes of a process, by fd.
std::map<ino_t, int> SocketFds(pid_t pid) {
  std::map<ino_t, int> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", ec)) {
    std::string target = fs::read_symlink(e.path(), ec).string();
    if (ec || !target.starts_with("socket:[")) continue;
    out[static_cast<ino_t>(std::stoull(target.substr(8)))] = std::stoi(e.path().filename().string());
  }
  return out;
}

// The program's end of its own web agent's connection (the web agent plays
// the app inside the program): the socket whose peer is the agent listener.
// Returns a duplicate of it in this process, or -1.
int AgentSideSocket(pid_t program) {
  auto fds = SocketFds(program);
  std::ifstream tcp(fmt::format("/proc/{}/net/tcp", program));
  std::string line;
  std::getline(tcp, line);  // header
  struct Entry {
    unsigned local_port, remote_port, state;
    ino_t inode;
  };
  std::vector<Entry> entries;
  while (std::getline(tcp, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state, queues, timer, retr, uid, timeout;
    ino_t inode = 0;
    f >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
    auto port = [](const std::string& addr) {
      return static_cast<unsigned>(std::stoul(addr.substr(addr.find(':') + 1), nullptr, 16));
    };
    if (fds.contains(inode)) {
      entries.push_back({port(local), port(remote), static_cast<unsigned>(std::stoul(state, nullptr, 16)), inode});
    }
  }
  constexpr unsigned kListen = 0x0A;
  for (const Entry& l : entries) {
    if (l.state != kListen) continue;
    for (const Entry& c : entries) {
      if (c.state == kListen || c.remote_port != l.local_port) continue;
      int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, program, 0));
      if (pidfd < 0) return -1;
      int fd = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, fds[c.inode], 0));
      ::close(pidfd);
      return fd;
    }
  }
  return -1;
}

// Bytes the host reads as if its app had sent them.
bool SendAsTheApp(pid_t program, std::string_view bytes, bool then_close) {
  int fd = AgentSideSocket(program);
  if (fd < 0) return false;
  bool ok = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  if (then_close) ::shutdown(fd, SHUT_WR);
  ::close(fd);
  return ok;
}

std::string Header(uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
          static_cast<char>(n)};
}

bool Kill(pid_t pid, int sig) { return pid > 0 && ::kill(pid, sig) == 0; }

// --- what must hold afterwards -----------------------------------------------------

// The run directory as the inspector reads it: its meta, every line whole
// and decodable, and no empty picture.
void ExpectReadable(const fs::path& dir) {
  auto meta = inspect::ReadMeta(dir);
  EXPECT_TRUE(meta) << meta.error().message();
  auto text = ReadFile(dir / "trace.jsonl");
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_TRUE(text->empty() || text->back() == '\n') << "a torn last line";
  auto index = inspect::ScanSteps(dir / "trace.jsonl");
  ASSERT_TRUE(index) << index.error().message();
  EXPECT_EQ(index->unreadable.count, 0) << index->unreadable.first_error;
  EXPECT_GE(index->steps.size(), static_cast<size_t>(kFaultStep - 1));
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir / "screenshots", ec)) {
    std::string name = e.path().filename().string();
    if (!name.ends_with(".png")) continue;  // not served: a picture never finished
    auto png = ReadFile(e.path());
    ASSERT_TRUE(png);
    EXPECT_TRUE(png->starts_with("\x89PNG\r\n\x1a\n") && png->ends_with(std::string_view("IEND\xae\x42\x60\x82", 8)))
        << "empty or cut picture " << name << " (" << png->size() << " bytes)";
  }
}

void ExpectNothingLeft(const std::set<pid_t>& processes) {
  auto deadline = std::chrono::steady_clock::now() + 15s;
  for (pid_t p : processes) {
    while (Running(p) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(Running(p)) << "process " << p << " (" << CommandLine(p) << ") outlived the run";
  }
}

struct Fault {
  std::string name;
  std::function<bool(pid_t program)> inject;
  std::string said;  // in the program's output, in lower case; empty: not checked
  int exit_code;     // -1: killed by a signal
};

TEST(Faults, TheRunDirectoryStaysReadableAndNothingIsLeft) {
  const Fault faults[] = {
      {"browser killed", [](pid_t p) { return Kill(BrowserPid(p), SIGKILL); }, "browser", 1},
      {"renderers killed", KillRenderers, "page crashed", 1},
      {"agent: garbage", [](pid_t p) { return SendAsTheApp(p, "\xff\xff\xff\xffgarbage", false); },
       "read state: ", 1},
      {"agent: closed mid-frame", [](pid_t p) { return SendAsTheApp(p, Header(100) + "{\"type\":", true); },
       "read state: ", 1},
      {"agent: stalled frame", [](pid_t p) { return SendAsTheApp(p, Header(16777216) + "{", false); },
       "read state: context deadline exceeded", 1},
      {"disk full",
       [](pid_t p) {
         rlimit limit{.rlim_cur = 4096, .rlim_max = 4096};
         return ::prlimit(p, RLIMIT_FSIZE, &limit, nullptr) == 0;
       },
       "file too large", 1},
      {"program SIGKILL", [](pid_t p) { return Kill(p, SIGKILL); }, "", -1},
      {"program SIGINT", [](pid_t p) { return Kill(p, SIGINT); }, "error: interrupted by sigint", 128 + SIGINT},
      {"program SIGTERM", [](pid_t p) { return Kill(p, SIGTERM); }, "error: interrupted by sigterm",
       128 + SIGTERM},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    auto out_dir = MakeTempDir("mt-fault-");
    ASSERT_TRUE(out_dir);
    {
      ProgramRun run(*out_dir);
      ASSERT_TRUE(run.started());
      ASSERT_TRUE(run.WaitForSteps(kFaultStep)) << "the run never got to its step";
      std::set<pid_t> processes = Descendants(run.pid());
      ASSERT_FALSE(processes.empty()) << "the browser runs below the program";
      auto injected_at = std::chrono::steady_clock::now();
      ASSERT_TRUE(f.inject(run.pid())) << "could not inject the fault";
      auto [status, out] = run.Wait(90s);
      auto took = std::chrono::steady_clock::now() - injected_at;
      std::cout << "[fault] " << f.name << ": exit " << status.code << " signal " << status.signal
                << " after " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                << " ms; last line: " << out.substr(out.rfind('\n', out.size() - 2) + 1);
      EXPECT_EQ(status.code, f.exit_code) << out;
      if (!f.said.empty()) {
        std::string lower = out;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_THAT(lower, HasSubstr(f.said)) << out;
      }
      ExpectReadable(run.dir());
      ExpectNothingLeft(processes);
    }
    std::error_code ec;
    fs::remove_all(*out_dir, ec);
  }
}

}  // namespace
}  // namespace marrowtide::testrun
