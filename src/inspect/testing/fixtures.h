// Test helpers: run directories written in the trace file format directly,
// and a Server on a real loopback socket with its watcher running.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/embedded.h"
#include "base/testing/temp_dir.h"
#include "inspect/server.h"

namespace marrowtide::inspect::testing {

const EmbeddedTree& FixtureUiFiles();  // testdata/dist, embedded by mt_embed

using marrowtide::testing::TempDir;

// meta.json text of a run; ended empty leaves ended_at out.
std::string MetaJson(std::string_view started, std::string_view ended = "",
                     std::string_view spec = "specs/app.ts");
// A trace line (with its line feed) for step `index`; `extra` is inserted
// after the timestamp, e.g. R"("action":{"kind":"Wait"})".
std::string StepLine(int index, std::string_view extra = "");

void WriteText(const std::filesystem::path& path, std::string_view text);
void AppendText(const std::filesystem::path& path, std::string_view text);
// runs/<id>/meta.json and an empty trace.
std::filesystem::path MakeRun(const std::filesystem::path& runs, const std::string& id,
                              std::string_view meta);

// A Server listening on 127.0.0.1 with Serve and the watcher on threads.
class TestServer {
 public:
  explicit TestServer(ServerOptions options);
  ~TestServer();
  int port() const { return port_; }
  Server& server() { return *server_; }
  httplib::Client Client() const;
  // GET with no extra headers.
  httplib::Result Get(const std::string& path) const;

 private:
  std::unique_ptr<Server> server_;
  int port_ = 0;
  Context ctx_;
  std::thread serve_;
  std::thread watch_;
};

}  // namespace marrowtide::inspect::testing
