/*
 * Starting a sidecar runs in a fixed order: unpack the JAR, pick a port, spawn java, connect a
 * client and poll until it is healthy. A background thread copies the process's output to the
 * run's writer from the moment it is spawned, so start-up messages appear even when the health
 * check fails. A failure after the spawn kills the process before the error is returned. On
 * success the process is owned by the clean-up action, while the caller owns the client.
 */
#include "driver/sidecar/start.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "android/sdk.h"
#include "base/process.h"
#include "base/tcp.h"
#include "driver/sidecar/embedded_jar.h"

namespace marrowtide::driver::sidecar {

namespace {

// The result is dropped, so a failed write does not stop the start.
void Print(const std::shared_ptr<OutputWriter>& out, const std::string& text) {
  (void)out->Write(text);
}

// The running sidecar: owns the process and a thread that copies its output
// to the run's writer in whole lines and kills it when the run's context
// ends. Kill is idempotent and may be called from any thread.
class SidecarProcess {
 public:
  static Result<std::shared_ptr<SidecarProcess>> Start(const Context& ctx, ProcessOptions opts,
                                                       std::shared_ptr<OutputWriter> out) {
    // Created before the process, so a failure here leaves nothing to kill. If the spawn fails, no
    // object owns the descriptor yet and it is closed by hand.
    int stop_fd = eventfd(0, EFD_CLOEXEC);
    if (stop_fd < 0) return std::unexpected(ErrnoError("eventfd", errno));
    auto proc = Process::Start(opts);
    if (!proc) {
      close(stop_fd);
      return std::unexpected(proc.error());
    }
    auto self = std::shared_ptr<SidecarProcess>(new SidecarProcess(std::move(*proc), stop_fd));
    // The thread gets a plain pointer, because a shared one would keep the object alive from its
    // own thread. The pointer stays valid since the destructor joins the thread through Kill.
    self->pump_ = std::thread([p = self.get(), ctx, out = std::move(out)] { p->Pump(ctx, *out); });
    return self;
  }

  // Kill has joined the thread by the time the descriptor is closed, so poll never sees a closed
  // stop_fd_.
  ~SidecarProcess() {
    Kill();
    close(stop_fd_);
  }

  pid_t pid() const { return proc_->pid(); }

  // The mutex is held to the end, so a second caller returns only after the first has finished.
  // Joining under it cannot deadlock, because Pump does not take mu_.
  void Kill() {
    std::lock_guard lock(mu_);
    if (killed_) return;
    killed_ = true;
    proc_->Kill();
    // An eventfd takes an 8-byte count; a non-zero one makes it readable and wakes Pump's poll.
    uint64_t one = 1;
    (void)!write(stop_fd_, &one, sizeof one);
    if (pump_.joinable() && pump_.get_id() != std::this_thread::get_id()) pump_.join();
    (void)proc_->Wait(Context().WithTimeout(std::chrono::seconds(5)));
  }

 private:
  SidecarProcess(std::unique_ptr<Process> proc, int stop_fd)
      : proc_(std::move(proc)), stop_fd_(stop_fd) {}

  // Copies output until EOF or Kill; kills the process when ctx ends.
  void Pump(const Context& ctx, OutputWriter& out) {
    std::string pending;
    char buf[4096];
    bool ctx_live = true;
    for (;;) {
      pollfd fds[3] = {
          {proc_->stdout_fd(), POLLIN, 0}, {stop_fd_, POLLIN, 0}, {ctx.CancelFd(), POLLIN, 0}};
      // Once ctx has ended, its descriptor and timeout are left out: a cancel descriptor that
      // stays readable would make poll return at once on every round.
      int n = poll(fds, ctx_live ? 3 : 2, ctx_live ? ctx.PollTimeoutMillis() : -1);
      if (n < 0 && errno == EINTR) continue;
      // Tested before the output, so Kill stops the copying without waiting for end of file.
      if (fds[1].revents & POLLIN) break;
      // n == 0 means that the poll timeout taken from ctx ran out.
      if (ctx_live && (n == 0 || (fds[2].revents & POLLIN))) {
        // The run is over: the process goes, its last output still drains.
        ctx_live = false;
        proc_->Kill();
        continue;
      }
      // A hang-up or error also leads to read, which hands over the bytes still in the pipe and
      // then reports the end.
      if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = read(proc_->stdout_fd(), buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      pending.append(buf, static_cast<size_t>(got));
      size_t nl;
      // After reading "ab\ncd", this writes "ab\n" and keeps "cd" until the rest of its line
      // arrives.
      while ((nl = pending.find('\n')) != std::string::npos) {
        (void)out.Write(std::string_view(pending).substr(0, nl + 1));
        pending.erase(0, nl + 1);
      }
    }
    // A last line without an end gets one, so later output starts on a new line.
    if (!pending.empty()) (void)out.Write(pending + "\n");
  }

  std::mutex mu_;
  bool killed_ = false;  // guarded by mu_
  std::unique_ptr<Process> proc_;
  int stop_fd_;
  std::thread pump_;
};

}  // namespace

std::string SidecarUnpackDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp == nullptr || *tmp == '\0') ? "/tmp" : tmp;
  return base + "/marrowtide-sidecar";
}

