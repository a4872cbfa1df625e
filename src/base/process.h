// Child processes: started from an argv (never through a shell), with an
// optional environment, captured or inherited output, extra inherited fds,
// and a context-bounded wait.
//
//   auto out = RunProcess(ctx, {.argv = {"java", "-version"}, .merge_stderr = true});
//   if (!out) ...                       // could not start, or ctx ended (killed)
//   if (out->status.code != 0) ...      // ExitStatusError(out->status) reads "exit status 1"
//
// With die_with_parent (the default) the child gets PR_SET_PDEATHSIG SIGKILL
// on Linux: it is killed when the *thread* that started it ends, so start
// long-lived children from a thread that lives as long as they should.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace marrowtide {

enum class Stdio { kInherit, kNull, kPipe };

struct ProcessOptions {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH unless it has a '/'
  // The whole environment ("KEY=value"); nullopt inherits the program's.
  std::optional<std::vector<std::string>> env;
  std::string dir;  // working directory; empty keeps the program's
  Stdio stdin_mode = Stdio::kNull;
  Stdio stdout_mode = Stdio::kPipe;
  Stdio stderr_mode = Stdio::kPipe;
  bool merge_stderr = false;  // stderr goes wherever stdout goes
  // Parent fds handed to the child under the given numbers: {child_fd, parent_fd}.
  std::vector<std::pair<int, int>> extra_fds;
  bool die_with_parent = true;
  bool new_process_group = false;
};

struct ExitStatus {
  int code = 0;    // exit code, or -1 when killed by a signal
  int signal = 0;  // the signal that ended it, 0 if it exited
  bool ok() const { return code == 0 && signal == 0; }
};

// "exit status 3" or "signal: killed".
Error ExitStatusError(const ExitStatus& s);

// A running child. Destroying it kills the child (SIGKILL) and reaps it if it
// is still running. Not copyable: it owns the pid and the pipe ends.
class Process {
 public:
  static Result<std::unique_ptr<Process>> Start(const ProcessOptions& opts);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // Parent ends of the pipes chosen with Stdio::kPipe; -1 otherwise. The
  // Process owns them; Release* hands ownership to the caller.
  int stdin_fd() const { return stdin_fd_; }
  int stdout_fd() const { return stdout_fd_; }
  int stderr_fd() const { return stderr_fd_; }
  void CloseStdin();

  // Sends a signal (SIGKILL by default) to the child (or its group when it
  // has one). No effect once it has been reaped.
  void Kill(int sig = 9);
  // Waits for the child to end; the context's error when it ends first (the
  // child keeps running).
  Result<ExitStatus> Wait(const Context& ctx);
  // Non-blocking: the status when the child has ended.
  std::optional<ExitStatus> TryWait();
  bool exited() const { return status_.has_value(); }

 private:
  Process() = default;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int stdin_fd_ = -1, stdout_fd_ = -1, stderr_fd_ = -1;
  bool group_ = false;
  std::optional<ExitStatus> status_;
};

struct ProcessOutput {
  ExitStatus status;
  std::string out;  // standard output (and standard error when merged)
  std::string err;  // standard error when captured separately
};

// Starts the child, collects its output until it ends, and returns it. When
// the context ends first the child is killed and the context's error
// returned. A non-zero exit is not an error here; check status.
Result<ProcessOutput> RunProcess(const Context& ctx, ProcessOptions opts);

// Finds an executable on PATH (or checks a path containing '/'). The error
// reads: exec: "adb": executable file not found in $PATH
Result<std::string> LookPath(const std::string& name);
// Same, searching the given PATH value.
Result<std::string> LookPathIn(const std::string& name, const std::string& path_value);

// The program's environment as "KEY=value" strings.
std::vector<std::string> Environ();
// Value of KEY in an environment list, or nullopt.
std::optional<std::string> EnvLookup(const std::vector<std::string>& env, const std::string& key);
// Sets KEY=value in an environment list, replacing an existing entry.
void EnvSet(std::vector<std::string>& env, const std::string& key, const std::string& value);

}  // namespace marrowtide
