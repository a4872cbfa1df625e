// FakeSdk: plays the app's SDK on a real loopback socket for the tests of
// the agent and the runner, and for the loop benchmark. It dials the host's
// agent listener on a thread of its own and then either
//
//  - speaks the protocol: sends a HELLO, answers every PAUSE with whatever
//    bytes its replier returns (a well-formed STATE frame, or garbage to test
//    the host's error paths), and records every message the host sent:
//
//      FakeSdk sdk(listener->port(), [](uint64_t id) {
//        return StateFrame(id, R"({"screen":"Home"})");
//      });
//
//  - or runs a script on the raw connection, for tests that write frames
//    byte by byte:
//
//      FakeSdk sdk(server->port(), [](TcpConn& c) { ... });
//
// Frames are built here by hand, not with the agent's writer, so that tests
// can send what a correct writer never would.
//
// Thread safety: Received, Stop, Wait and WaitForEnd may be called from any
// thread. The destructor stops the thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/tcp.h"

namespace marrowtide::agent::testing {

// A frame: 4-byte big-endian length, then the payload.
std::string Frame(std::string_view payload);
// A frame header that announces `length` bytes.
std::string Header(uint32_t length);
// The HELLO FakeSdk sends unless told otherwise, as a frame.
std::string HelloFrame();
// A STATE frame with the given raw snapshots object and exceptions array
// (left out when empty).
std::string StateFrame(uint64_t id, std::string_view snapshots_json,
                       std::string_view exceptions_json = "");

// A HELLO payload from an Android app.
inline constexpr std::string_view kGoodHello =
    R"({"type":"HELLO","protocol_version":1,"version":"1.2.3","platform":"android","app_package":"com.example.app"})";

class FakeSdk {
 public:
  // The bytes written in answer to the PAUSE with this id; empty sends
  // nothing (an SDK that stops answering).
  using Replier = std::function<std::string(uint64_t pause_id)>;
  // Runs on the connection in place of the protocol; it must bound its own
  // calls (Stop does not interrupt it).
  using Script = std::function<void(TcpConn&)>;

  FakeSdk(uint16_t port, Replier replier, std::string hello = HelloFrame());
  FakeSdk(uint16_t port, Script script);
  ~FakeSdk();
  FakeSdk(const FakeSdk&) = delete;
  FakeSdk& operator=(const FakeSdk&) = delete;

  // What the host sent, in order: "PAUSE 1", "RESUME 1", "GOODBYE shutdown",
  // or "bad <payload>" for a payload that could not be read; a script that
  // never ran because the dial failed leaves "error: dial: <message>".
  std::vector<std::string> Received() const;
  // Closes the connection and joins the thread. Idempotent.
  void Stop();
  // Joins the thread once it has finished on its own (the script returned,
  // or the host closed the connection).
  void Wait();
  // Waits until the host has closed the connection and the SDK has read
  // everything before that, at most `limit`; true when it has.
  bool WaitForEnd(Duration limit);
  // Like Stop, but resets the connection (RST) instead of closing it
  // cleanly, so the host's next write fails at once.
  void Abort();

 private:
  void Run(std::function<void()> body);
  void Serve(uint16_t port, const std::string& hello);
  void Record(std::string entry);

  Replier replier_;
  Context ctx_ = Context::Background().WithCancel();
  mutable std::mutex mu_;
  int fd_ = -1;  // the connection's socket while Serve runs; guarded by mu_
  bool ended_ = false;  // the thread's work has returned; guarded by mu_
  std::condition_variable ended_cv_;
  std::vector<std::string> received_;
  std::thread thread_;
};

}  // namespace marrowtide::agent::testing
