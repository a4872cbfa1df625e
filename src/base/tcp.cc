/*
 * Connects, accepts, reads and writes by trying the system call first and going to WaitFd only on
 * EAGAIN, then trying again. The loops look at the closed flag on each round and once more when a
 * call fails or a read ends. Close sets that flag before it shuts the socket down, so a thread
 * woken by the shutdown finds it set and reports kErrClosed instead of an end of stream or a
 * system error. Descriptors are released by destructors and by move assignment.
 */
#include "base/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace marrowtide {
namespace {

Error ClosedError() { return Error(std::string(kErrClosed)); }

std::string JoinHostPort(std::string_view host, uint16_t port) {
  // A colon marks an IPv6 address, which needs brackets to keep its own colons apart from the
  // port's: "::1" and 4242 give "[::1]:4242".
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

std::string FormatSockaddr(const sockaddr_storage& ss) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf);
    return JoinHostPort(buf, ntohs(sin->sin_port));
  }
  if (ss.ss_family == AF_INET6) {
    const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &sin6->sin6_addr, buf, sizeof buf);
    return JoinHostPort(buf, ntohs(sin6->sin6_port));
  }
  // Other address families, such as Unix sockets, give an empty text.
  return {};
}

uint16_t SockaddrPort(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&ss)->sin_port);
  if (ss.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port);
  }
  return 0;
}

// getaddrinfo for a stream socket; the list is freed by the deleter.
using AddrList = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;

// Looks up both IPv4 and IPv6. With passive set and no host, the result is the wildcard address to
// bind; without passive, an empty host means loopback.
Result<AddrList> Resolve(std::string_view host, uint16_t port, bool passive) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The port is already a number, so no service-name lookup is needed.
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  addrinfo* res = nullptr;
  std::string h(host);
  std::string p = std::to_string(port);
  int rc = getaddrinfo(h.empty() ? nullptr : h.c_str(), p.c_str(), &hints, &res);
  if (rc != 0) return Errorf("lookup {}: {}", host, gai_strerror(rc));
  return AddrList(res, freeaddrinfo);
}

Status SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  // The flags already set are kept; only O_NONBLOCK is added.
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    return std::unexpected(ErrnoError("set non-blocking", errno));
  }
  return Ok();
}

// Frames are written as a header and a payload in two writes; without
// TCP_NODELAY the second write can sit behind a delayed ACK for 40 ms.
void SetNoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Sets *out_fd only on success, and the caller then owns it; every failure after socket() closes
// the descriptor here. The errors carry no address, since Dial puts the target in front.
Status ConnectOne(const Context& ctx, const addrinfo* ai, int* out_fd) {
  // Setting both flags at creation leaves no moment in which a child started by another thread
  // could inherit the descriptor.
  int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) return std::unexpected(ErrnoError("socket", errno));
  int rc;
  do {
    rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno != EINPROGRESS) {
    // close may overwrite errno, so it is saved first.
    int e = errno;
    close(fd);
    return std::unexpected(ErrnoError("", e));
  }
  if (rc != 0) {
    if (auto st = WaitFd(ctx, fd, POLLOUT); !st) {
      close(fd);
      return st;
    }
    int err = 0;
    socklen_t len = sizeof err;
    // Becoming writable only means that the attempt is over. SO_ERROR tells whether it succeeded,
    // for example ECONNREFUSED when nobody listens.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) {
      close(fd);
      return std::unexpected(ErrnoError("", err));
    }
  }
  SetNoDelay(fd);
  *out_fd = fd;
  return Ok();
}

}  // namespace

// --- TcpConn ---------------------------------------------------------------

TcpConn::TcpConn(int fd) : fd_(fd) {}

// The read and write loops reach WaitFd only through EAGAIN; on a blocking socket they would sit
// in the system call, where no context can end them.
TcpConn TcpConn::FromFd(int fd) {
  (void)SetNonBlocking(fd);
  SetNoDelay(fd);
  return TcpConn(fd);
}

TcpConn::TcpConn(TcpConn&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), closed_(std::move(other.closed_)) {
  // The moved-from object gets a fresh flag, already true, so closed_ is never null and the object
  // counts as closed.
  other.closed_ = std::make_unique<std::atomic<bool>>(true);
}

TcpConn& TcpConn::operator=(TcpConn&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is released here, so no other thread may still be using this
    // object when it is assigned to.
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    closed_ = std::move(other.closed_);
    other.closed_ = std::make_unique<std::atomic<bool>>(true);
  }
  return *this;
}

TcpConn::~TcpConn() {
  if (fd_ >= 0) close(fd_);
}

Result<TcpConn> TcpConn::Dial(const Context& ctx, std::string_view host, uint16_t port) {
  std::string target = JoinHostPort(host, port);
  auto addrs = Resolve(host, port, /*passive=*/false);
  if (!addrs) return Wrap(addrs.error(), "dial tcp {}", target);
  Error last("no addresses");
  for (const addrinfo* ai = addrs->get(); ai != nullptr; ai = ai->ai_next) {
    int fd = -1;
    auto st = ConnectOne(ctx, ai, &fd);
    if (st) return TcpConn(fd);
    // Once the context has ended, the remaining addresses are not tried, and its error is returned
    // without the dial prefix.
    if (ctx.Done()) return std::unexpected(*ctx.Err());
    last = st.error();
  }
  return Errorf("dial tcp {}: {}", target, last.message());
}

