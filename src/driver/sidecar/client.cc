/*
 * Forwards device operations over gRPC to a sidecar process and turns each asynchronous call into
 * a blocking one. Dial checks the address and builds the channel and stub; an RPC method then
 * fills a request, takes its own reference to that connection and goes through Call to Invoke,
 * which waits until the callback has run. Request, reply and status live on the waiting thread's
 * stack, so nothing may return before that callback. The mutex covers only the connection pointer
 * and is not held during an RPC, so calls may overlap, and one under way outlasts Close.
 */
#include "driver/sidecar/client.h"

#include <grpcpp/grpcpp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <charconv>
#include <functional>

#include "driverpb/driver.grpc.pb.h"

namespace marrowtide::driver::sidecar {

namespace pb = marrowtide::driver::v1;

// Held by shared_ptr so that a call in progress keeps the channel and stub alive after the client
// has dropped its own reference.
struct Conn {
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<pb::Driver::Stub> stub;
};

namespace {

// Status code names as gRPC's own tools print them, so a failed call reads
// "rpc error: code = Unavailable desc = failed to connect to all addresses".
std::string_view CodeName(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::OK:
      return "OK";
    case grpc::StatusCode::CANCELLED:
      return "Canceled";
    case grpc::StatusCode::UNKNOWN:
      return "Unknown";
    case grpc::StatusCode::INVALID_ARGUMENT:
      return "InvalidArgument";
    case grpc::StatusCode::DEADLINE_EXCEEDED:
      return "DeadlineExceeded";
    case grpc::StatusCode::NOT_FOUND:
      return "NotFound";
    case grpc::StatusCode::ALREADY_EXISTS:
      return "AlreadyExists";
    case grpc::StatusCode::PERMISSION_DENIED:
      return "PermissionDenied";
    case grpc::StatusCode::RESOURCE_EXHAUSTED:
      return "ResourceExhausted";
    case grpc::StatusCode::FAILED_PRECONDITION:
      return "FailedPrecondition";
    case grpc::StatusCode::ABORTED:
      return "Aborted";
    case grpc::StatusCode::OUT_OF_RANGE:
      return "OutOfRange";
    case grpc::StatusCode::UNIMPLEMENTED:
      return "Unimplemented";
    case grpc::StatusCode::INTERNAL:
      return "Internal";
    case grpc::StatusCode::UNAVAILABLE:
      return "Unavailable";
    case grpc::StatusCode::DATA_LOSS:
      return "DataLoss";
    case grpc::StatusCode::UNAUTHENTICATED:
      return "Unauthenticated";
    // The code comes from the peer, so a number outside the enumerators must still get a name.
    default:
      return "Unknown";
  }
}

// A failed call as an Error. A call that the context ended carries the
// context's own text and identity, so callers can tell a passed deadline.
Error StatusError(const grpc::Status& st, const Context& ctx) {
  grpc::StatusCode code = st.error_code();
  std::string desc = st.error_message();
  std::optional<Error> ctx_err;
  // Only these two codes can stem from the context. Another failure, such as UNAVAILABLE, keeps
  // its own text even if the context has ended meanwhile.
  if (code == grpc::StatusCode::CANCELLED || code == grpc::StatusCode::DEADLINE_EXCEEDED) {
    ctx_err = ctx.Err();
  }
  if (ctx_err) {
    // Ended by the context (whether gRPC's timer or our TryCancel won).
    desc = ctx_err->message();
    // The context decides the code, not gRPC: when a passed deadline led to TryCancel and gRPC
    // reports CANCELLED, the error still reads DeadlineExceeded.
    code = Is(*ctx_err, ErrorCode::kDeadlineExceeded) ? grpc::StatusCode::DEADLINE_EXCEEDED
                                                      : grpc::StatusCode::CANCELLED;
  }
  // Taken from the code rather than from ctx_err, so a cancellation or deadline reported while the
  // context is still live gets the matching identity too.
  ErrorCode identity = code == grpc::StatusCode::CANCELLED           ? ErrorCode::kCancelled
                       : code == grpc::StatusCode::DEADLINE_EXCEEDED ? ErrorCode::kDeadlineExceeded
                                                                     : ErrorCode::kUnknown;
  return Error(fmt::format("rpc error: code = {} desc = {}", CodeName(code), desc), identity);
}

// One unary call bounded by ctx: its deadline becomes the call's deadline
// and its cancellation cancels the call. `start` begins the call on the
// callback API and must invoke the callback exactly once.
Status Invoke(
    const Context& ctx,
    const std::function<void(grpc::ClientContext*, std::function<void(grpc::Status)>)>& start) {
  // A context that has already ended starts no call, and its error is returned as it is, without
  // the "rpc error" wording.
  if (auto err = ctx.Err()) {
    return std::unexpected(*err);
  }
  grpc::ClientContext call;
  if (auto deadline = ctx.Deadline()) {
    // The context's deadline is on Clock while gRPC is given a system_clock time here, so the time
    // left is carried over: a deadline 5 s ahead becomes the system time now plus 5 s.
    call.set_deadline(std::chrono::system_clock::now() + (*deadline - Clock::now()));
  }
  // The callback runs on a gRPC thread; an eventfd lets one poll wait for it and for the context's
  // cancellation together.
  int done_fd = eventfd(0, EFD_CLOEXEC);
  if (done_fd < 0) return std::unexpected(ErrnoError("eventfd", errno));
  grpc::Status result;
  start(&call, [&result, done_fd](grpc::Status st) {
    // Must be stored before the write below: that write wakes the waiting thread, which then reads
    // result and leaves the frame it lives in.
    result = std::move(st);
    uint64_t one = 1;
    (void)!write(done_fd, &one, sizeof one);
  });

  bool cancelled = false;
  for (;;) {
    pollfd fds[2] = {{done_fd, POLLIN, 0}, {ctx.CancelFd(), POLLIN, 0}};
    // Once cancelled, only done_fd is watched, with no timeout. A cancel descriptor that stays
    // readable or a deadline already passed would otherwise wake poll again and again until the
    // callback comes.
    int n = poll(fds, cancelled ? 1 : 2, cancelled ? -1 : ctx.PollTimeoutMillis());
    if (n < 0 && errno == EINTR) continue;
    // Looked at before the cancellation, so a call that finishes in the same moment keeps its real
    // result.
    if (fds[0].revents & POLLIN) break;
    // Cancelled, or past the deadline (gRPC ends the call by itself then,
    // TryCancel only makes sure). The callback still has to run before
    // `call` and `result` may leave this frame.
    if (!cancelled && (n == 0 || (fds[1].revents & POLLIN))) {
      call.TryCancel();
      cancelled = true;
    }
  }
  close(done_fd);
  if (result.ok()) return Ok();
  return std::unexpected(StatusError(result, ctx));
}

// One call on the connection, or the closed error once Close has run.
template <typename Start>
Status Call(const std::shared_ptr<Conn>& conn, const Context& ctx, Start&& start) {
  // Conn is the caller's temporary from conn(), which lives until this function returns; that
  // keeps the stub valid if Close runs during the call.
  if (!conn) return MakeError("sidecar: client is closed");
  pb::Driver::Stub::async_interface* a = conn->stub->async();
  return Invoke(ctx, [&](grpc::ClientContext* call, std::function<void(grpc::Status)> cb) {
    start(a, call, std::move(cb));
  });
}

}  // namespace

