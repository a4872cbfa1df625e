/*
 * The tests run a real Client against an in-process gRPC server on a loopback port, so requests
 * and replies cross the actual wire encoding. A test sets the fake service's answers, calls the
 * client, then compares what the fake recorded or what the client returned. Handlers run on the
 * server's threads, so recorded messages are written there under the fake's mutex. The fixture
 * builds a new server and client for each test. Unit conversion, address checks and refused
 * connections are tested without a server.
 */
#include "driver/sidecar/client.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "driverpb/driver.grpc.pb.h"

namespace marrowtide::driver::sidecar {
namespace {

namespace pb = marrowtide::driver::v1;
using namespace std::chrono_literals;

// A Driver service that records what it was sent and answers from fields
// the test sets. Health turns ready after `not_ready_calls` calls.
class FakeService final : public pb::Driver::Service {
 public:
  // Guards the recorded requests and the prepared replies. A test must not hold it during a client
  // call, since the handler would wait for it until the call's deadline.
  std::mutex mu;
  pb::LaunchRequest launch;
  pb::Point tap;
  pb::SwipeRequest swipe;
  pb::Duration idle;
  pb::RecentLogsRequest logs_req;
  pb::LogEntries logs;
  pb::Image image;
  pb::MetricsResponse metrics;
  std::string selector, text, key, hierarchy;
  // Atomic because Health counts without taking mu while the test thread reads the total.
  std::atomic<int> health_calls{0};
  int not_ready_calls = 0;
  // Returned by every handler except Health. Set it before the call, since some handlers read it
  // without mu.
  grpc::Status fail_with = grpc::Status::OK;
  std::atomic<bool> idle_blocks{false};

  grpc::Status Launch(grpc::ServerContext*, const pb::LaunchRequest* r, pb::Empty*) override {
    std::lock_guard l(mu);
    launch = *r;
    return fail_with;
  }
  grpc::Status Terminate(grpc::ServerContext*, const pb::Empty*, pb::Empty*) override {
    return fail_with;
  }
  grpc::Status Tap(grpc::ServerContext*, const pb::Point* r, pb::Empty*) override {
    std::lock_guard l(mu);
    tap = *r;
    return fail_with;
  }
  grpc::Status TapSelector(grpc::ServerContext*, const pb::Selector* r, pb::Empty*) override {
    std::lock_guard l(mu);
    selector = r->value();
    return fail_with;
  }
  grpc::Status InputText(grpc::ServerContext*, const pb::Text* r, pb::Empty*) override {
    std::lock_guard l(mu);
    text = r->value();
    return fail_with;
  }
  grpc::Status Swipe(grpc::ServerContext*, const pb::SwipeRequest* r, pb::Empty*) override {
    std::lock_guard l(mu);
    swipe = *r;
    return fail_with;
  }
  grpc::Status PressKey(grpc::ServerContext*, const pb::PressKeyRequest* r, pb::Empty*) override {
    std::lock_guard l(mu);
    key = r->key();
    return fail_with;
  }
  grpc::Status Screenshot(grpc::ServerContext*, const pb::Empty*, pb::Image* out) override {
    std::lock_guard l(mu);
    *out = image;
    return fail_with;
  }
  grpc::Status Hierarchy(grpc::ServerContext*, const pb::Empty*, pb::HierarchyJSON* out) override {
    std::lock_guard l(mu);
    out->set_json(hierarchy);
    return fail_with;
  }
  grpc::Status RecentLogs(grpc::ServerContext*, const pb::RecentLogsRequest* r,
                          pb::LogEntries* out) override {
    std::lock_guard l(mu);
    logs_req = *r;
    *out = logs;
    return fail_with;
  }
  grpc::Status WaitForIdle(grpc::ServerContext* sc, const pb::Duration* r, pb::Empty*) override {
    {
      // The lock ends with this block, before the wait below, so a blocked call does not hold up
      // other handlers that need mu.
      std::lock_guard l(mu);
      idle = *r;
    }
    // Bounded: a test that blocks here cancels within a second.
    for (int i = 0; idle_blocks && !sc->IsCancelled() && i < 500; ++i) {
      // At 10ms a round, 500 rounds end the loop after about five seconds even if no cancellation
      // is seen.
      std::this_thread::sleep_for(10ms);
    }
    return fail_with;
  }
  grpc::Status Health(grpc::ServerContext*, const pb::Empty*, pb::HealthStatus* out) override {
    // Counted before the comparison, so the first call is 1: with not_ready_calls = 2, calls 1 and
    // 2 answer not ready and call 3 answers ready.
    int n = ++health_calls;
    out->set_ready(n > not_ready_calls);
    out->set_version("fake-1");
    out->set_platform("android");
    return grpc::Status::OK;
  }
  grpc::Status Metrics(grpc::ServerContext*, const pb::MetricsRequest* r,
                       pb::MetricsResponse* out) override {
    std::lock_guard l(mu);
    // The requested id is recorded in launch, so a Metrics call replaces the id a Launch left
    // there. MapsReplies reads it from that field.
    launch.set_bundle_id(r->bundle_id());
    *out = metrics;
    return fail_with;
  }
};

// One server and one connected client per test, with nothing carried over between tests.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    grpc::ServerBuilder b;
    // Port 0 lets the system choose. The chosen number is written to port_ by BuildAndStart, so
    // port_ is usable only after that.
    b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
    b.RegisterService(&service_);
    server_ = b.BuildAndStart();
    ASSERT_NE(server_, nullptr);
    auto c = Client::Dial(fmt::format("127.0.0.1:{}", port_));
    ASSERT_TRUE(c) << c.error().message();
    client_ = std::move(*c);
  }
  void TearDown() override {
    // The client goes first, so its channel is gone before the server stops. Calls still running
    // one second into the shutdown are cancelled.
    client_.reset();
    server_->Shutdown(std::chrono::system_clock::now() + 1s);
  }
  // A new five-second limit for each call, so a stuck call fails its test instead of hanging the
  // run.
  Context Ctx() { return Context().WithTimeout(5s); }

