/*
 * Runs TcpConn and TcpListener against each other over real loopback sockets. Most tests start
 * from Connect, which returns both ends of one connection and its listener. Tests of blocking
 * calls put the blocked side on another thread or give it a short deadline, then check both the
 * error and, in several cases, that it came soon. The time limits are generous upper bounds, so
 * that a slow machine does not fail them.
 */
#include "base/tcp.h"

#include <sys/socket.h>

#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace marrowtide {
namespace {

using namespace std::chrono_literals;

// A connected pair over a real loopback listener.
struct Pair {
  std::unique_ptr<TcpListener> listener;
  TcpConn client;
  TcpConn server;
};

// Fails the test through EXPECT, which does not stop it, so a failure here is followed by access
// to an empty result.
Pair Connect() {
  Context ctx = Context().WithTimeout(5s);
  auto l = TcpListener::Listen("127.0.0.1", 0);
  EXPECT_TRUE(l.has_value()) << l.error().message();
  // Dial can finish before Accept is called on the same thread, because the kernel completes the
  // handshake and queues the connection.
  auto c = TcpConn::Dial(ctx, "127.0.0.1", (*l)->port());
  EXPECT_TRUE(c.has_value()) << c.error().message();
  auto s = (*l)->Accept(ctx);
  EXPECT_TRUE(s.has_value()) << s.error().message();
  return Pair{std::move(*l), std::move(*c), std::move(*s)};
}

// Returns a failure as text, so that the comparison in the test prints the reason.
std::string ReadString(TcpConn& conn, size_t n) {
  std::string buf(n, '\0');
  auto st = conn.ReadFull(Context().WithTimeout(5s), buf.data(), n);
  return st ? buf : "error: " + st.error().message();
}

TEST(Tcp, ListenChoosesPortAndAddressesMatch) {
  Pair p = Connect();
  ASSERT_NE(p.listener->port(), 0);
  EXPECT_EQ(p.listener->Addr(), fmt::format("127.0.0.1:{}", p.listener->port()));
  EXPECT_EQ(p.client.RemoteAddr(), p.listener->Addr());
  // The server end sees the client's system-chosen port, so the two ends must name the same
  // address.
  EXPECT_EQ(p.server.RemoteAddr(), p.client.LocalAddr());
}

TEST(Tcp, RoundTripBothDirections) {
  Pair p = Connect();
  Context ctx = Context().WithTimeout(5s);
  ASSERT_TRUE(p.client.WriteAll(ctx, "hello"));
  EXPECT_EQ(ReadString(p.server, 5), "hello");
  ASSERT_TRUE(p.server.WriteAll(ctx, "back"));
  EXPECT_EQ(ReadString(p.client, 4), "back");
}

TEST(Tcp, LargeWriteCompletesAgainstSlowReader) {
  // Several MiB overflow the socket buffers, so the writer must wait for
  // POLLOUT while the reader drains.
  Pair p = Connect();
  std::string data(8 << 20, '\0');
  // 131 is odd, so the bytes run through all 256 values before repeating; lost or shifted data
  // would then show up as a difference.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131);
  // The writer needs its own thread: on this one it would fill the buffers and wait for a reader
  // that never starts.
  auto writer = std::async(std::launch::async, [&] {
    return p.client.WriteAll(Context().WithTimeout(20s), data);
  });
  std::string got(data.size(), '\0');
  auto st = p.server.ReadFull(Context().WithTimeout(20s), got.data(), got.size());
  ASSERT_TRUE(st) << st.error().message();
  ASSERT_TRUE(writer.get());
  // Compared as a bool, so that a mismatch does not print two 8 MiB strings.
  EXPECT_TRUE(got == data);
}

TEST(Tcp, EndOfStreamAtBoundaryIsEOFAndWithinIsUnexpected) {
  {
    Pair p = Connect();
    // Shuts the client down with nothing sent, so the server's stream ends before its first byte.
    ASSERT_TRUE(p.client.Close());
    std::string buf(4, '\0');
    auto st = p.server.ReadFull(Context().WithTimeout(5s), buf.data(), 4);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "EOF");
    EXPECT_TRUE(Is(st.error(), ErrorCode::kEOF));
  }
  {
    Pair p = Connect();
    // Two of the four bytes arrive before the end, so ReadFull has got == 2 and must not report a
    // plain EOF.
    ASSERT_TRUE(p.client.WriteAll(Context().WithTimeout(5s), "ab"));
    ASSERT_TRUE(p.client.Close());
    std::string buf(4, '\0');
    auto st = p.server.ReadFull(Context().WithTimeout(5s), buf.data(), 4);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "unexpected EOF");
    EXPECT_FALSE(Is(st.error(), ErrorCode::kEOF));
  }
}

