#include "driver/chrome/cdp_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <simdjson.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "base/text.h"

namespace marrowtide::driver::chrome {

namespace ondemand = simdjson::ondemand;

// For optional fields: a missing or mistyped one keeps its default.
inline void IgnoreError(simdjson::error_code) {}

// One command waiting for its reply. `done` is an eventfd so that a waiter
// can sleep on it and on its context at once.
struct CdpClient::Pending {
  int done = -1;
  std::string session_id;
  std::optional<Result<std::string>> reply;  // set under CdpClient::mu_
  Pending() : done(eventfd(0, EFD_CLOEXEC)) {}
  ~Pending() {
    if (done >= 0) close(done);
  }
  void Notify() const {
    uint64_t one = 1;
    (void)!write(done, &one, sizeof one);
  }
};

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(30);
constexpr auto kReapTimeout = std::chrono::seconds(10);
// How long the rest of a frame that is partly sent may take.
constexpr auto kFrameTimeout = std::chrono::seconds(10);

// The raw JSON text of a value: objects and arrays as written, scalars as
// their token without trailing white space.
simdjson::simdjson_result<std::string_view> RawJson(ondemand::value v) {
  ondemand::json_type type;
  if (auto err = v.type().get(type)) return err;
  if (type == ondemand::json_type::object) {
    ondemand::object o;
    if (auto err = v.get_object().get(o)) return err;
    return o.raw_json();
  }
  if (type == ondemand::json_type::array) {
    ondemand::array a;
    if (auto err = v.get_array().get(a)) return err;
    return a.raw_json();
  }
  std::string_view tok = v.raw_json_token();
  while (!tok.empty() &&
         (tok.back() == ' ' || tok.back() == '\n' || tok.back() == '\r' || tok.back() == '\t')) {
    tok.remove_suffix(1);
  }
  return tok;
}

// "<message> (<code>)" from a protocol error object.
std::string ProtocolError(ondemand::value v) {
  std::string message = "unknown protocol error";
  int64_t code = 0;
  ondemand::object o;
  if (v.get_object().get(o)) return message;
  for (auto field : o) {
    std::string_view key;
    if (field.unescaped_key().get(key)) break;
    if (key == "message") {
      std::string_view m;
      if (!field.value().get_string().get(m)) message = std::string(m);
    } else if (key == "code") {
      IgnoreError(field.value().get_int64().get(code));
    }
  }
  return fmt::format("{} ({})", message, code);
}

// True once no process of the group is left.
bool GroupGone(pid_t pgid) { return kill(-pgid, 0) != 0 && errno == ESRCH; }

}  // namespace

Result<std::unique_ptr<CdpClient>> CdpClient::Launch(const Context& ctx, LaunchOptions opts,
                                                     CdpEventHandler on_event) {
  auto profile = MakeTempDir("marrowtide-chrome-");
  if (!profile) return Wrap(profile.error(), "profile directory");

  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    std::error_code ec;
    std::filesystem::remove_all(*profile, ec);
    return std::unexpected(ErrnoError("socketpair", errno));
  }
  fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);

  auto client = std::unique_ptr<CdpClient>(new CdpClient());
  client->fd_ = sv[0];
  client->stop_fd_ = eventfd(0, EFD_CLOEXEC);
  client->gone_fd_ = eventfd(0, EFD_CLOEXEC);
  client->profile_dir_ = *profile;
  client->on_event_ = std::move(on_event);

  std::promise<Status> started;
  auto started_future = started.get_future();
  client->thread_ = std::thread(&CdpClient::Run, client.get(), std::move(opts), sv[1], &started);
  if (auto st = started_future.get(); !st) {
    client->Close();
    return Wrap(st.error(), "start browser");
  }
  // The browser answers once its DevTools handler is up.
  auto version = client->Call(ctx.WithTimeout(kStartTimeout), "Browser.getVersion");
  if (!version) {
    client->Close();
    return Wrap(version.error(), "start browser");
  }
  return client;
}

CdpClient::~CdpClient() {
  Close();
  if (fd_ >= 0) close(fd_);
  if (stop_fd_ >= 0) close(stop_fd_);
  if (gone_fd_ >= 0) close(gone_fd_);
}

void CdpClient::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
  }
  uint64_t one = 1;
  (void)!write(stop_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
}