// Keeps the low 32 bits and reads them as signed, so larger values wrap instead of saturating:
// 4294967297 gives 1 and 2147483648 gives -2147483648.
int32_t Low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// Rounds toward zero: 1.9 ms gives 1, and a positive duration under a millisecond gives 0.
int64_t TruncMillis(Duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Zero stays zero, the value that selects every log line. Other times round down, also before the
// epoch, so the bound sent is never later than the one asked for: 10.7 ms gives 10 and -0.5 ms
// gives -1.
int64_t UnixMillisOrZero(WallTime t) {
  if (t.time_since_epoch().count() == 0) return 0;
  return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

Result<std::unique_ptr<Client>> Client::Dial(const std::string& address) {
  // gRPC accepts any target and fails later; reject what can never be a
  // host:port here, so the mistake is reported where it was made.
  size_t colon = address.rfind(':');
  int port = 0;
  // The last colon is used, so "[::1]:50051" splits before the port. A missing colon or an empty
  // host as in ":80" fails here, before the pointers below are formed.
  bool ok = colon != std::string::npos && colon > 0;
  if (ok) {
    const char* begin = address.data() + colon + 1;
    const char* end = address.data() + address.size();
    auto [ptr, ec] = std::from_chars(begin, end, port);
    // The whole rest must be a number in range: "host:", "host:80x", "host:0" and "host:70000" are
    // all refused.
    ok = ec == std::errc() && ptr == end && port > 0 && port <= 65535;
  }
  if (!ok) {
    return Errorf("dial sidecar: invalid address {}", Quote(address));
  }
  grpc::ChannelArguments args;
  // The sidecar is always on loopback; a proxy configured for the outside
  // world must not be asked to reach it.
  args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  auto conn = std::make_shared<Conn>();
  // Creating the channel does not wait for a connection, so Dial can succeed with no sidecar
  // running; WaitForHealth is what finds out.
  conn->channel = grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), args);
  if (!conn->channel) return Errorf("dial sidecar: cannot create channel for {}", address);
  conn->stub = pb::Driver::NewStub(conn->channel);
  return std::unique_ptr<Client>(new Client(std::move(conn)));
}

