#include "inspect/server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>
#include <re2/re2.h>

#include <atomic>
#include <charconv>
#include <map>
#include <thread>

#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "inspect/assets.h"
#include "inspect/dev_proxy.h"
#include "inspect/runs.h"
#include "inspect/serve_content.h"

namespace marrowtide::inspect {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRunsPrefix = "/api/runs/";
constexpr std::string_view kChangedEvent =
    "event: runs.changed\ndata: {\"type\":\"runs.changed\"}\n\n";
constexpr std::string_view kPing = ": ping\n\n";

// The event of a run whose files were written to (a step appended, the run
// ended): the browser showing that run, and the list, load it again.
std::string RunChangedEvent(std::string_view id) {
  JsonWriter w;
  w.BeginObject();
  w.Key("type").String("run.changed");
  w.Key("id").String(id);
  w.EndObject();
  return fmt::format("event: run.changed\ndata: {}\n\n", w.Take());
}
// How often an idle stream looks at whether the server is stopping.
constexpr auto kStreamPoll = std::chrono::milliseconds(100);

// Connections past the limit that are still read and answered 503, so
// that a client learns why instead of waiting; past these too, accepting
// waits until a connection ends.
constexpr size_t kRefusedConnections = 64;

// Whether the connection served on this thread is one past the limit.
thread_local bool refusing_connection = false;

// Serves every connection on a thread of its own, so that event streams,
// which hold their connection open, never take the place of API requests.
// At most `limit` connections are served at once and kRefusedConnections
// more are refused.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  explicit ThreadPerConnection(size_t limit) : limit_(limit) {}

  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(mu_);
    slot_free_.wait(lock, [&] { return served_ < limit_ || refused_ < kRefusedConnections; });
    // Threads that ended are joined here, on the accept thread, so that
    // their number stays bounded by the connections open.
    ReapLocked();
    bool refuse = served_ >= limit_;
    (refuse ? refused_ : served_)++;
    uint64_t id = next_id_++;
    threads_.emplace(id, std::thread([this, id, refuse, fn = std::move(fn)] {
                       refusing_connection = refuse;
                       fn();
                       std::lock_guard done(mu_);
                       (refuse ? refused_ : served_)--;
                       finished_.push_back(id);
                       slot_free_.notify_all();
                     }));
  }

  void shutdown() override {
    std::map<uint64_t, std::thread> threads;
    {
      std::lock_guard lock(mu_);
      threads.swap(threads_);
      finished_.clear();
    }
    for (auto& [id, t] : threads) t.join();
  }

 private:
  void ReapLocked() {
    for (uint64_t id : finished_) {
      auto it = threads_.find(id);
      if (it == threads_.end()) continue;
      it->second.join();
      threads_.erase(it);
    }
    finished_.clear();
  }

  const size_t limit_;
  std::mutex mu_;
  std::condition_variable slot_free_;
  size_t served_ = 0;                        // guarded by mu_
  size_t refused_ = 0;                       // guarded by mu_
  std::map<uint64_t, std::thread> threads_;  // guarded by mu_
  std::vector<uint64_t> finished_;           // guarded by mu_
  uint64_t next_id_ = 0;                     // guarded by mu_
};

void WriteText(httplib::Response& res, int status, std::string_view message) {
  res.status = status;
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(std::string(message) + "\n", "text/plain; charset=utf-8");
}

template <typename T>
void WriteJsonAnswer(httplib::Response& res, int status, const T& value) {
  JsonWriter w;
  WriteJson(w, value);
  std::string body = w.Take();
  body += '\n';
  res.status = status;
  res.set_content(std::move(body), "application/json");
}