std::optional<Error> CdpClient::Gone() const {
  std::lock_guard lock(mu_);
  return gone_;
}

void CdpClient::Run(LaunchOptions opts, int child_end, std::promise<Status>* started) {
  ProcessOptions popts;
  popts.argv.push_back(opts.executable);
  for (auto& s : opts.switches) popts.argv.push_back(std::move(s));
  popts.argv.push_back("--remote-debugging-pipe");
  popts.argv.push_back("--user-data-dir=" + profile_dir_.string());
  popts.argv.push_back("about:blank");
  popts.stdout_mode = Stdio::kNull;
  popts.stderr_mode = Stdio::kNull;
  popts.extra_fds = {{3, child_end}, {4, child_end}};
  popts.die_with_parent = true;
  // Its own group, so that clean-up reaches the renderer and helper
  // processes too.
  popts.new_process_group = true;
  auto proc = Process::Start(popts);
  close(child_end);
  if (!proc) {
    {
      std::lock_guard lock(mu_);
      gone_ = proc.error();
    }
    std::error_code ec;
    std::filesystem::remove_all(profile_dir_, ec);
    started->set_value(std::unexpected(proc.error()));
    return;
  }
  pid_ = (*proc)->pid();
  started->set_value(Ok());

  ReadLoop();

  // Whether the browser left on its own or Close asked for it, the whole
  // group goes now.
  bool stopping;
  {
    std::lock_guard lock(mu_);
    stopping = closed_;
  }
  auto reap = Context::Background().WithTimeout(kReapTimeout);
  if (!stopping) {
    // Give a browser that closed the pipe a moment to report its own status.
    (void)(*proc)->Wait(Context::Background().WithTimeout(std::chrono::seconds(2)));
  }
  std::optional<ExitStatus> status = (*proc)->TryWait();
  (*proc)->Kill(SIGKILL);
  if (!status) {
    auto waited = (*proc)->Wait(reap);
    if (waited) status = *waited;
  }
  kill(-pid_, SIGKILL);
  while (!GroupGone(pid_) && !reap.Done()) reap.WaitFor(std::chrono::milliseconds(20));

  Error reason = stopping ? Error("browser closed")
                 : status ? Error::Wrapped("browser exited", ExitStatusError(*status))
                          : Error("browser exited");
  FailAll(reason);
  proc->reset();
  std::error_code ec;
  std::filesystem::remove_all(profile_dir_, ec);
}

void CdpClient::ReadLoop() {
  std::string buf;
  char chunk[65536];
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    if (n == 0) return;
    // Only the new bytes can hold a terminator: a screenshot reply spans
    // many reads and must not be rescanned from its start each time.
    size_t nul = buf.size();
    buf.append(chunk, static_cast<size_t>(n));
    size_t start = 0;
    while ((nul = buf.find('\0', nul)) != std::string::npos) {
      Dispatch(std::string_view(buf).substr(start, nul - start));
      start = ++nul;
    }
    buf.erase(0, start);
  }
}

void CdpClient::Dispatch(std::string_view message) {
  thread_local ondemand::parser parser;
  std::string text(message);
  ReplaceLoneSurrogates(text);
  simdjson::padded_string json(text);
  ondemand::document doc;
  ondemand::object obj;
  if (parser.iterate(json).get(doc) || doc.get_object().get(obj)) return;  // not a message

  std::optional<uint64_t> id;
  std::string_view method, params = "{}", session, result = "{}";
  std::optional<std::string> error;
  for (auto field : obj) {
    std::string_view key;
    if (field.unescaped_key().get(key)) return;
    ondemand::value v;
    if (field.value().get(v)) return;
    if (key == "id") {
      uint64_t n;
      if (!v.get_uint64().get(n)) id = n;
    } else if (key == "method") {
      IgnoreError(v.get_string().get(method));
    } else if (key == "sessionId") {
      IgnoreError(v.get_string().get(session));
    } else if (key == "params") {
      IgnoreError(RawJson(v).get(params));
    } else if (key == "result") {
      IgnoreError(RawJson(v).get(result));
    } else if (key == "error") {
      error = ProtocolError(v);
    }
  }
  if (id) {
    std::shared_ptr<Pending> p;
    {
      std::lock_guard lock(mu_);
      auto it = pending_.find(*id);
      if (it == pending_.end()) return;  // its caller gave up
      p = it->second;
      pending_.erase(it);
      p->reply = error ? Result<std::string>(std::unexpected(Error(*error)))
                       : Result<std::string>(std::string(result));
    }
    p->Notify();
    return;
  }
  if (!method.empty() && on_event_) on_event_(CdpEvent{method, params, session});
}