Status TcpConn::ReadFull(const Context& ctx, std::span<std::byte> buf) {
  // A context that is already done never starts the operation, even when
  // the bytes are at hand: the caller asked for the call to be cut short.
  if (auto err = ctx.Err()) return std::unexpected(*err);
  size_t got = 0;
  while (got < buf.size()) {
    if (closed()) return std::unexpected(ClosedError());
    // A stream may deliver fewer bytes than asked for, so each round reads only the rest: after 3
    // of 8 bytes, 5 are requested at offset 3.
    ssize_t n = read(fd_, buf.data() + got, buf.size() - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) {
      // A shutdown from our own Close also reads as end of stream.
      if (closed()) return std::unexpected(ClosedError());
      if (got == 0) return std::unexpected(Error("EOF", ErrorCode::kEOF));
      return std::unexpected(Error("unexpected EOF"));
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return std::unexpected(ErrnoError("read", errno));
    }
    if (auto st = WaitFd(ctx, fd_, POLLIN); !st) return st;
  }
  return Ok();
}

Status TcpConn::WriteAll(const Context& ctx, std::string_view data) {
  if (auto err = ctx.Err()) return std::unexpected(*err);
  while (!data.empty()) {
    if (closed()) return std::unexpected(ClosedError());
    // MSG_NOSIGNAL turns a write to a broken connection into EPIPE; otherwise SIGPIPE would by
    // default end the process.
    ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      // After our own Close, send fails with EPIPE, which must read as closed and not as a broken
      // pipe.
      if (closed()) return std::unexpected(ClosedError());
      return std::unexpected(ErrnoError("write", errno));
    }
    if (auto st = WaitFd(ctx, fd_, POLLOUT); !st) return st;
  }
  return Ok();
}

Status TcpConn::Close() {
  // The exchange lets exactly one of several concurrent callers go on to the shutdown. ENOTCONN
  // from it counts as success, because the connection is then already gone.
  if (fd_ < 0 || closed_->exchange(true)) return std::unexpected(ClosedError());
  // shutdown, not close: a thread blocked in poll on fd_ wakes with POLLHUP
  // and the descriptor number cannot be reused under it.
  if (shutdown(fd_, SHUT_RDWR) != 0 && errno != ENOTCONN) {
    return std::unexpected(ErrnoError("close", errno));
  }
  return Ok();
}

std::string TcpConn::LocalAddr() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
  return FormatSockaddr(ss);
}

std::string TcpConn::RemoteAddr() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (fd_ < 0 || getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
  return FormatSockaddr(ss);
}

// --- TcpListener -----------------------------------------------------------

Result<std::unique_ptr<TcpListener>> TcpListener::Listen(std::string_view host, uint16_t port) {
  std::string target = JoinHostPort(host, port);
  auto addrs = Resolve(host, port, /*passive=*/true);
  if (!addrs) return Wrap(addrs.error(), "listen tcp {}", target);
  // Only the first resolved address is bound.
  const addrinfo* ai = addrs->get();
  int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) return std::unexpected(ErrnoError("listen tcp " + target, errno));
  int one = 1;
  // Lets a restarted program bind its port again while old connections on it are still in
  // TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || listen(fd, SOMAXCONN) != 0) {
    int e = errno;
    close(fd);
    return std::unexpected(ErrnoError("listen tcp " + target, e));
  }
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  // Must follow bind: for port 0 this is where the port picked by the system becomes known.
  getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  return std::unique_ptr<TcpListener>(new TcpListener(fd, SockaddrPort(ss), FormatSockaddr(ss)));
}

TcpListener::~TcpListener() { close(fd_); }

Result<TcpConn> TcpListener::Accept(const Context& ctx) {
  if (auto err = ctx.Err()) return std::unexpected(*err);
  for (;;) {
    if (closed()) return std::unexpected(ClosedError());
    int fd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      // Close may have run between the check above and accept4; the new connection is then
      // dropped, not handed out from a closed listener.
      if (closed()) {
        close(fd);
        return std::unexpected(ClosedError());
      }
      SetNoDelay(fd);
      return TcpConn::FromFd(fd);
    }
    // A connection reset while queued is the peer's problem, not ours.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      // On Linux accept4 fails with EINVAL once the socket is shut down; the flag turns that into
      // the closed error.
      if (closed()) return std::unexpected(ClosedError());
      return std::unexpected(ErrnoError("accept", errno));
    }
    if (auto st = WaitFd(ctx, fd_, POLLIN); !st) return std::unexpected(st.error());
  }
}

Status TcpListener::Close() {
  if (closed_.exchange(true)) return std::unexpected(ClosedError());
  // On Linux, shutdown of a listening socket wakes poll() and refuses new
  // connections while the descriptor stays reserved until destruction.
  if (shutdown(fd_, SHUT_RDWR) != 0 && errno != ENOTCONN) {
    return std::unexpected(ErrnoError("close", errno));
  }
  return Ok();
}

std::string TcpListener::Addr() const { return addr_; }

}  // namespace marrowtide
