/*
 * Writes run directories as plain files and starts a real server for tests to query over HTTP.
 * MakeRun puts the text from MetaJson and an empty trace on disk, and AppendText can then grow
 * that trace with StepLine output. TestServer binds its port before it starts the serving and
 * watching threads, so Get works with a known port.
 */
#include "inspect/testing/fixtures.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/files.h"

namespace marrowtide::inspect::testing {

namespace fs = std::filesystem;

std::string MetaJson(std::string_view started, std::string_view ended, std::string_view spec) {
  std::string text = fmt::format(
      "{{\n  \"seed\": 42,\n  \"spec_path\": \"{}\",\n  \"bundle_sha256\": \"ab\",\n"
      "  \"platform\": \"web\",\n  \"bundle_id\": \"file:///app.html\",\n"
      "  \"started_at\": \"{}\",\n",
      spec, started);
  // Goes before the version key, which closes the object, so the comma after each earlier key
  // stays valid with or without it.
  if (!ended.empty()) text += fmt::format("  \"ended_at\": \"{}\",\n", ended);
  text += "  \"marrowtide_version\": \"0.0.1\"\n}";
  return text;
}

std::string StepLine(int index, std::string_view extra) {
  std::string line =
      fmt::format(R"({{"step":{},"timestamp":"2024-05-01T12:00:{:02}.5+02:00")", index, index % 60);
  if (!extra.empty()) line += fmt::format(",{}", extra);
  line += "}\n";
  return line;
}

void WriteText(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // A failed ASSERT returns from this helper only; MakeRun carries on and still returns its path.
  ASSERT_TRUE(out.good()) << path;
}

void AppendText(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

fs::path MakeRun(const fs::path& runs, const std::string& id, std::string_view meta) {
  fs::path dir = runs / id;
  fs::create_directories(dir);
  WriteText(dir / "meta.json", meta);
  WriteText(dir / "trace.jsonl", "");
  return dir;
}

TestServer::TestServer(ServerOptions options) : ctx_(Context::Background().WithCancel()) {
  if (options.assets == nullptr) {
    // Built once and never deleted, so it outlives each server that uses it.
    static const EmbeddedTree* fixture = new EmbeddedTree(*FixtureUiFiles().Sub("dist"));
    options.assets = fixture;
  }
  auto server = Server::New(std::move(options));
  EXPECT_TRUE(server.has_value()) << server.error().message();
  server_ = std::move(*server);
  auto port = server_->Listen(0);
  EXPECT_TRUE(port.has_value()) << port.error().message();
  port_ = *port;
  serve_ = std::thread([this] { (void)server_->Serve(); });
  watch_ = std::thread([this] { (void)server_->watcher().Run(ctx_); });
}

TestServer::~TestServer() {
  // The watcher runs until its context is cancelled, so cancelling must come before the join. Both
  // threads use members of this object and must end before those are destroyed.
  ctx_.Cancel();
  watch_.join();
  server_->Stop();
  serve_.join();
}

httplib::Client TestServer::Client() const {
  httplib::Client c("127.0.0.1", port_);
  c.set_connection_timeout(std::chrono::seconds(5));
  c.set_read_timeout(std::chrono::seconds(5));
  return c;
}

httplib::Result TestServer::Get(const std::string& path) const { return Client().Get(path); }

}  // namespace marrowtide::inspect::testing
