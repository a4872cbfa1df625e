// Test helpers: raw frames on real loopback sockets and a scripted app SDK
// that runs on its own thread. Every blocking call is bounded by
// kTestTimeout so a broken test fails instead of hanging.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "agent/protocol.h"
#include "base/tcp.h"

namespace marrowtide::agent::testing {

inline constexpr auto kTestTimeout = std::chrono::seconds(10);

inline Context TestContext() { return Context().WithTimeout(kTestTimeout); }

// A frame header for n payload bytes.
inline std::string Header(uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
          static_cast<char>(n)};
}

// Writes a frame carrying payload as is.
inline void SendFrame(TcpConn& conn, std::string_view payload) {
  ASSERT_TRUE(conn.WriteAll(TestContext(), Header(static_cast<uint32_t>(payload.size())) +
                                               std::string(payload)));
}

// Reads one frame's payload; "error: <text>" when that fails.
inline std::string ReadFrame(TcpConn& conn) {
  std::array<char, 4> h{};
  if (auto st = conn.ReadFull(TestContext(), h.data(), 4); !st) {
    return "error: " + st.error().message();
  }
  uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(h[0])) << 24 |
               static_cast<uint32_t>(static_cast<unsigned char>(h[1])) << 16 |
               static_cast<uint32_t>(static_cast<unsigned char>(h[2])) << 8 |
               static_cast<uint32_t>(static_cast<unsigned char>(h[3]));
  std::string payload(n, '\0');
  if (auto st = conn.ReadFull(TestContext(), payload.data(), n); !st) {
    return "error: " + st.error().message();
  }
  return payload;
}

// Both ends of one loopback connection.
struct SocketPair {
  std::unique_ptr<TcpListener> listener;
  TcpConn near;  // the side under test
  TcpConn far;   // the scripted peer
};

inline SocketPair Connect() {
  SocketPair p;
  auto l = TcpListener::Listen("127.0.0.1", 0);
  EXPECT_TRUE(l.has_value());
  p.listener = std::move(*l);
  auto far = TcpConn::Dial(TestContext(), "127.0.0.1", p.listener->port());
  EXPECT_TRUE(far.has_value());
  auto near = p.listener->Accept(TestContext());
  EXPECT_TRUE(near.has_value());
  p.near = std::move(*near);
  p.far = std::move(*far);
  return p;
}

// An app SDK stand-in: dials port and runs script with the connection on
// its own thread. The destructor waits for the script (which must bound
// its own calls, e.g. with TestContext()).
class FakeSdk {
 public:
  using Script = std::function<void(TcpConn&)>;
  FakeSdk(uint16_t port, Script script)
      : done_(std::async(std::launch::async, [port, script = std::move(script)] {
          auto conn = TcpConn::Dial(TestContext(), "127.0.0.1", port);
          ASSERT_TRUE(conn.has_value()) << conn.error().message();
          script(*conn);
        })) {}
  ~FakeSdk() { Wait(); }
  void Wait() {
    if (done_.valid()) done_.get();
  }

 private:
  std::future<void> done_;
};

inline constexpr std::string_view kGoodHello =
    R"({"type":"HELLO","protocol_version":1,"version":"1.2.3","platform":"android","app_package":"com.example.app"})";

}  // namespace marrowtide::agent::testing