void CdpClient::FailAll(const Error& err) {
  std::map<uint64_t, std::shared_ptr<Pending>> pending;
  {
    std::lock_guard lock(mu_);
    if (!gone_) gone_ = err;
    pending.swap(pending_);
    for (auto& [id, p] : pending) p->reply = std::unexpected(*gone_);
  }
  uint64_t one = 1;
  (void)!write(gone_fd_, &one, sizeof one);
  for (auto& [id, p] : pending) p->Notify();
}

void CdpClient::FailSession(std::string_view session_id, const Error& err) {
  std::vector<std::shared_ptr<Pending>> failed;
  {
    std::lock_guard lock(mu_);
    failed_sessions_.emplace(std::string(session_id), err);
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second->session_id != session_id) {
        ++it;
        continue;
      }
      it->second->reply = std::unexpected(err);
      failed.push_back(it->second);
      it = pending_.erase(it);
    }
  }
  for (auto& p : failed) p->Notify();
}

Status CdpClient::Write(const Context& ctx, std::string_view data) {
  std::lock_guard lock(write_mu_);
  // Once part of a frame is out, the rest must follow whatever the caller's
  // context says: half a frame would tear the next command. A browser that
  // takes no more within the bound has a torn pipe, and every call fails.
  std::optional<Context> finish;
  while (!data.empty()) {
    ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        if (auto st = WaitFd(finish ? *finish : ctx, fd_, POLLOUT); !st) {
          if (finish) FailAll(Error("write to browser: a command was left unfinished"));
          return st;
        }
        continue;
      }
      return std::unexpected(ErrnoError("write to browser", errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
    if (!finish && !data.empty()) finish = Context::Background().WithTimeout(kFrameTimeout);
  }
  return Ok();
}

std::string CdpClient::Frame(uint64_t id, std::string_view method, std::string_view params,
                             std::string_view session_id) {
  std::string msg = fmt::format("{{\"id\":{},\"method\":", id);
  AppendJsonString(msg, method);
  msg += ",\"params\":";
  msg += params.empty() ? std::string_view("{}") : params;
  if (!session_id.empty()) {
    msg += ",\"sessionId\":";
    AppendJsonString(msg, session_id);
  }
  msg += '}';
  msg += '\0';
  return msg;
}

Status CdpClient::Send(std::string_view method, std::string_view params,
                       std::string_view session_id) {
  if (auto gone = Gone()) return std::unexpected(*gone);
  return Write(Context::Background().WithTimeout(std::chrono::seconds(5)),
               Frame(++next_id_, method, params, session_id));
}

Result<std::string> CdpClient::Call(const Context& ctx, std::string_view method,
                                    std::string_view params, std::string_view session_id) {
  if (auto err = ctx.Err()) return std::unexpected(*err);
  uint64_t id = ++next_id_;
  auto p = std::make_shared<Pending>();
  p->session_id = std::string(session_id);
  {
    std::lock_guard lock(mu_);
    if (gone_) return std::unexpected(*gone_);
    if (auto it = failed_sessions_.find(session_id); it != failed_sessions_.end()) {
      return std::unexpected(it->second);
    }
    pending_[id] = p;
  }
  auto forget = [&] {
    std::lock_guard lock(mu_);
    pending_.erase(id);
  };

  std::string msg = Frame(id, method, params, session_id);
  if (auto st = Write(ctx, msg); !st) {
    forget();
    if (auto err = ctx.Err()) return std::unexpected(*err);
    // A browser that closed its end is going away: report why it went, as
    // soon as the reader has found out.
    (void)WaitFd(ctx.WithTimeout(kReapTimeout), gone_fd_, POLLIN);
    if (auto gone = Gone()) return std::unexpected(*gone);
    return std::unexpected(st.error());
  }

  if (auto st = WaitFd(ctx, p->done, POLLIN); !st) {
    forget();
    return std::unexpected(st.error());
  }
  std::lock_guard lock(mu_);
  return std::move(*p->reply);
}

}  // namespace marrowtide::driver::chrome
