/*
 * Dials the host's agent port on a background thread and there runs either the built-in protocol
 * loop or a test's script. The loop writes its HELLO, then turns each frame it reads into a short
 * text entry and answers a PAUSE with the replier's bytes. The entries, the socket's descriptor
 * and the end flag are shared with the test's threads under mu_. Stop cancels ctx_, which the dial
 * and the loop's reads and writes use, and joins the thread.
 */
#include "agent/testing/fake_sdk.h"

#include <sys/socket.h>

#include <fmt/format.h>
#include <simdjson.h>


namespace marrowtide::agent::testing {

FakeSdk::FakeSdk(uint16_t port, Replier replier, std::string hello)
    : replier_(std::move(replier)) {
  Run([this, port, hello = std::move(hello)] { Serve(port, hello); });
}

FakeSdk::FakeSdk(uint16_t port, Script script) {
  Run([this, port, script = std::move(script)] {
    auto conn = TcpConn::Dial(ctx_, "127.0.0.1", port);
    if (!conn) {
      Record("error: dial: " + conn.error().message());
      return;
    }
    script(*conn);
  });
}

void FakeSdk::Run(std::function<void()> body) {
  thread_ = std::thread([this, body = std::move(body)] {
    body();
    // Reached however body returns, a failed dial included, so WaitForEnd does not depend on how
    // the work ended.
    std::lock_guard lock(mu_);
    ended_ = true;
    ended_cv_.notify_all();
  });
}

FakeSdk::~FakeSdk() { Stop(); }

void FakeSdk::Stop() {
  ctx_.Cancel();
  // After a join the thread is no longer joinable, so Stop after Wait, or the destructor after
  // either, has nothing left to do.
  if (thread_.joinable()) thread_.join();
}

void FakeSdk::Wait() {
  if (thread_.joinable()) thread_.join();
}

bool FakeSdk::WaitForEnd(Duration limit) {
  std::unique_lock lock(mu_);
  return ended_cv_.wait_for(lock, limit, [this] { return ended_; });
}

void FakeSdk::Abort() {
  // A zero linger time makes the close in Serve's TcpConn send a reset.
  {
    std::lock_guard lock(mu_);
    if (fd_ >= 0) {
      linger l{1, 0};
      ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
  }
  // Called after mu_ is released: Stop joins the thread, which needs mu_ to clear fd_ and set
  // ended_, so holding it here would deadlock.
  Stop();
}

std::vector<std::string> FakeSdk::Received() const {
  std::lock_guard lock(mu_);
  return received_;
}

void FakeSdk::Record(std::string entry) {
  std::lock_guard lock(mu_);
  received_.push_back(std::move(entry));
}

std::string Header(uint32_t length) {
  std::string h(4, '\0');
  // Most significant byte first: a length of 20 gives 00 00 00 14, and 16777217 gives 01 00 00 01.
  for (int i = 0; i < 4; ++i) h[i] = static_cast<char>((length >> (8 * (3 - i))) & 0xff);
  return h;
}

std::string Frame(std::string_view payload) {
  return Header(static_cast<uint32_t>(payload.size())) + std::string(payload);
}

std::string HelloFrame() {
  return Frame(
      R"({"type":"HELLO","protocol_version":1,"version":"fake-1","platform":"test","app_package":"com.example.app"})");
}

std::string StateFrame(uint64_t id, std::string_view snapshots_json,
                       std::string_view exceptions_json) {
  // The closing brace is added last, so id 3 with both parts empty gives {"type":"STATE","id":3}.
  // The parts go in unchecked.
  std::string payload = fmt::format(R"({{"type":"STATE","id":{})", id);
  if (!snapshots_json.empty()) payload += fmt::format(R"(,"snapshots":{})", snapshots_json);
  if (!exceptions_json.empty()) payload += fmt::format(R"(,"exceptions":{})", exceptions_json);
  payload += "}";
  return Frame(payload);
}

void FakeSdk::Serve(uint16_t port, const std::string& hello) {
  auto conn = TcpConn::Dial(ctx_, "127.0.0.1", port);
  if (!conn) return;
  {
    std::lock_guard lock(mu_);
    fd_ = conn->fd();
  }
  // Forget the descriptor before conn closes it, so Abort never touches a
  // reused one.
  struct Forget {
    FakeSdk* sdk;
    ~Forget() {
      std::lock_guard lock(sdk->mu_);
      sdk->fd_ = -1;
    }
  } forget{this};
  if (!conn->WriteAll(ctx_, hello)) return;
  simdjson::ondemand::parser parser;
  for (;;) {
    char header[4];
    if (!conn->ReadFull(ctx_, header, 4)) return;
    uint32_t n = 0;
    // The cast stops a byte of 0x80 or more from being sign-extended over the higher bits.
    // Example: 00 00 01 02 becomes 258.
    for (char c : header) n = (n << 8) | static_cast<unsigned char>(c);
    std::string payload(n, '\0');
    if (!conn->ReadFull(ctx_, payload.data(), n)) return;

    // simdjson reads past the end of its input and needs this padding; the copy must outlive doc,
    // which parses lazily.
    simdjson::padded_string padded(payload);
    std::string_view view;
    auto doc = parser.iterate(padded);
    if (doc.error() || doc["type"].get_string().get(view)) {
      Record("bad " + payload);
      continue;
    }
    // Copied: a rewind reuses the parser's string buffer.
    std::string type(view);
    uint64_t id = 0;
    std::string_view reason;
    // Both keys are optional on the wire: PAUSE and RESUME carry an id,
    // GOODBYE a reason.
    doc.rewind();
    if (doc["id"].get_uint64().get(id)) id = 0;
    doc.rewind();
    if (doc["reason"].get_string().get(reason)) reason = {};
    if (type == "GOODBYE") {
      Record(fmt::format("GOODBYE {}", reason));
      continue;
    }
    Record(fmt::format("{} {}", type, id));
    if (type != "PAUSE") continue;
    std::string reply = replier_(id);
    if (!reply.empty() && !conn->WriteAll(ctx_, reply)) return;
  }
}

}  // namespace marrowtide::agent::testing