  // Declared before server_ and so destroyed after it: the server keeps a plain pointer to the
  // service.
  FakeService service_;
  int port_ = 0;
  std::unique_ptr<grpc::Server> server_;
  std::unique_ptr<Client> client_;
};

TEST(ClientUnits, TruncatesAndTakesLow32Bits) {
  EXPECT_EQ(TruncMillis(1900us), 1);
  EXPECT_EQ(TruncMillis(999us), 0);
  EXPECT_EQ(TruncMillis(250ms), 250);
  // 4294967297 is 2^32 + 1, so only the 1 is left in the low 32 bits.
  EXPECT_EQ(Low32(int64_t{4294967297}), 1);
  EXPECT_EQ(Low32(-1), -1);
  // 2^31 sets just the top bit of the low half, which is the sign bit of an int32.
  EXPECT_EQ(Low32(int64_t{2147483648}), -2147483648);
  EXPECT_EQ(UnixMillisOrZero(WallTime{}), 0);
  EXPECT_EQ(UnixMillisOrZero(WallTime{1s}), 1000);
  // 1999.999ms is cut to 1999, not rounded to 2000.
  EXPECT_EQ(UnixMillisOrZero(WallTime{1999999us}), 1999);
}

TEST(ClientDial, RejectsAddressesThatCannotBeHostAndPort) {
  // In order: nothing at all, no port, an empty port, a port that is not a number, no host, and a
  // port above 65535.
  for (std::string addr : {"", "127.0.0.1", "127.0.0.1:", "127.0.0.1:x", ":80", "h:70000"}) {
    auto c = Client::Dial(addr);
    ASSERT_FALSE(c) << addr;
    EXPECT_EQ(c.error().message(), "dial sidecar: invalid address " + Quote(addr));
  }
}

