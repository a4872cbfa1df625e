// A Chrome DevTools Protocol client over --remote-debugging-pipe: the
// browser reads NUL-terminated JSON commands on its fd 3 and writes replies
// and events on its fd 4. No debugging port is opened, so no other local
// user can reach the browser.
//
//   auto client = CdpClient::Launch(ctx, {.executable = path, .switches = sw}, on_event);
//   auto reply = (*client)->Call(ctx, "Target.createTarget", R"({"url":"about:blank"})");
//
// Threading: the client owns one thread that starts the browser, reads its
// output and delivers events; because the browser is started from that
// thread, its parent-death signal fires only when the client ends (or the
// program dies), not when the thread that called Launch ends. Call may be
// used from any number of threads at once; replies are matched to commands
// by id. Event handlers run on the client's thread, one at a time, in
// arrival order; they must not block and must not call Call.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace marrowtide::driver::chrome {

struct CdpEvent {
  std::string_view method;
  std::string_view params;  // raw JSON object
  std::string_view session_id;
};

using CdpEventHandler = std::function<void(const CdpEvent&)>;

struct LaunchOptions {
  std::string executable;             // a path
  std::vector<std::string> switches;  // see BrowserSwitches
};

class CdpClient {
 public:
  // Starts the browser with a fresh profile directory under TempDir() and
  // waits until it answers. on_event receives every event; it may be empty.
  static Result<std::unique_ptr<CdpClient>> Launch(const Context& ctx, LaunchOptions opts,
                                                   CdpEventHandler on_event);
  // Close().
  ~CdpClient();
  CdpClient(const CdpClient&) = delete;
  CdpClient& operator=(const CdpClient&) = delete;

  // Sends one command (params: a JSON object text; session_id: empty for
  // the browser target) and waits for its reply. Returns the reply's
  // "result" object as raw JSON. A protocol error reads "<message> (<code>)";
  // an ended context its own error; a browser that has gone away
  // "browser exited: <status>". A command partly written when the context
  // ends is still sent whole (for at most 10 more seconds), so that it
  // cannot tear the next one.
  [[nodiscard]] Result<std::string> Call(const Context& ctx, std::string_view method,
                                         std::string_view params = "{}",
                                         std::string_view session_id = {});

  // Sends one command without waiting for its reply (which is dropped).
  // Unlike Call, it may be used from an event handler.
  Status Send(std::string_view method, std::string_view params, std::string_view session_id);

  // Kills the browser and its children, waits for them and removes the
  // profile directory. Idempotent; pending and later calls fail.
  void Close();

  // Ends one session: its pending calls fail with err now, and so does
  // every later call on it (a tab whose renderer crashed answers nothing).
  // May be called from an event handler.
  void FailSession(std::string_view session_id, const Error& err);

  // The reason the browser is gone, or nullopt while it runs.
  std::optional<Error> Gone() const;
  pid_t pid() const { return pid_; }
  const std::filesystem::path& profile_dir() const { return profile_dir_; }

 private:
  struct Pending;
  CdpClient() = default;
  void Run(LaunchOptions opts, int child_end, std::promise<Status>* started);
  void ReadLoop();
  void Dispatch(std::string_view message);
  void FailAll(const Error& err);
  Status Write(const Context& ctx, std::string_view data);
  static std::string Frame(uint64_t id, std::string_view method, std::string_view params,
                           std::string_view session_id);

  int fd_ = -1;       // our end of the socket pair
  int stop_fd_ = -1;  // eventfd: Close was called
  int gone_fd_ = -1;  // eventfd, readable once gone_ is set
  pid_t pid_ = -1;
  std::filesystem::path profile_dir_;
  CdpEventHandler on_event_;
  std::thread thread_;
  std::atomic<uint64_t> next_id_{0};
  std::mutex write_mu_;

  mutable std::mutex mu_;
  std::map<uint64_t, std::shared_ptr<Pending>> pending_;
  std::optional<Error> gone_;
  std::map<std::string, Error, std::less<>> failed_sessions_;  // by session id
  bool closed_ = false;
};

}  // namespace marrowtide::driver::chrome