// A decimal integer with an optional sign.
std::optional<int64_t> ParseStepIndex(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

struct Server::Impl {
  explicit Impl(ServerOptions o)
      : options(std::move(o)),
        cache(options.runs_directory, options.logger),
        watcher(options.runs_directory),
        step_path("^([a-zA-Z0-9._-]+)/steps/([^/]+)$"),
        screenshot_path("^([a-zA-Z0-9._-]+)/screenshots/([a-zA-Z0-9._-]+\\.png)$"),
        detail_path("^([a-zA-Z0-9._-]+)/?$") {}

  void Handle(const httplib::Request& req, httplib::Response& res);
  bool HostAllowed(const httplib::Request& req) const;
  void HandleRunsList(const httplib::Request& req, httplib::Response& res);
  void HandleRunsTree(const httplib::Request& req, httplib::Response& res);
  void ServeStep(httplib::Response& res, const std::string& id, std::string_view index_text);
  void ServeScreenshot(const httplib::Request& req, httplib::Response& res,
                       const std::string& id, const std::string& name);
  void ServeDetail(httplib::Response& res, const std::string& id);
  void HandleEvents(httplib::Response& res);
  void HandleAssets(const httplib::Request& req, httplib::Response& res);
  void ServeIndex(httplib::Response& res);

  ServerOptions options;
  Cache cache;
  Watcher watcher;
  const EmbeddedTree* assets = nullptr;
  std::unique_ptr<DevProxy> dev;
  RE2 step_path, screenshot_path, detail_path;
  httplib::Server http;
  int port = -1;
  std::atomic<bool> stopping{false};
  std::atomic<bool> serving{false};
};

bool Server::Impl::HostAllowed(const httplib::Request& req) const {
  std::string host = req.get_header_value("Host");
  std::string_view name = host;
  std::string_view host_port;
  if (size_t colon = host.rfind(':'); colon != std::string::npos && host.back() != ']') {
    name = std::string_view(host).substr(0, colon);
    host_port = std::string_view(host).substr(colon + 1);
  }
  bool port_ok = host_port.empty() ? port == 80 : host_port == std::to_string(port);
  return port_ok && (name == "127.0.0.1" || EqualFold(name, "localhost") || name == "[::1]");
}

void Server::Impl::Handle(const httplib::Request& req, httplib::Response& res) {
  if (refusing_connection) {
    res.set_header("Connection", "close");
    res.set_header("Retry-After", "1");
    return WriteText(res, 503, "too many connections");
  }
  if (!HostAllowed(req)) return WriteText(res, 403, "forbidden: host not allowed");
  const std::string& path = req.path;
  if (path == "/api/runs") return HandleRunsList(req, res);
  if (path.starts_with(kRunsPrefix)) return HandleRunsTree(req, res);
  if (path == "/api/events") return HandleEvents(res);
  HandleAssets(req, res);
}

void Server::Impl::HandleRunsList(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "GET") return WriteText(res, 405, "method not allowed");
  auto runs = Scan(options.runs_directory);
  if (!runs) return WriteText(res, 500, runs.error().message());
  WriteJsonAnswer(res, 200, *runs);
}

void Server::Impl::HandleRunsTree(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "GET") return WriteText(res, 405, "method not allowed");
  std::string_view rest = std::string_view(req.path).substr(kRunsPrefix.size());
  if (rest.empty()) return HandleRunsList(req, res);
  std::string id, second;
  re2::StringPiece input(rest.data(), rest.size());
  if (RE2::FullMatch(input, step_path, &id, &second)) return ServeStep(res, id, second);
  if (RE2::FullMatch(input, screenshot_path, &id, &second)) {
    return ServeScreenshot(req, res, id, second);
  }
  if (RE2::FullMatch(input, detail_path, &id)) return ServeDetail(res, id);
  WriteText(res, 404, "404 page not found");
}

void Server::Impl::ServeStep(httplib::Response& res, const std::string& id,
                             std::string_view index_text) {
  auto index = ParseStepIndex(index_text);
  if (!index) return WriteText(res, 400, "step index must be numeric");
  auto run = cache.Open(id);
  if (!run) {
    if (Is(run.error(), ErrorCode::kNotExist)) return WriteText(res, 404, "run not found");
    return WriteText(res, 500, run.error().message());
  }
  auto step = cache.Step(**run, *index);
  if (!step) {
    if (Is(step.error(), ErrorCode::kNotExist)) return WriteText(res, 404, "step not found");
    return WriteText(res, 500, step.error().message());
  }
  WriteJsonAnswer(res, 200, *step);
}

