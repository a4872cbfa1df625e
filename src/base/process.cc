/*
 * Starts child processes with fork and execve and follows them to their end. Process::Start
 * resolves the program, prepares argv, environment and pipes, forks, and returns only once a
 * close-on-exec status pipe has reported a successful exec (EOF) or the child's errno. From then
 * on status_ is the state that matters: it stays empty until TryWait reaps the child, and Wait,
 * Kill and the destructor depend on it. RunProcess builds on these, draining both output pipes in
 * one poll loop before it waits, so that the child cannot stall on a full pipe.
 */
#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/text.h"

extern char** environ;

namespace marrowtide {
namespace {

// Leaves -1 behind, so a second call on the same variable cannot close a number reused since.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

bool IsExecutableFile(const std::string& p) {
  struct stat st;
  if (stat(p.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

ExitStatus DecodeStatus(int ws) {
  ExitStatus s;
  if (WIFEXITED(ws)) {
    s.code = WEXITSTATUS(ws);
  } else if (WIFSIGNALED(ws)) {
    s.code = -1;
    s.signal = WTERMSIG(ws);
  }
  return s;
}

// Writes errno to the status pipe and exits; only async-signal-safe calls.
[[noreturn]] void ChildFail(int status_fd) {
  int e = errno;
  (void)!write(status_fd, &e, sizeof e);
  // _exit skips atexit handlers and stdio flushing, which could emit output still buffered in this
  // copy of the parent a second time.
  _exit(127);
}

}  // namespace

Error ExitStatusError(const ExitStatus& s) {
  if (s.signal != 0) {
    const char* name = s.signal == SIGKILL ? "killed" : strsignal(s.signal);
    return Error("signal: " + LowerFirst(name ? name : "unknown"));
  }
  return Error(fmt::format("exit status {}", s.code));
}

Result<std::string> LookPathIn(const std::string& name, const std::string& path_value) {
  if (name.find('/') != std::string::npos) {
    if (IsExecutableFile(name)) return name;
    return Errorf("exec: {}: {}", "\"" + name + "\"",
                  access(name.c_str(), F_OK) == 0 ? "permission denied"
                                                  : "no such file or directory");
  }
  size_t start = 0;
  // The bound includes size() so that an empty last element counts: "/a:" yields "/a", then start
  // is 3, equal to the size, and the empty rest becomes ".". An empty value gets that one pass
  // too.
  while (start <= path_value.size()) {
    size_t end = path_value.find(':', start);
    if (end == std::string::npos) end = path_value.size();
    std::string dir = path_value.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string cand = dir + "/" + name;
    if (IsExecutableFile(cand)) return cand;
    start = end + 1;
  }
  return std::unexpected(
      Error("exec: \"" + name + "\": executable file not found in $PATH", ErrorCode::kNotExist));
}

Result<std::string> LookPath(const std::string& name) {
  const char* p = std::getenv("PATH");
  return LookPathIn(name, p ? p : "");
}

std::vector<std::string> Environ() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

std::optional<std::string> EnvLookup(const std::vector<std::string>& env, const std::string& key) {
  // The last entry wins, as getenv would see after a later setenv.
  std::optional<std::string> found;
  for (const auto& kv : env) {
    // The strict size test keeps kv[key.size()] in range, and the '=' test stops "PATH" from
    // matching "PATHEXT=x".
    if (kv.size() > key.size() && kv.compare(0, key.size(), key) == 0 && kv[key.size()] == '=') {
      found = kv.substr(key.size() + 1);
    }
  }
  return found;
}

void EnvSet(std::vector<std::string>& env, const std::string& key, const std::string& value) {
  // Removes duplicates of the key as well, so exactly one entry for it remains, at the end.
  std::erase_if(env, [&](const std::string& kv) {
    return kv.size() > key.size() && kv.compare(0, key.size(), key) == 0 && kv[key.size()] == '=';
  });
  env.push_back(key + "=" + value);
}

Result<std::unique_ptr<Process>> Process::Start(const ProcessOptions& opts) {
  if (opts.argv.empty()) return MakeError("exec: no command");
  std::string path_value;
  // A replacement environment also supplies the PATH for the search; the program's own PATH is
  // then not consulted.
  if (opts.env) {
    path_value = EnvLookup(*opts.env, "PATH").value_or("");
  } else if (const char* p = std::getenv("PATH")) {
    path_value = p;
  }
  auto exe = LookPathIn(opts.argv[0], path_value);
  if (!exe) return std::unexpected(exe.error());

  // Everything the child needs is prepared before fork: after it only
  // async-signal-safe calls are allowed.
  std::vector<char*> argv;
  for (const auto& a : opts.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (opts.env) {
    for (const auto& e : *opts.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  char** child_env = opts.env ? envp.data() : environ;

  // -1 marks a pipe not opened yet, so close_all works whichever pipe2 call fails.
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, status[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {in, out, err, status}) {
      CloseFd(p[0]);
      CloseFd(p[1]);
    }
  };
  bool ok = pipe2(status, O_CLOEXEC) == 0;
  if (ok && opts.stdin_mode == Stdio::kPipe) ok = pipe2(in, O_CLOEXEC) == 0;
  if (ok && opts.stdout_mode == Stdio::kPipe) ok = pipe2(out, O_CLOEXEC) == 0;
  if (ok && opts.stderr_mode == Stdio::kPipe && !opts.merge_stderr) ok = pipe2(err, O_CLOEXEC) == 0;
  if (!ok) {
    int e = errno;
    close_all();
    return std::unexpected(ErrnoError("pipe", e));
  }
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_t parent = getpid();

  pid_t pid = fork();
  if (pid < 0) {
    int e = errno;
    close_all();
    CloseFd(null_fd);
    return std::unexpected(ErrnoError("fork", e));
  }
  if (pid == 0) {
    if (opts.die_with_parent) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // If the parent ended before prctl took effect, no death signal would come; a changed parent
      // pid reveals that case.
      if (getppid() != parent) _exit(127);
    }
    if (opts.new_process_group) setpgid(0, 0);
    // Reset every disposition a parent may have changed, then the mask:
    // exec keeps ignored signals ignored (a shell's background job ignores
    // SIGINT), and a signal let through first would reach the program's
    // own handlers in this copy. The C library refuses to touch the two
    // signals its threads use internally (32 and 33), which an ignoring
    // parent passes on just the same, so those go to the kernel directly.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; sig++) {
      if (sigaction(sig, &default_action, nullptr) == 0 || errno != EINVAL) continue;
      struct {
        void (*handler)(int);
        unsigned long flags;
        void (*restorer)();
        uint64_t mask;
      } kernel_default{SIG_DFL, 0, nullptr, 0};
      syscall(SYS_rt_sigaction, sig, &kernel_default, nullptr, sizeof(uint64_t));
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Extra fds first go to high numbers so that the dup2 calls below cannot
    // clobber one another.
    std::pair<int, int> extras[16];
    size_t n_extra = 0;
    for (const auto& [child_fd, parent_fd] : opts.extra_fds) {
      if (n_extra == 16) break;
      // Takes the lowest free number from 100 up. For {3, 7}, descriptor 7 is copied to, say, 100
      // and later dup2'ed to 3; the copy at 3 survives exec, while 100 closes there.
      int hi = fcntl(parent_fd, F_DUPFD_CLOEXEC, 100);
      if (hi < 0) ChildFail(status[1]);
      extras[n_extra++] = {child_fd, hi};
    }
    int fd_in = opts.stdin_mode == Stdio::kPipe ? in[0] : opts.stdin_mode == Stdio::kNull ? null_fd : 0;
    int fd_out = opts.stdout_mode == Stdio::kPipe ? out[1] : opts.stdout_mode == Stdio::kNull ? null_fd : 1;
    int fd_err = opts.merge_stderr ? fd_out
                 : opts.stderr_mode == Stdio::kPipe ? err[1]
                 : opts.stderr_mode == Stdio::kNull ? null_fd : 2;
    // dup2 onto the same number changes nothing, which is how kInherit keeps 0, 1 and 2 as they
    // are.
    if (dup2(fd_in, 0) < 0 || dup2(fd_out, 1) < 0 || dup2(fd_err, 2) < 0) ChildFail(status[1]);
    for (size_t i = 0; i < n_extra; ++i) {
      if (dup2(extras[i].second, extras[i].first) < 0) ChildFail(status[1]);
    }
    if (!opts.dir.empty() && chdir(opts.dir.c_str()) != 0) ChildFail(status[1]);
    execve(exe->c_str(), argv.data(), child_env);
    ChildFail(status[1]);
  }

  // The parent's copy of the write end must go before the read below, or EOF would not arrive
  // after a successful exec and the read would block.
  CloseFd(status[1]);
  CloseFd(in[0]);
  CloseFd(out[1]);
  CloseFd(err[1]);
  CloseFd(null_fd);
  int child_errno = 0;
  ssize_t n;
  do {
    n = read(status[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  CloseFd(status[0]);
  // A whole int means the child failed before or at exec. It is reaped here because no Process
  // will exist to do it; EOF gives n == 0 instead.
  if (n == sizeof child_errno) {
    waitpid(pid, nullptr, 0);
    CloseFd(in[1]);
    CloseFd(out[0]);
    CloseFd(err[0]);
    return std::unexpected(ErrnoError("fork/exec " + *exe, child_errno));
  }

  auto p = std::unique_ptr<Process>(new Process());
  p->pid_ = pid;
  p->pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  p->stdin_fd_ = in[1];
  p->stdout_fd_ = out[0];
  p->stderr_fd_ = err[0];
  p->group_ = opts.new_process_group;
  return p;
}

Process::~Process() {
  // No status means the child has not been reaped. SIGKILL cannot be caught or ignored, so the
  // blocking wait does not depend on the child's cooperation.
  if (!status_) {
    Kill(SIGKILL);
    int ws;
    while (waitpid(pid_, &ws, 0) < 0 && errno == EINTR) {
    }
  }
  CloseFd(pidfd_);
  CloseFd(stdin_fd_);
  CloseFd(stdout_fd_);
  CloseFd(stderr_fd_);
}

void Process::CloseStdin() { CloseFd(stdin_fd_); }

void Process::Kill(int sig) {
  // Once the child is reaped its pid may belong to another process, so nothing is sent. A negative
  // pid addresses the group, which exists by now because setpgid runs before the exec that Start
  // waits for.
  if (status_ || pid_ <= 0) return;
  if (group_) {
    ::kill(-pid_, sig);
  } else {
    ::kill(pid_, sig);
  }
}

std::optional<ExitStatus> Process::TryWait() {
  if (status_) return status_;
  int ws;
  pid_t r = waitpid(pid_, &ws, WNOHANG);
  // waitpid returns 0 while the child runs, leaving status_ empty. The decoded status is kept
  // because a child can be reaped only once.
  if (r == pid_) status_ = DecodeStatus(ws);
  return status_;
}

Result<ExitStatus> Process::Wait(const Context& ctx) {
  for (;;) {
    if (auto s = TryWait()) return *s;
    // A pidfd turns readable when the process ends, so the wait can sleep. Where pidfd_open failed
    // and left -1, the child is checked every 10 ms instead.
    if (pidfd_ >= 0) {
      if (auto st = WaitFd(ctx, pidfd_, POLLIN); !st) return std::unexpected(st.error());
    } else if (ctx.WaitFor(std::chrono::milliseconds(10))) {
      return std::unexpected(*ctx.Err());
    }
  }
}

Result<ProcessOutput> RunProcess(const Context& ctx, ProcessOptions opts) {
  if (opts.stdout_mode == Stdio::kInherit && !opts.merge_stderr) opts.stdout_mode = Stdio::kPipe;
  auto started = Process::Start(opts);
  if (!started) return std::unexpected(started.error());
  Process& p = **started;
  ProcessOutput result;
  // Working copies: each becomes -1 when its stream ends, while the Process keeps the real numbers
  // to close.
  int fds[2] = {p.stdout_fd(), p.stderr_fd()};
  std::string* sinks[2] = {&result.out, &result.err};
  char buf[65536];
  while (fds[0] >= 0 || fds[1] >= 0) {
    if (auto err = ctx.Err()) {
      p.Kill();
      (void)p.Wait(Context::Background());
      return std::unexpected(*err);
    }
    pollfd pfd[3];
    int map[3], n = 0;
    for (int i = 0; i < 2; ++i) {
      if (fds[i] >= 0) {
        pfd[n] = {fds[i], POLLIN, 0};
        map[n++] = i;
      }
    }
    // This last slot only wakes poll on cancellation. The read loop stops before it, and ctx.Err()
    // at the top of the next round reports the cause.
    pfd[n] = {ctx.CancelFd(), POLLIN, 0};
    map[n] = -1;
    int r = poll(pfd, n + 1, ctx.PollTimeoutMillis());
    if (r < 0 && errno != EINTR) return std::unexpected(ErrnoError("poll", errno));
    for (int j = 0; j < n && r > 0; ++j) {
      if (pfd[j].revents == 0) continue;
      ssize_t got = read(pfd[j].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[map[j]]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[map[j]] = -1;  // EOF; the Process closes the fd
      }
    }
  }
  // Closed pipes do not prove that the child has ended, so this wait is still bounded by the
  // context.
  auto st = p.Wait(ctx);
  if (!st) {
    p.Kill();
    (void)p.Wait(Context::Background());
    return std::unexpected(st.error());
  }
  result.status = *st;
  return result;
}

}  // namespace marrowtide
