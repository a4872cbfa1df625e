// Client: the DeviceDriver for the platforms driven by the sidecar process
// (android, ios). Every operation is exactly one unary call of the Driver
// service in proto/driverpb/driver.proto; the client converts units and
// records and adds nothing else: no retries, no deadline of its own, and a
// failed call's status is returned as the operation's error.
//
//   auto client = Client::Dial("127.0.0.1:4242");       // does not connect yet
//   Context ready = ctx.WithTimeout(30s);
//   if (auto st = (*client)->WaitForHealth(ready, 250ms); !st) ...
//   (*client)->Tap(ctx, 120, 480);
//
// Every call is bounded by its Context: the Context's deadline becomes the
// call's gRPC deadline, and cancelling the Context cancels the call in
// flight. A call ended that way reports kCancelled or kDeadlineExceeded.
//
// Thread safety: operations may be called from several threads at once (the
// loop's four concurrent captures); Close may be called at any time, after
// which every operation fails.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "driver/driver.h"

namespace marrowtide::driver::sidecar {

struct Conn;  // the gRPC channel and the Driver stub on it

// The low 32 bits of a coordinate, as the wire's int32 fields carry it.
int32_t Low32(int64_t v);
// Whole milliseconds of d, truncated toward zero (1.9ms -> 1).
int64_t TruncMillis(Duration d);
// Unix milliseconds of t; 0 for the zero time.
int64_t UnixMillisOrZero(WallTime t);

class Client : public DeviceDriver {
 public:
  // A client for host:port over plain TCP. Creating it does not connect; the
  // first call does. Fails with "dial sidecar: ..." when the address cannot
  // be used at all.
  [[nodiscard]] static Result<std::unique_ptr<Client>> Dial(const std::string& address);
  ~Client() override;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Drops the connection. Idempotent.
  Status Close();
  // Asks Health until it answers ready, at once and then every poll
  // interval (100ms when zero or less); the context's error when it ends
  // first.
  [[nodiscard]] Status WaitForHealth(const Context& ctx, Duration poll_interval);

  // Every launch hands the app the run's agent token (agent/token.h) when
  // one is set.
  Status Launch(const Context& ctx, const std::string& bundle_id, bool clear_state) override;
  void set_agent_token(std::string token) { agent_token_ = std::move(token); }
  Status Terminate(const Context& ctx) override;
  Status Tap(const Context& ctx, int x, int y) override;
  Status TapSelector(const Context& ctx, const std::string& selector) override;
  Status InputText(const Context& ctx, const std::string& text) override;
  Status Swipe(const Context& ctx, int from_x, int from_y, int to_x, int to_y,
               Duration duration) override;
  Status PressKey(const Context& ctx, const std::string& key) override;
  Result<Image> Screenshot(const Context& ctx) override;
  Result<std::string> Hierarchy(const Context& ctx) override;
  Result<std::vector<LogEntry>> RecentLogs(const Context& ctx, WallTime since,
                                           const std::string& min_level) override;
  Status WaitForIdle(const Context& ctx, Duration timeout) override;
  Result<driver::Health> Health(const Context& ctx) override;
  Result<marrowtide::Metrics> Metrics(const Context& ctx, const std::string& bundle_id) override;

 private:
  explicit Client(std::shared_ptr<Conn> conn);
  std::string agent_token_;
  // The connection, or nullptr once closed. Each call holds its own
  // reference, so Close never pulls the stub from under a call in flight.
  std::shared_ptr<Conn> conn() const;

  mutable std::mutex mu_;
  std::shared_ptr<Conn> conn_;  // guarded by mu_
};

}  // namespace marrowtide::driver::sidecar
