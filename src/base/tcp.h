// TCP on the loopback interface with every blocking call bounded by a
// Context. Sockets are non-blocking; a call that would block waits in
// WaitFd, so it ends as soon as the context is cancelled or its deadline
// passes, and then reports the context's own error.
//
//   auto listener = TcpListener::Listen("127.0.0.1", 0);   // system-chosen port
//   auto conn = TcpConn::Dial(ctx, "127.0.0.1", (*listener)->port());
//   auto peer = (*listener)->Accept(ctx);
//   if (auto st = conn->WriteAll(ctx, "ping"); !st) ...
//
// Interrupting from another thread: Close() may be called while another
// thread is blocked in Accept, ReadFull or WriteAll on the same object; the
// blocked call then fails with "use of closed network connection". The
// descriptor itself is released only by the destructor, so a concurrent
// Close never lets a blocked call touch a reused descriptor. Apart from
// Close, one object is used by one thread at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace marrowtide {

// The text of every call made on a closed socket.
inline constexpr std::string_view kErrClosed = "use of closed network connection";

// One connected stream socket. Move-only: it owns the descriptor.
class TcpConn {
 public:
  // Connects to host:port (a numeric address or "localhost"). The context
  // bounds the connection attempt. Errors read like
  // "dial tcp 127.0.0.1:9: connection refused".
  [[nodiscard]] static Result<TcpConn> Dial(const Context& ctx, std::string_view host,
                                            uint16_t port);
  // Takes ownership of a connected socket; makes it non-blocking.
  static TcpConn FromFd(int fd);

  TcpConn() = default;
  TcpConn(TcpConn&& other) noexcept;
  TcpConn& operator=(TcpConn&& other) noexcept;
  TcpConn(const TcpConn&) = delete;
  TcpConn& operator=(const TcpConn&) = delete;
  ~TcpConn();

  // Reads exactly buf.size() bytes. The peer closing the stream before the
  // first byte gives "EOF" (ErrorCode::kEOF); closing after some of the
  // bytes gives "unexpected EOF". An empty buf returns at once.
  [[nodiscard]] Status ReadFull(const Context& ctx, std::span<std::byte> buf);
  [[nodiscard]] Status ReadFull(const Context& ctx, char* buf, size_t n) {
    return ReadFull(ctx, std::as_writable_bytes(std::span(buf, n)));
  }
  // Writes all of data, or fails ("write: broken pipe", the context's error).
  [[nodiscard]] Status WriteAll(const Context& ctx, std::string_view data);

  // Shuts the socket down in both directions and wakes any blocked call.
  // Safe from any thread; idempotent: a second call returns kErrClosed.
  Status Close();
  bool closed() const { return fd_ < 0 || closed_->load(); }

  // "127.0.0.1:4242" or "[::1]:4242"; empty when unknown.
  std::string LocalAddr() const;
  std::string RemoteAddr() const;
  int fd() const { return fd_; }

 private:
  explicit TcpConn(int fd);
  int fd_ = -1;
  // Heap-held so a moved-from object stays consistent and moves stay cheap.
  std::unique_ptr<std::atomic<bool>> closed_ = std::make_unique<std::atomic<bool>>(false);
};

// A listening socket. Not copyable or movable: other threads may hold a
// pointer to it in order to Close it.
class TcpListener {
 public:
  // Listens on host:port; port 0 lets the system choose (see port()).
  // Errors read like "listen tcp 127.0.0.1:80: permission denied".
  [[nodiscard]] static Result<std::unique_ptr<TcpListener>> Listen(std::string_view host,
                                                                   uint16_t port);
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;
  ~TcpListener();

  // Waits for one connection. Fails with the context's error when the
  // context ends first, or with kErrClosed once the listener is closed.
  [[nodiscard]] Result<TcpConn> Accept(const Context& ctx);

  // Stops listening and wakes a blocked Accept. Safe from any thread;
  // idempotent: a second call returns kErrClosed.
  Status Close();
  bool closed() const { return closed_.load(); }

  uint16_t port() const { return port_; }
  // "127.0.0.1:4242".
  std::string Addr() const;

 private:
  TcpListener(int fd, uint16_t port, std::string addr)
      : fd_(fd), port_(port), addr_(std::move(addr)) {}
  int fd_;
  uint16_t port_;
  std::string addr_;
  std::atomic<bool> closed_{false};
};

}  // namespace marrowtide
