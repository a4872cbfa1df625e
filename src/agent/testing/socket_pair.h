// Test helpers for raw frames on real loopback sockets. Every blocking call
// is bounded by kTestTimeout so a broken test fails instead of hanging.
#pragma once

#include <array>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "agent/testing/fake_sdk.h"
#include "base/tcp.h"

namespace marrowtide::agent::testing {

inline constexpr auto kTestTimeout = std::chrono::seconds(10);

inline Context TestContext() { return Context().WithTimeout(kTestTimeout); }

// Writes a frame carrying payload as is.
inline void SendFrame(TcpConn& conn, std::string_view payload) {
  ASSERT_TRUE(conn.WriteAll(TestContext(), Frame(payload)));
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

}  // namespace marrowtide::agent::testing