Client::Client(std::shared_ptr<Conn> conn) : conn_(std::move(conn)) {}
Client::~Client() = default;

// Hands out a copy under the lock, so the caller can run a long RPC without holding the mutex.
// Null after Close, which Call turns into an error.
std::shared_ptr<Conn> Client::conn() const {
  std::lock_guard lock(mu_);
  return conn_;
}

// Drops only the client's reference: calls under way hold their own and run to their end. Closing
// twice does no harm and returns Ok again.
Status Client::Close() {
  std::lock_guard lock(mu_);
  conn_.reset();
  return Ok();
}

// Treats a failed Health call like a sidecar that is not ready yet and tries again, since refused
// connections are normal during startup. Apart from success, only a failing SleepFor ends the
// loop, so ctx should carry a deadline.
Status Client::WaitForHealth(const Context& ctx, Duration poll_interval) {
  // A zero or negative interval would make the loop spin.
  if (poll_interval <= Duration::zero()) poll_interval = std::chrono::milliseconds(100);
  for (;;) {
    auto health = Health(ctx);
    if (health && health->ready) return Ok();
    if (auto st = SleepFor(ctx, poll_interval); !st) return st;
  }
}

Status Client::Launch(const Context& ctx, const std::string& bundle_id, bool clear_state) {
  pb::LaunchRequest req;
  req.set_bundle_id(bundle_id);
  req.set_clear_state(clear_state);
  // Without a token the field is left unset. Launch is the only request here that carries it.
  if (!agent_token_.empty()) req.set_agent_token(agent_token_);
  pb::Empty resp;
  return Call(conn(), ctx,
              [&](auto* a, auto* call, auto cb) { a->Launch(call, &req, &resp, std::move(cb)); });
}

Status Client::Terminate(const Context& ctx) {
  pb::Empty req, resp;
  return Call(conn(), ctx, [&](auto* a, auto* call, auto cb) {
    a->Terminate(call, &req, &resp, std::move(cb));
  });
}

Status Client::Tap(const Context& ctx, int x, int y) {
  pb::Point req;
  req.set_x(Low32(x));
  req.set_y(Low32(y));
  pb::Empty resp;
  return Call(conn(), ctx,
              [&](auto* a, auto* call, auto cb) { a->Tap(call, &req, &resp, std::move(cb)); });
}

// The selector is sent as it stands; neither its syntax nor a match is checked on this side.
Status Client::TapSelector(const Context& ctx, const std::string& selector) {
  pb::Selector req;
  req.set_value(selector);
  pb::Empty resp;
  return Call(conn(), ctx, [&](auto* a, auto* call, auto cb) {
    a->TapSelector(call, &req, &resp, std::move(cb));
  });
}

Status Client::InputText(const Context& ctx, const std::string& text) {
  pb::Text req;
  req.set_value(text);
  pb::Empty resp;
  return Call(conn(), ctx, [&](auto* a, auto* call, auto cb) {
    a->InputText(call, &req, &resp, std::move(cb));
  });
}

Status Client::Swipe(const Context& ctx, int from_x, int from_y, int to_x, int to_y,
                     Duration duration) {
  pb::SwipeRequest req;
  req.mutable_from()->set_x(Low32(from_x));
  req.mutable_from()->set_y(Low32(from_y));
  req.mutable_to()->set_x(Low32(to_x));
  req.mutable_to()->set_y(Low32(to_y));
  // Whole milliseconds only, so a swipe shorter than 1 ms is sent as 0.
  req.set_duration_millis(TruncMillis(duration));
  pb::Empty resp;
  return Call(conn(), ctx,
              [&](auto* a, auto* call, auto cb) { a->Swipe(call, &req, &resp, std::move(cb)); });
}