void Server::Impl::ServeScreenshot(const httplib::Request& req, httplib::Response& res,
                                   const std::string& id, const std::string& name) {
  if (!ValidRunId(id)) return WriteText(res, 404, "run not found");
  // Only a regular file reached without links: a link in a run could
  // otherwise serve any file its reader may read.
  auto opened = OpenRegularFileBeneath(options.runs_directory, fs::path(id) / "screenshots" / name);
  if (!opened) return WriteText(res, 404, "404 page not found");
  int fd = *opened;
  struct stat st;
  std::string body;
  bool ok = ::fstat(fd, &st) == 0;
  if (ok) {
    body.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < body.size()) {
      ssize_t n = ::pread(fd, body.data() + got, body.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    body.resize(got);  // a file cut short while read is served as it is
  }
  ::close(fd);
  if (!ok) return WriteText(res, 404, "404 page not found");
  ServeContent(req, res, name, std::move(body), st.st_mtim);
}

void Server::Impl::ServeDetail(httplib::Response& res, const std::string& id) {
  auto detail = cache.Detail(id);
  if (!detail) {
    if (Is(detail.error(), ErrorCode::kNotExist)) return WriteText(res, 404, "run not found");
    return WriteText(res, 500, detail.error().message());
  }
  WriteJsonAnswer(res, 200, *detail);
}

void Server::Impl::HandleEvents(httplib::Response& res) {
  res.status = 200;
  res.set_header("Cache-Control", "no-cache");
  res.set_header("Connection", "keep-alive");
  std::shared_ptr<SignalQueue> queue = watcher.Subscribe(/*run_changes=*/true);
  Duration ping = options.ping_interval;
  res.set_chunked_content_provider(
      "text/event-stream",
      [this, queue, ping](size_t, httplib::DataSink& sink) {
        auto next_ping = Clock::now() + ping;
        while (!stopping.load()) {
          auto deadline = std::min(next_ping, Clock::now() + kStreamPoll);
          switch (queue->WaitUntil(deadline)) {
            case SignalQueue::WaitResult::kSignal:
              if (!sink.write(kChangedEvent.data(), kChangedEvent.size())) return false;
              break;
            case SignalQueue::WaitResult::kRunChanged:
              for (const std::string& id : queue->TakeChangedRuns()) {
                std::string event = RunChangedEvent(id);
                if (!sink.write(event.data(), event.size())) return false;
              }
              break;
            case SignalQueue::WaitResult::kClosed:
              sink.done();
              return true;
            case SignalQueue::WaitResult::kTimeout:
              if (Clock::now() >= next_ping) {
                if (!sink.write(kPing.data(), kPing.size())) return false;
                next_ping += ping;
              }
              break;
          }
        }
        sink.done();
        return true;
      },
      [this, queue](bool) { watcher.Unsubscribe(queue); });
}

void Server::Impl::HandleAssets(const httplib::Request& req, httplib::Response& res) {
  if (req.path.starts_with("/api/")) return WriteText(res, 404, "404 page not found");
  if (dev) return dev->Forward(req, res);
  std::string name = CleanAssetPath(req.path);
  if (!name.empty()) {
    if (const EmbeddedFile* f = assets->Find(name)) {
      return ServeContent(req, res, name, std::string(f->data), std::nullopt);
    }
  }
  ServeIndex(res);
}

void Server::Impl::ServeIndex(httplib::Response& res) {
  const EmbeddedFile* index = assets->Find("index.html");
  if (index == nullptr) return WriteText(res, 500, "index.html missing from embedded assets");
  res.status = 200;
  res.set_content(std::string(index->data), "text/html; charset=utf-8");
}

namespace {

// Drops "br" from Accept-Encoding so responses are gzip-compressed (or not
// at all) instead of Brotli-compressed.
void PreferGzip(httplib::Request& req) {
  auto it = req.headers.find("Accept-Encoding");
  if (it == req.headers.end() || it->second.find("br") == std::string::npos) return;
  std::string kept;
  size_t start = 0;
  const std::string& v = it->second;
  while (start <= v.size()) {
    size_t end = v.find(',', start);
    if (end == std::string::npos) end = v.size();
    std::string item = v.substr(start, end - start);
    size_t b = item.find_first_not_of(' ');
    std::string token = b == std::string::npos ? "" : item.substr(b);
    if (!token.empty() && token.rfind("br", 0) != 0) kept += (kept.empty() ? "" : ", ") + token;
    start = end + 1;
  }
  it->second = kept;
}

}  // namespace

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { Stop(); }

Result<std::unique_ptr<Server>> Server::New(ServerOptions options) {
  auto impl = std::make_unique<Impl>(std::move(options));
  impl->assets = impl->options.assets != nullptr ? impl->options.assets : &Assets();
  if (!impl->options.dev_target.empty()) {
    auto dev = DevProxy::New(impl->options.dev_target);
    if (!dev) return Wrap(dev.error(), "dev proxy");
    impl->dev = std::move(*dev);
  }
  Impl* raw = impl.get();
  httplib::Server& http = impl->http;
  size_t limit = std::max<size_t>(impl->options.max_connections, 1);
  http.new_task_queue = [limit] { return new ThreadPerConnection(limit); };
  // SO_REUSEADDR only: the library's default adds SO_REUSEPORT, which would
  // let a second listener share the port instead of failing.
  http.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  http.set_read_timeout(std::chrono::seconds(10));
  http.set_pre_routing_handler([raw](const httplib::Request& req, httplib::Response& res) {
    // The system's library answers "br" with Brotli at its slowest
    // setting, seconds for a long run's detail; gzip is fast enough. The
    // request object is the library's own mutable one, handed on as const.
    PreferGzip(const_cast<httplib::Request&>(req));
    raw->Handle(req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Result<int> Server::Listen(int port) {
  errno = 0;
  int bound = port;
  if (port == 0) {
    bound = impl_->http.bind_to_any_port("127.0.0.1");
  } else if (!impl_->http.bind_to_port("127.0.0.1", port)) {
    bound = -1;
  }
  if (bound < 0) {
    // The library closes the socket but leaves bind's errno in place.
    int err = errno != 0 ? errno : EADDRNOTAVAIL;
    return std::unexpected(ErrnoError(fmt::format("listen tcp 127.0.0.1:{}: bind", port), err));
  }
  impl_->port = bound;
  return bound;
}

Status Server::Serve() {
  impl_->serving.store(true);
  if (impl_->stopping.load()) return Ok();
  bool ok = impl_->http.listen_after_bind();
  if (!ok && !impl_->stopping.load()) return MakeError("serve: accept failed");
  return Ok();
}

void Server::Stop() {
  if (impl_->stopping.exchange(true)) return;
  // A Serve that is just starting is not yet running, and stopping the
  // library before then would not reach it.
  for (int i = 0; i < 200 && impl_->serving.load() && !impl_->http.is_running(); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  impl_->http.stop();
}

Watcher& Server::watcher() { return impl_->watcher; }
Cache& Server::cache() { return impl_->cache; }

}  // namespace marrowtide::inspect
