#include "agent/server.h"

#include <chrono>

#include "base/text.h"

namespace marrowtide::agent {
namespace {

// GOODBYE is a courtesy: a peer that stopped reading must not hold up the
// end of a run, so its write gets this much time and no more.
constexpr auto kGoodbyeTimeout = std::chrono::seconds(5);

}  // namespace

Server::Server(std::unique_ptr<TcpListener> listener) : listener_(std::move(listener)) {}

std::string Server::Addr() const { return listener_->Addr(); }
uint16_t Server::port() const { return listener_->port(); }
Status Server::Close() { return listener_->Close(); }

marrowtide::Result<std::unique_ptr<Conn>> Server::Accept(const Context& ctx) {
  // When the context ends while Accept runs, the listener goes with it: the
  // orchestrator has given up on the SDK, and nothing may connect later.
  struct CloseListenerOnCancel {
    const Context& ctx;
    TcpListener& listener;
    ~CloseListenerOnCancel() {
      if (ctx.Done() && !listener.closed()) (void)listener.Close();
    }
  } guard{ctx, *listener_};

  auto conn = listener_->Accept(ctx);
  if (!conn) {
    if (auto err = ctx.Err()) return std::unexpected(*err);
    return Wrap(conn.error(), "accept");
  }
  auto hello = ReadWithDeadline(ctx, *conn);
  if (!hello) {
    (void)conn->Close();
    return Wrap(hello.error(), "read hello");
  }
  if (hello->type == kHello && hello->protocol_version == kProtocolVersion) {
    return std::make_unique<Conn>(std::move(*conn), std::move(*hello));
  }
  (void)conn->Close();
  if (hello->type == kHello) {
    return Errorf("protocol version mismatch: host={} sdk={}", kProtocolVersion,
                  hello->protocol_version);
  }
  return Errorf("expected HELLO, got {}", Quote(hello->type));
}

marrowtide::Result<Message> Conn::Snapshot(const Context& ctx) {
  ++next_id_;
  Message pause{.type = std::string(kPause), .id = next_id_};
  if (auto st = WriteWithDeadline(ctx, conn_, pause); !st) return Wrap(st.error(), "send pause");
  auto state = ReadWithDeadline(ctx, conn_);
  if (!state) return Wrap(state.error(), "read state");
  if (state->type != kState) return Errorf("expected STATE, got {}", Quote(state->type));
  if (state->id != next_id_) {
    return Errorf("state id mismatch: sent {}, got {}", next_id_, state->id);
  }
  return state;
}

Status Conn::Release(const Context& ctx) {
  return WriteWithDeadline(ctx, conn_, Message{.type = std::string(kResume), .id = next_id_});
}

Status Conn::Close() {
  Message goodbye{.type = std::string(kGoodbye), .reason = std::string(kReasonShutdown)};
  (void)WriteWithDeadline(Context().WithTimeout(kGoodbyeTimeout), conn_, goodbye);
  return conn_.Close();
}

}  // namespace marrowtide::agent