Status Client::PressKey(const Context& ctx, const std::string& key) {
  pb::PressKeyRequest req;
  req.set_key(key);
  pb::Empty resp;
  return Call(conn(), ctx,
              [&](auto* a, auto* call, auto cb) { a->PressKey(call, &req, &resp, std::move(cb)); });
}

Result<Image> Client::Screenshot(const Context& ctx) {
  pb::Empty req;
  pb::Image resp;
  if (auto st = Call(
          conn(), ctx,
          [&](auto* a, auto* call, auto cb) { a->Screenshot(call, &req, &resp, std::move(cb)); });
      !st)
    return std::unexpected(st.error());
  // Reached only after a successful call; the bytes are copied out because resp ends with this
  // frame. An empty PNG passes through as a success.
  return Image{.png = resp.png(), .width = resp.width(), .height = resp.height()};
}

Result<std::string> Client::Hierarchy(const Context& ctx) {
  pb::Empty req;
  pb::HierarchyJSON resp;
  if (auto st = Call(
          conn(), ctx,
          [&](auto* a, auto* call, auto cb) { a->Hierarchy(call, &req, &resp, std::move(cb)); });
      !st)
    return std::unexpected(st.error());
  // The JSON is returned as received, without being parsed or checked.
  return resp.json();
}

// Both filters are applied by the sidecar: nothing is filtered or sorted again here, and an empty
// reply gives an empty vector, not an error.
Result<std::vector<LogEntry>> Client::RecentLogs(const Context& ctx, WallTime since,
                                                 const std::string& min_level) {
  pb::RecentLogsRequest req;
  req.set_since_unix_millis(UnixMillisOrZero(since));
  req.set_level_at_least(min_level);
  pb::LogEntries resp;
  if (auto st = Call(
          conn(), ctx,
          [&](auto* a, auto* call, auto cb) { a->RecentLogs(call, &req, &resp, std::move(cb)); });
      !st)
    return std::unexpected(st.error());
  std::vector<LogEntry> entries;
  entries.reserve(resp.entries_size());
  for (const auto& e : resp.entries()) {
    entries.push_back({.unix_millis = e.unix_millis(),
                       .level = e.level(),
                       .tag = e.tag(),
                       .message = e.message()});
  }
  return entries;
}

// Two limits apply: timeout travels in the request for the sidecar to use, while ctx bounds the
// RPC itself. If ctx ends first, the call fails with the context's error.
Status Client::WaitForIdle(const Context& ctx, Duration timeout) {
  pb::Duration req;
  req.set_millis(TruncMillis(timeout));
  pb::Empty resp;
  return Call(conn(), ctx, [&](auto* a, auto* call, auto cb) {
    a->WaitForIdle(call, &req, &resp, std::move(cb));
  });
}

Result<driver::Health> Client::Health(const Context& ctx) {
  pb::Empty req;
  pb::HealthStatus resp;
  if (auto st =
          Call(conn(), ctx,
               [&](auto* a, auto* call, auto cb) { a->Health(call, &req, &resp, std::move(cb)); });
      !st)
    return std::unexpected(st.error());
  // A sidecar that answers ready = false is still a successful result, so callers must test both.
  // Inside a member function plain Health names the method, hence the qualified type.
  return driver::Health{
      .ready = resp.ready(), .version = resp.version(), .platform = resp.platform()};
}

Result<marrowtide::Metrics> Client::Metrics(const Context& ctx, const std::string& bundle_id) {
  pb::MetricsRequest req;
  req.set_bundle_id(bundle_id);
  pb::MetricsResponse resp;
  if (auto st =
          Call(conn(), ctx,
               [&](auto* a, auto* call, auto cb) { a->Metrics(call, &req, &resp, std::move(cb)); });
      !st)
    return std::unexpected(st.error());
  // Figures are passed on without conversion, so their units are the sidecar's.
  return marrowtide::Metrics{.cpu_percent = resp.cpu_percent(),
                         .heap_bytes = resp.heap_bytes(),
                         .total_memory_bytes = resp.total_memory_bytes()};
}

}  // namespace marrowtide::driver::sidecar