TEST(Tcp, ReadEndsAtDeadline) {
  Pair p = Connect();
  auto start = Clock::now();
  char c;
  auto st = p.server.ReadFull(Context().WithTimeout(50ms), &c, 1);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "context deadline exceeded");
  EXPECT_LT(Clock::now() - start, 2s);
}

TEST(Tcp, WriteEndsAtDeadlineWhenPeerNeverReads) {
  Pair p = Connect();
  // 64 MiB is meant to be more than the socket buffers take, so the write has to wait for a peer
  // that never reads.
  std::string chunk(64 << 20, 'x');
  auto st = p.client.WriteAll(Context().WithTimeout(100ms), chunk);
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrorCode::kDeadlineExceeded));
}

TEST(Tcp, CancelEndsBlockedReadAtOnce) {
  Pair p = Connect();
  Context ctx = Context().WithCancel();
  auto reader = std::async(std::launch::async, [&] {
    char c;
    return p.server.ReadFull(ctx, &c, 1);
  });
  // Gives the reader time to block. If it starts late, its first look at the context still yields
  // the same error.
  std::this_thread::sleep_for(30ms);
  auto start = Clock::now();
  ctx.Cancel();
  auto st = reader.get();
  EXPECT_LT(Clock::now() - start, 1s);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "context canceled");
}

TEST(Tcp, CloseFromAnotherThreadInterruptsBlockedCalls) {
  Pair p = Connect();
  auto reader = std::async(std::launch::async, [&] {
    char c;
    // This context has no deadline or cancellation, so only Close can end the call.
    return p.server.ReadFull(Context(), &c, 1);
  });
  auto acceptor = std::async(std::launch::async, [&] { return p.listener->Accept(Context()); });
  std::this_thread::sleep_for(30ms);
  ASSERT_TRUE(p.server.Close());
  ASSERT_TRUE(p.listener->Close());
  ASSERT_EQ(reader.wait_for(2s), std::future_status::ready);
  ASSERT_EQ(acceptor.wait_for(2s), std::future_status::ready);
  auto st = reader.get();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), kErrClosed);
  auto acc = acceptor.get();
  ASSERT_FALSE(acc);
  EXPECT_EQ(acc.error().message(), kErrClosed);
  // Closing again reports the closed state; writing too.
  EXPECT_EQ(p.server.Close().error().message(), kErrClosed);
  EXPECT_EQ(p.server.WriteAll(Context(), "x").error().message(), kErrClosed);
}

TEST(Tcp, AcceptEndsWhenContextEnds) {
  auto l = TcpListener::Listen("127.0.0.1", 0);
  ASSERT_TRUE(l);
  auto acc = (*l)->Accept(Context().WithTimeout(30ms));
  ASSERT_FALSE(acc);
  EXPECT_EQ(acc.error().message(), "context deadline exceeded");
}

TEST(Tcp, DialErrorsNameTheTarget) {
  // Find a port nobody listens on: listen, note it, close.
  uint16_t port;
  {
    // The listener is destroyed at the end of this block, which frees the port for the refused
    // dial.
    auto l = TcpListener::Listen("127.0.0.1", 0);
    ASSERT_TRUE(l);
    port = (*l)->port();
  }
  auto c = TcpConn::Dial(Context().WithTimeout(5s), "127.0.0.1", port);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), fmt::format("dial tcp 127.0.0.1:{}: connection refused", port));
}

TEST(Tcp, ListenErrorsNameTheAddress) {
  auto l = TcpListener::Listen("127.0.0.1", 0);
  ASSERT_TRUE(l);
  // SO_REUSEADDR does not let a second socket bind a port on Linux while another one is listening
  // on it.
  auto again = TcpListener::Listen("127.0.0.1", (*l)->port());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(),
            fmt::format("listen tcp 127.0.0.1:{}: address already in use", (*l)->port()));
}

TEST(Tcp, WriteToPeerThatWentAwayFails) {
  Pair p = Connect();
  p.server = TcpConn();  // destroyed: the peer's socket is closed
  Context ctx = Context().WithTimeout(5s);
  Status st = Ok();
  // The first writes may still land in the kernel buffer before the reset
  // arrives; a bounded number of attempts must see the failure.
  for (int i = 0; i < 100 && st; ++i) {
    st = p.client.WriteAll(ctx, std::string(4096, 'x'));
    if (st) std::this_thread::sleep_for(5ms);
  }
  ASSERT_FALSE(st);
  // Only the prefix is checked, since the kernel may report either a reset connection or a broken
  // pipe.
  EXPECT_TRUE(st.error().message().starts_with("write: ")) << st.error().message();
}

}  // namespace
}  // namespace marrowtide
