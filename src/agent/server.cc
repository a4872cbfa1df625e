#include "agent/server.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "agent/token.h"
#include "base/text.h"

namespace marrowtide::agent {
namespace {

// GOODBYE is a courtesy: a peer that stopped reading must not hold up the
// end of a run, so its write gets this much time and no more.
constexpr auto kGoodbyeTimeout = std::chrono::seconds(5);

// Peers whose first message is still awaited, at most; one more is closed
// at once, so a flood of silent connections costs a bounded number of
// threads and descriptors.
constexpr size_t kMaxPendingPeers = 32;

// Why a first message is not the run's app; empty when it is.
std::string RejectReason(const Message& hello, std::string_view token) {
  if (hello.type != kHello) return fmt::format("expected HELLO, got {}", Quote(hello.type));
  if (hello.protocol_version != kProtocolVersion) {
    return fmt::format("protocol version mismatch: host={} sdk={}", kProtocolVersion,
                       hello.protocol_version);
  }
  if (hello.token.empty()) return "HELLO without the run's token";
  if (!TokenMatches(token, hello.token)) return "HELLO with a wrong token";
  return "";
}

}  // namespace

Server::Server(std::unique_ptr<TcpListener> listener) : listener_(std::move(listener)) {}
Server::Server(std::unique_ptr<TcpListener> listener, Options opts)
    : listener_(std::move(listener)), opts_(std::move(opts)) {}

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
  return opts_.token.empty() ? AcceptOne(ctx) : AcceptWithToken(ctx);
}

marrowtide::Result<std::unique_ptr<Conn>> Server::AcceptOne(const Context& ctx) {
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

// Every peer's first message is read on a thread of its own, so the order
// in which peers connect does not matter; the first right HELLO ends the
// wait of all the others.
marrowtide::Result<std::unique_ptr<Conn>> Server::AcceptWithToken(const Context& ctx) {
  Context found = ctx.WithCancel();  // cancelled once the app is found
  std::mutex mu;
  std::optional<std::unique_ptr<Conn>> chosen;
  int rejected = 0;
  std::string last_reason;
  struct Peer {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  };
  std::list<Peer> peers;
  auto reap = [&peers](bool all) {
    for (auto it = peers.begin(); it != peers.end();) {
      if (all || it->done->load()) {
        it->thread.join();
        it = peers.erase(it);
      } else {
        ++it;
      }
    }
  };
  auto reject = [&](const std::string& remote, const std::string& why) {
    opts_.logger.Warn("agent peer rejected", {Str("peer", remote), Str("reason", why)});
    std::lock_guard lock(mu);
    ++rejected;
    last_reason = why;
  };
  auto read_hello = [&](TcpConn conn) {
    std::string remote = conn.RemoteAddr();
    auto hello = ReadWithDeadline(found, conn);
    if (!hello) {
      (void)conn.Close();
      if (!found.Done()) reject(remote, "read hello: " + hello.error().message());
      return;
    }
    if (std::string why = RejectReason(*hello, opts_.token); !why.empty()) {
      (void)conn.Close();
      reject(remote, why);
      return;
    }
    std::lock_guard lock(mu);
    if (chosen) {
      (void)conn.Close();  // a second copy of the app; the first one won
      return;
    }
    chosen = std::make_unique<Conn>(std::move(conn), std::move(*hello));
    found.Cancel();
  };

  std::optional<Error> accept_err;
  for (;;) {
    auto conn = listener_->Accept(found);
    reap(false);
    if (!conn) {
      accept_err = conn.error();
      break;
    }
    if (peers.size() >= kMaxPendingPeers) {
      reject(conn->RemoteAddr(), "too many peers waiting to say HELLO");
      (void)conn->Close();
      continue;
    }
    Peer& peer = peers.emplace_back();
    peer.thread = std::thread([&read_hello, done = peer.done, c = std::move(*conn)]() mutable {
      read_hello(std::move(c));
      done->store(true);
    });
  }
  found.Cancel();
  reap(true);
  if (chosen) return std::move(*chosen);
  if (auto err = ctx.Err()) {
    if (rejected == 0) return std::unexpected(*err);
    return Wrap(*err, "no peer with the run's token ({} rejected, last: {})", rejected,
                last_reason);
  }
  return Wrap(*accept_err, "accept");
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
