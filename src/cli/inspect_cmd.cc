// `marrowtide inspect`: serves the run-inspection UI on a loopback port,
// with the runs-directory watcher beside it, until serving fails.
#include <future>
#include <mutex>
#include <ostream>
#include <thread>

#include "base/output.h"
#include "base/progress_log.h"

#include "cli/commands.h"
#include "inspect/browse.h"
#include "inspect/runs.h"
#include "inspect/server.h"

namespace marrowtide::cli {

namespace {

constexpr const char* kDevTarget = "http://127.0.0.1:5173";

// The command's output stream as a sink for the server's log lines, which
// come from its connection threads.
class StreamWriter : public OutputWriter {
 public:
  explicit StreamWriter(std::ostream& out) : out_(out) {}
  Status Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    out_ << data;
    out_.flush();
    return Ok();
  }

 private:
  std::mutex mu_;
  std::ostream& out_;
};

}  // namespace

Status RunInspectCommand(const InspectOptions& opts, std::ostream& out, std::ostream& /*err*/) {
  inspect::RunsLocation where = inspect::ResolveRunsDirectory(opts.directory);
  auto server = inspect::Server::New({
      .runs_directory = where.runs_directory,
      .dev_target = opts.dev ? kDevTarget : "",
      .logger = NewProgressLogger(std::make_shared<StreamWriter>(out)),
  });
  if (!server) return std::unexpected(server.error());

  if (opts.port < 0 || opts.port > 65535) {
    return Errorf("listen: listen tcp: address {}: invalid port", opts.port);
  }
  auto port = (*server)->Listen(static_cast<int>(opts.port));
  if (!port) return Wrap(port.error(), "listen");

  std::string url = inspect::BuildBrowseURL("127.0.0.1", *port, where.run_id);
  out << "marrowtide inspect listening on " << url << " (runs=" << where.runs_directory.string()
      << ")\n";
  out.flush();

  // The watcher's own failure is not reported: streams then carry only
  // heartbeats, and the API keeps working.
  Context watch_ctx = Context::Background().WithCancel();
  std::thread watcher([&] { (void)(*server)->watcher().Run(watch_ctx); });

  std::promise<Status> served;
  std::future<Status> serving = served.get_future();
  std::thread serve([&] { served.set_value((*server)->Serve()); });

  if (!opts.no_open) {
    if (auto opened = inspect::OpenBrowser(url); !opened) {
      out << "warning: could not open browser: " << opened.error().message() << "\n";
      out.flush();
    }
  }

  Status result = serving.get();
  serve.join();
  watch_ctx.Cancel();
  watcher.join();
  return result;
}

}  // namespace marrowtide::cli
