// FakeSdk: plays the app's SDK on a real loopback socket for the runner's
// tests and the loop benchmark. It dials the host's agent listener, sends a
// HELLO, then answers every PAUSE with whatever bytes its replier returns
// (a well-formed STATE frame, or garbage to test the host's error paths),
// and records every message the host sent.
//
//   FakeSdk sdk(listener->port(), [](uint64_t id) {
//     return FakeSdk::StateFrame(id, R"({"screen":"Home"})");
//   });
//
// Frames are built here by hand, not with the agent's writer, so that tests
// can send what a correct writer never would.
//
// Thread safety: the SDK runs on a thread of its own; Received and Stop may
// be called from any thread. The destructor stops the thread.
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

namespace marrowtide::runner {

class FakeSdk {
 public:
  // The bytes written in answer to the PAUSE with this id; empty sends
  // nothing (an SDK that stops answering).
  using Replier = std::function<std::string(uint64_t pause_id)>;

  FakeSdk(uint16_t port, Replier replier, std::string hello = HelloFrame());
  ~FakeSdk();
  FakeSdk(const FakeSdk&) = delete;
  FakeSdk& operator=(const FakeSdk&) = delete;

  // What the host sent, in order: "PAUSE 1", "RESUME 1", "GOODBYE shutdown",
  // or "bad <payload>" for a payload that could not be read.
  std::vector<std::string> Received() const;
  // Closes the connection and joins the thread. Idempotent.
  void Stop();
  // Waits until the host has closed the connection and the SDK has read
  // everything before that, at most `limit`; true when it has.
  bool WaitForEnd(Duration limit);
  // Like Stop, but resets the connection (RST) instead of closing it
  // cleanly, so the host's next write fails at once.
  void Abort();

  // A frame: 4-byte big-endian length, then the payload.
  static std::string Frame(std::string_view payload);
  // A frame whose header announces `length` bytes, followed by nothing.
  static std::string Header(uint32_t length);
  static std::string HelloFrame();
  // A STATE frame with the given raw snapshots object and exceptions array
  // (left out when empty).
  static std::string StateFrame(uint64_t id, std::string_view snapshots_json,
                                std::string_view exceptions_json = "");

 private:
  void Serve(uint16_t port, const std::string& hello);
  void Record(std::string entry);

  Replier replier_;
  Context ctx_ = Context::Background().WithCancel();
  mutable std::mutex mu_;
  int fd_ = -1;  // the connection's socket while Serve runs; guarded by mu_
  bool ended_ = false;  // Serve has returned; guarded by mu_
  std::condition_variable ended_cv_;
  std::vector<std::string> received_;
  std::thread thread_;
};

}  // namespace marrowtide::runner