TEST_F(ClientTest, SendsRequestsWithConvertedUnits) {
  ASSERT_TRUE(client_->Launch(Ctx(), "com.example.fake", false));
  ASSERT_TRUE(client_->Tap(Ctx(), 10, 20));
  // 1900us here and 999us below are not whole milliseconds; they must arrive as 1 and 0.
  ASSERT_TRUE(client_->Swipe(Ctx(), 0, 0, 30, 40, 1900us));
  ASSERT_TRUE(client_->WaitForIdle(Ctx(), 999us));
  ASSERT_TRUE(client_->TapSelector(Ctx(), "id:submit"));
  ASSERT_TRUE(client_->InputText(Ctx(), "héllo"));
  ASSERT_TRUE(client_->PressKey(Ctx(), "volume_up"));
  // Taken only after the last call has returned, because the handlers need the same mutex.
  std::lock_guard l(service_.mu);
  EXPECT_EQ(service_.launch.bundle_id(), "com.example.fake");
  EXPECT_FALSE(service_.launch.clear_state());
  EXPECT_EQ(service_.tap.x(), 10);
  EXPECT_EQ(service_.tap.y(), 20);
  // Both points travel even when one is (0, 0).
  EXPECT_TRUE(service_.swipe.has_from());
  EXPECT_TRUE(service_.swipe.has_to());
  EXPECT_EQ(service_.swipe.to().x(), 30);
  EXPECT_EQ(service_.swipe.to().y(), 40);
  EXPECT_EQ(service_.swipe.duration_millis(), 1);
  EXPECT_EQ(service_.idle.millis(), 0);
  EXPECT_EQ(service_.selector, "id:submit");
  EXPECT_EQ(service_.text, "héllo");
  EXPECT_EQ(service_.key, "volume_up");
}

TEST_F(ClientTest, RecentLogsSendsSinceAndCopiesEntriesInOrder) {
  {
    std::lock_guard l(service_.mu);
    auto* a = service_.logs.add_entries();
    a->set_unix_millis(5);
    a->set_level("E");
    a->set_tag("App");
    a->set_message("boom");
    // Only the message is set, so this entry also passes through with its other fields at their
    // defaults.
    service_.logs.add_entries()->set_message("second");
  }
  auto zero = client_->RecentLogs(Ctx(), WallTime{}, "");
  ASSERT_TRUE(zero) << zero.error().message();
  EXPECT_EQ(service_.logs_req.since_unix_millis(), 0);
  EXPECT_EQ(service_.logs_req.level_at_least(), "");
  ASSERT_EQ(zero->size(), 2u);
  EXPECT_EQ((*zero)[0].unix_millis, 5);
  EXPECT_EQ((*zero)[0].level, "E");
  EXPECT_EQ((*zero)[0].tag, "App");
  EXPECT_EQ((*zero)[0].message, "boom");
  EXPECT_EQ((*zero)[1].message, "second");

  ASSERT_TRUE(client_->RecentLogs(Ctx(), WallTime{1s}, "E"));
  EXPECT_EQ(service_.logs_req.since_unix_millis(), 1000);
  EXPECT_EQ(service_.logs_req.level_at_least(), "E");
}

TEST_F(ClientTest, MapsReplies) {
  {
    std::lock_guard l(service_.mu);
    // The byte 0x89 is not valid UTF-8 on its own, so the comparison below also shows that image
    // data travels as raw bytes.
    service_.image.set_png("\x89PNG-bytes");
    service_.image.set_width(3);
    service_.image.set_height(4);
    service_.hierarchy = R"({"class":"root"})";
    // 12.5 has an exact binary form, which lets the test compare with EXPECT_EQ.
    service_.metrics.set_cpu_percent(12.5);
    service_.metrics.set_heap_bytes(1024);
    service_.metrics.set_total_memory_bytes(4096);
  }
  auto img = client_->Screenshot(Ctx());
  ASSERT_TRUE(img);
  EXPECT_EQ(img->png, "\x89PNG-bytes");
  EXPECT_EQ(img->width, 3);
  EXPECT_EQ(img->height, 4);
  auto h = client_->Hierarchy(Ctx());
  ASSERT_TRUE(h);
  EXPECT_EQ(*h, R"({"class":"root"})");
  auto m = client_->Metrics(Ctx(), "com.example.fake");
  ASSERT_TRUE(m);
  EXPECT_EQ(service_.launch.bundle_id(), "com.example.fake");
  EXPECT_EQ(m->cpu_percent, 12.5);
  EXPECT_EQ(m->heap_bytes, 1024);
  EXPECT_EQ(m->total_memory_bytes, 4096);
  auto health = client_->Health(Ctx());
  ASSERT_TRUE(health);
  EXPECT_TRUE(health->ready);
  EXPECT_EQ(health->version, "fake-1");
  EXPECT_EQ(health->platform, "android");
}