Result<int> PickFreePort() {
  auto listener = TcpListener::Listen("127.0.0.1", 0);
  if (!listener) return std::unexpected(listener.error());
  // Port 0 above made the system choose, so the number is read back here. The listener is then
  // closed, or java could not bind the port.
  int port = (*listener)->port();
  (void)(*listener)->Close();
  return port;
}

Result<StartedSidecar> StartSidecar(const Context& ctx, std::string_view platform,
                                    const std::string& device_serial,
                                    const std::shared_ptr<OutputWriter>& out) {
  return StartSidecarWithJAR(ctx, platform, device_serial, out, EmbeddedJAR());
}

Result<StartedSidecar> StartSidecarWithJAR(const Context& ctx, std::string_view platform,
                                           const std::string& device_serial,
                                           const std::shared_ptr<OutputWriter>& out,
                                           std::string_view jar_bytes) {
  // Empty bytes fail here, before a port is picked or a process started.
  auto jar = ExtractBytes(jar_bytes, SidecarUnpackDir());
  if (!jar) return Wrap(jar.error(), "extract sidecar");
  Print(out, fmt::format("sidecar JAR: {} (size={})\n", *jar, jar_bytes.size()));

  auto port = PickFreePort();
  if (!port) return std::unexpected(port.error());

  // The device the run chose reaches the sidecar as adb's own variable.
  std::vector<std::string> env = android::EnvWithAndroidPlatformTools(Environ());
  if (!device_serial.empty()) EnvSet(env, "ANDROID_SERIAL", device_serial);
  ProcessOptions opts{
      .argv = {"java", "-jar", *jar, "--port", std::to_string(*port), "--platform",
               std::string(platform)},
      .env = std::move(env),
      .stdout_mode = Stdio::kPipe,
      .merge_stderr = true,
      // The kernel kills it if this program dies without its clean-up.
      .die_with_parent = true,
  };
  auto proc = SidecarProcess::Start(ctx, std::move(opts), out);
  if (!proc) return Wrap(proc.error(), "spawn sidecar");
  std::shared_ptr<SidecarProcess> sidecar = std::move(*proc);
  Print(out, fmt::format("sidecar pid={} listening on 127.0.0.1:{}\n", sidecar->pid(), *port));

  auto client = Client::Dial(fmt::format("127.0.0.1:{}", *port));
  if (!client) {
    sidecar->Kill();
    return Wrap(client.error(), "dial sidecar");
  }
  // Derived from ctx, so the wait ends at the 30s limit or with the run, whichever comes first.
  Context ready = ctx.WithTimeout(kSidecarReadyTimeout);
  auto health = (*client)->WaitForHealth(ready, kSidecarPollInterval);
  ready.Cancel();
  if (!health) {
    sidecar->Kill();
    (void)(*client)->Close();
    return Wrap(health.error(), "sidecar health check");
  }
  Print(out, "sidecar is healthy\n");

  // Moving the unique_ptr does not move the Client, so this pointer stays good until
  // started.client is destroyed.
  Client* raw = client->get();
  StartedSidecar started;
  started.client = std::move(*client);
  // std::function needs a copyable callable, which a shared_ptr capture allows. After the return
  // this capture owns the process, so dropping the action without calling it also kills the
  // sidecar.
  started.cleanup = [raw, sidecar] {
    (void)raw->Close();
    sidecar->Kill();
  };
  return started;
}

}  // namespace marrowtide::driver::sidecar