TEST_F(ClientTest, ZeroImageIsAnEmptyPicture) {
  // The fake's image was never set. A reply with all fields at their defaults is a success, not an
  // error.
  auto img = client_->Screenshot(Ctx());
  ASSERT_TRUE(img);
  EXPECT_TRUE(img->png.empty());
  EXPECT_EQ(img->width, 0);
  EXPECT_EQ(img->height, 0);
}

TEST_F(ClientTest, FailedCallReturnsItsStatusAndZeroValues) {
  service_.fail_with = grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "no device");
  // The fake fills in a reply as well as failing, yet the caller must get the error.
  service_.metrics.set_heap_bytes(7);
  auto st = client_->Tap(Ctx(), 1, 1);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "rpc error: code = FailedPrecondition desc = no device");
  auto m = client_->Metrics(Ctx(), "x");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), "rpc error: code = FailedPrecondition desc = no device");
}

TEST_F(ClientTest, CallEndsWhenContextIsCancelled) {
  service_.idle_blocks = true;
  // This context has no deadline, so only the cancel below can end the call from the client's
  // side.
  Context ctx = Context().WithCancel();
  // The lambda holds a copy of ctx. Cancelling the copy must reach the call, so copies share their
  // cancel state.
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(100ms);
    ctx.Cancel();
  });
  auto start = Clock::now();
  // The 10s is the idle timeout sent in the request; it does not limit the call itself.
  auto st = client_->WaitForIdle(ctx, 10s);
  // Joined before any ASSERT: returning early with a joinable std::thread would terminate the
  // program.
  canceller.join();
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrorCode::kCancelled)) << st.error().message();
  EXPECT_EQ(st.error().message(), "rpc error: code = Canceled desc = context canceled");
  // The cancel comes after 100ms, while the fake would block for about five seconds. Staying under
  // 3s shows that the cancel ended the call.
  EXPECT_LT(Clock::now() - start, 3s);
}

TEST_F(ClientTest, CallEndsAtContextDeadline) {
  service_.idle_blocks = true;
  // The context's 150ms must win over the 10s idle timeout in the request.
  auto st = client_->WaitForIdle(Context().WithTimeout(150ms), 10s);
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrorCode::kDeadlineExceeded)) << st.error().message();
}

TEST_F(ClientTest, WaitForHealthPollsUntilReady) {
  service_.not_ready_calls = 2;
  auto start = Clock::now();
  ASSERT_TRUE(client_->WaitForHealth(Ctx(), 0s));
  // Zero interval polls every 100ms: three calls take at least two waits.
  EXPECT_EQ(service_.health_calls.load(), 3);
  // The first call is made at once, then 100ms pass before the second and again before the third.
  EXPECT_GE(Clock::now() - start, 200ms);
}

TEST_F(ClientTest, WaitForHealthReturnsTheDeadlineError) {
  // Far more refusals than 300ms of polling can use up, so only the deadline can end the wait.
  service_.not_ready_calls = 1 << 30;
  auto st = client_->WaitForHealth(Context().WithTimeout(300ms), 50ms);
  ASSERT_FALSE(st);
  // The context's own text, without the "rpc error" prefix that a failed call carries.
  EXPECT_EQ(st.error().message(), "context deadline exceeded");
}

TEST(ClientNoServer, WaitForHealthTreatsRefusalAsNotReady) {
  // A port nothing listens on: every Health fails, the wait ends at the deadline.
  auto c = Client::Dial("127.0.0.1:1");
  // Dial succeeds because it does not connect; the refusal first shows in Health.
  ASSERT_TRUE(c);
  auto st = (*c)->WaitForHealth(Context().WithTimeout(400ms), 100ms);
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrorCode::kDeadlineExceeded));
}

TEST_F(ClientTest, ClosedClientFailsEveryCall) {
  ASSERT_TRUE(client_->Close());
  ASSERT_TRUE(client_->Close());
  // The server is still up and its Terminate would answer OK, so this failure comes from the
  // client itself.
  auto st = client_->Terminate(Ctx());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "sidecar: client is closed");
}

}  // namespace
}  // namespace marrowtide::driver::sidecar
