/*
 * Runs Server::Accept, with and without a token, and the conversation of Conn against real
 * loopback sockets. The host's calls are the code under test; a FakeSdk script plays the app on
 * its own thread and dials the server's port. The listener is bound before a script starts, so an
 * app may connect ahead of the call to Accept. Values that a script stores in the test's locals
 * are read after Wait has joined its thread, which is what makes reading them free of races.
 */
#include "agent/server.h"

#include <algorithm>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "agent/testing/fake_sdk.h"
#include "agent/testing/socket_pair.h"

namespace marrowtide::agent {
namespace {

using namespace std::chrono_literals;
using testing::FakeSdk;
using testing::Header;
using testing::kGoodHello;
using testing::ReadFrame;
using testing::SendFrame;
using testing::TestContext;

// Port 0 lets the system pick a free port, so tests do not collide. No Options are given, so the
// token is empty and Accept takes the AcceptOne path.
std::unique_ptr<Server> NewTestServer() {
  auto l = TcpListener::Listen("127.0.0.1", 0);
  EXPECT_TRUE(l);
  return std::make_unique<Server>(std::move(*l));
}

// The error of an Accept that must fail; "accepted" when it did not.
std::string AcceptError(Server& server, const Context& ctx = TestContext()) {
  auto conn = server.Accept(ctx);
  return conn ? "accepted" : conn.error().message();
}

// --- Accept -------------------------------------------------------------------

TEST(Accept, GoodHelloGivesAConnection) {
  auto server = NewTestServer();
  EXPECT_EQ(server->Addr(), fmt::format("127.0.0.1:{}", server->port()));
  std::string local_addr;
  FakeSdk sdk(server->port(), [&](TcpConn& c) {
    local_addr = c.LocalAddr();
    SendFrame(c, kGoodHello);
    EXPECT_EQ(ReadFrame(c), R"({"type":"GOODBYE","reason":"shutdown"})");
  });
  auto conn = server->Accept(TestContext());
  ASSERT_TRUE(conn) << conn.error().message();
  EXPECT_EQ((*conn)->Hello(), (Message{.type = "HELLO", .protocol_version = 1,
                                       .version = "1.2.3", .platform = "android",
                                       .app_package = "com.example.app"}));
  EXPECT_EQ((*conn)->next_id(), 0u);
  std::string remote = (*conn)->RemoteAddr();
  // Close comes before Wait because the script is blocked reading the GOODBYE and ends once that
  // frame arrives.
  EXPECT_TRUE((*conn)->Close());
  sdk.Wait();
  EXPECT_EQ(remote, local_addr);
}

TEST(Accept, RejectsABadFirstMessageAndClosesTheConnection) {
  struct Case {
    std::string first;  // the payload of the first frame
    std::string want;
  };
  // A missing protocol_version reads as 0, hence sdk=0. The last two payloads fail while being
  // read, before the type is looked at, so their errors carry the "read hello" prefix.
  const Case cases[] = {
      {R"({"type":"HELLO","protocol_version":2})", "protocol version mismatch: host=1 sdk=2"},
      {R"({"type":"HELLO"})", "protocol version mismatch: host=1 sdk=0"},
      {R"({"type":"STATE","id":1})", R"(expected HELLO, got "STATE")"},
      {R"({"type":"hel\"lo"})", R"(expected HELLO, got "hel\"lo")"},
      {"{}", "read hello: missing type"},
      {"{", "read hello: unmarshal: invalid JSON at offset ..."},
  };
  for (const auto& c : cases) {
    auto server = NewTestServer();
    std::string after;
    FakeSdk sdk(server->port(), [&](TcpConn& conn) {
      SendFrame(conn, c.first);
      after = ReadFrame(conn);  // the host closes without a word
    });
    std::string got = AcceptError(*server);
    sdk.Wait();
    // Three trailing dots mark a prefix match: they are cut off and the rest must start the error,
    // which leaves the JSON parser's offset open.
    if (c.want.ends_with("...")) {
      EXPECT_TRUE(got.starts_with(c.want.substr(0, c.want.size() - 3))) << got;
    } else {
      EXPECT_EQ(got, c.want);
    }
    EXPECT_EQ(after, "error: EOF") << c.first;
    // A rejected connection does not close the listener.
    EXPECT_TRUE(server->Close()) << "the rejection closed the listener";
  }
}

TEST(Accept, PeerThatLeavesBeforeHello) {
  auto server = NewTestServer();
  // Closing before any header byte gives a plain EOF; leaving inside a frame would give
  // "unexpected EOF" instead.
  FakeSdk sdk(server->port(), [](TcpConn& c) { ASSERT_TRUE(c.Close()); });
  EXPECT_EQ(AcceptError(*server), "read hello: EOF");
}

TEST(Accept, SilentPeerRunsIntoTheDeadline) {
  auto server = NewTestServer();
  Context sdk_done = Context().WithCancel();
  // The script has to stay inside this wait, since returning would close the connection and give
  // the host an EOF instead of a timeout.
  FakeSdk sdk(server->port(), [&](TcpConn&) { sdk_done.WaitFor(testing::kTestTimeout); });
  // The connection is accepted at once and the 100 ms run out in the read, so the context's error
  // comes back wrapped; a deadline that passes while waiting for a connection comes back bare.
  EXPECT_EQ(AcceptError(*server, Context().WithTimeout(100ms)),
            "read hello: context deadline exceeded");
  // The script waits on sdk_done, not on the FakeSdk's own context, so without this the
  // destructor's join would last until kTestTimeout.
  sdk_done.Cancel();
}

TEST(Accept, ContextEndingBeforeAnyAppReturnsItsErrorAndClosesTheListener) {
  auto server = NewTestServer();
  Context ctx = Context().WithCancel();
  auto accept = std::async(std::launch::async, [&] { return AcceptError(*server, ctx); });
  // Gives the other thread time to be waiting inside Accept, so that the cancellation meets a
  // running call.
  std::this_thread::sleep_for(30ms);
  auto start = Clock::now();
  ctx.Cancel();
  // No "accept: " prefix: AcceptOne returns the context's error as it is when the context has
  // ended.
  EXPECT_EQ(accept.get(), "context canceled");
  EXPECT_LT(Clock::now() - start, 1s);
  // The listener is gone: nothing can connect, and a later Accept fails.
  auto dial = TcpConn::Dial(TestContext(), "127.0.0.1", server->port());
  EXPECT_FALSE(dial);
  // This call has a fresh context that has not ended, so the listener's own error is reported,
  // behind "accept: ".
  EXPECT_EQ(AcceptError(*server), "accept: use of closed network connection");

  auto timed = NewTestServer();
  EXPECT_EQ(AcceptError(*timed, Context().WithTimeout(30ms)), "context deadline exceeded");
  EXPECT_FALSE(timed->Close());  // already closed by Accept
}

TEST(Accept, ServerCloseFromAnotherThreadEndsAccept) {
  auto server = NewTestServer();
  auto accept = std::async(std::launch::async, [&] { return AcceptError(*server); });
  std::this_thread::sleep_for(30ms);
  ASSERT_TRUE(server->Close());
  // The bounded wait comes first because get alone would block without a limit and let a late
  // return pass.
  ASSERT_EQ(accept.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(accept.get(), "accept: use of closed network connection");
}

// --- Accept with the run's token ---------------------------------------------------

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

// Every record the server logs, as "message reason=...".
struct Recorded : LogHandler {
  // Peers are rejected on threads of their own, and the server logs before it takes its own lock,
  // so Handle can run on several threads at once. Mutable because Lines is const.
  mutable std::mutex mu;
  std::vector<std::string> lines;
  bool Enabled(int) const override { return true; }
  Status Handle(const LogRecord& r) override {
    std::lock_guard lock(mu);
    std::string line = r.message;
    for (const auto& a : r.attrs) {
      // Only the reason is kept; the "peer" attribute holds an address whose port changes from run
      // to run and could not be compared.
      if (a.key == "reason") line += " reason=" + std::get<std::string>(a.value);
    }
    lines.push_back(line);
    return Ok();
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu);
    return lines;
  }
};

// The non-empty token sends Accept down the AcceptWithToken path. The caller keeps its own
// reference to the log to read the lines afterwards.
std::unique_ptr<Server> NewTokenServer(std::shared_ptr<Recorded> log) {
  auto l = TcpListener::Listen("127.0.0.1", 0);
  EXPECT_TRUE(l);
  return std::make_unique<Server>(std::move(*l),
                                  Server::Options{.token = std::string(kToken),
                                                  .logger = Logger(std::move(log))});
}

// Doubled braces are literal braces to fmt. The token is inserted without JSON escaping, so it
// must not contain quotes or backslashes.
std::string HelloWithToken(std::string_view token) {
  return fmt::format(R"({{"type":"HELLO","protocol_version":1,"platform":"android",)"
                     R"("app_package":"com.example.app","token":"{}"}})",
                     token);
}

// Peers that got to the port first, each in its own way, do not hold up
// the app: the silent one stays connected for the whole test.
TEST(AcceptWithToken, ForgedAndSilentPeersAreDroppedAndTheAppIsAccepted) {
  auto log = std::make_shared<Recorded>();
  auto server = NewTokenServer(log);
  auto start = Clock::now();
  // Accept runs in the background because the test itself waits below for the forged peers, which
  // end once the server has answered them.
  auto accepted = std::async(std::launch::async, [&] { return server->Accept(TestContext()); });
  Context release = Context().WithCancel();
  FakeSdk silent(server->port(), [&](TcpConn&) { release.WaitFor(testing::kTestTimeout); });
  // RejectReason checks type, then version, then token, so the third payload is reported for its
  // version although its token is wrong too.
  struct Forged {
    std::string payload, reason;
  } forged[] = {
      {HelloWithToken("ffffffffffffffffffffffffffffffff"), "HELLO with a wrong token"},
      {std::string(kGoodHello), "HELLO without the run's token"},
      {R"({"type":"HELLO","protocol_version":2,"token":"x"})",
       "protocol version mismatch: host=1 sdk=2"},
      {R"({"type":"STATE","id":1})", R"(expected HELLO, got "STATE")"},
  };
  std::vector<std::unique_ptr<FakeSdk>> peers;
  // Sized before the scripts start: each thread writes its own element, and the vector must not
  // reallocate under them.
  std::vector<std::string> after(std::size(forged));
  for (size_t i = 0; i < std::size(forged); ++i) {
    // The index is captured by value because the loop moves on while the script is still running.
    peers.push_back(std::make_unique<FakeSdk>(server->port(), [&, i](TcpConn& c) {
      SendFrame(c, forged[i].payload);
      after[i] = ReadFrame(c);  // closed without a word
    }));
  }
  // If the app won earlier, a forged peer whose read was cut short by that would go unlogged, and
  // the list of reasons below would come up short.
  for (auto& p : peers) p->Wait();  // each has been answered before the app connects
  FakeSdk app(server->port(), [&](TcpConn& c) {
    SendFrame(c, HelloWithToken(kToken));
    EXPECT_EQ(ReadFrame(c), R"({"type":"GOODBYE","reason":"shutdown"})");
  });
  auto conn = accepted.get();
  ASSERT_TRUE(conn) << conn.error().message();
  // Accept joins the silent peer's thread too before it returns. Finding the app cancels that
  // peer's read; otherwise the join would last until the context's deadline.
  EXPECT_LT(Clock::now() - start, testing::kTestTimeout / 2) << "the silent peer held it up";
  EXPECT_EQ((*conn)->Hello().token, kToken);
  EXPECT_TRUE((*conn)->Close());
  app.Wait();
  // Ends the silent script, whose wait the FakeSdk destructor cannot interrupt.
  release.Cancel();
  std::vector<std::string> want;
  for (size_t i = 0; i < std::size(forged); ++i) {
    EXPECT_EQ(after[i], "error: EOF") << forged[i].payload;
    want.push_back("agent peer rejected reason=" + forged[i].reason);
  }
  // The server closes a forged connection before logging it, so a peer's Wait does not prove that
  // its record exists. Accept's return does, as it has joined the peer threads by then.
  auto lines = log->Lines();
  // Each peer is read on its own thread, so the order of the records is not fixed.
  std::sort(lines.begin(), lines.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(lines, want);  // the silent peer was cut off, not rejected
}

TEST(AcceptWithToken, DeadlineWithoutTheAppNamesTheRejectedPeers) {
  auto log = std::make_shared<Recorded>();
  auto server = NewTokenServer(log);
  FakeSdk forged(server->port(), [&](TcpConn& c) {
    SendFrame(c, HelloWithToken("nope"));
    (void)ReadFrame(c);
  });
  // The forged peer is dropped early, but Accept goes on waiting for the right app until the
  // deadline. The second leaves ample time for the rejection to be counted before that.
  EXPECT_EQ(AcceptError(*server, Context().WithTimeout(1s)),
            "no peer with the run's token (1 rejected, last: HELLO with a wrong token): "
            "context deadline exceeded");

  // The log is shared with the first server, but the count of rejected peers is local to each
  // Accept call. It is 0 here, so the context's error comes back bare.
  auto quiet = NewTokenServer(log);
  EXPECT_EQ(AcceptError(*quiet, Context().WithTimeout(50ms)), "context deadline exceeded");
  EXPECT_FALSE(quiet->Close());  // closed by Accept, as without a token
}

// --- the per-step exchange --------------------------------------------------------

// Accepts the fake SDK's connection after its good HELLO.
std::unique_ptr<Conn> AcceptGood(Server& server) {
  auto conn = server.Accept(TestContext());
  // A fatal ASSERT needs a function returning void, so a failure is recorded here and passed on as
  // nullptr, which callers must check before using the connection.
  EXPECT_TRUE(conn) << conn.error().message();
  return conn ? std::move(*conn) : nullptr;
}

TEST(Conn, ConversationOnTheWire) {
  auto server = NewTestServer();
  std::vector<std::string> seen;  // frames the SDK received, in order
  FakeSdk sdk(server->port(), [&](TcpConn& c) {
    SendFrame(c, kGoodHello);
    // Each step is read PAUSE, send STATE, read RESUME, so the host must call Release after every
    // Snapshot or the script stalls on its second read.
    for (int step = 1; step <= 2; ++step) {
      std::string pause = ReadFrame(c);
      seen.push_back(pause);
      SendFrame(c, fmt::format(
                       R"({{"type":"STATE","id":{},"snapshots":{{"screen":"Home","n": 1.0,)"
                       R"("o":{{ "a" : [1, 2] }}}},"exceptions":[{{"class":"E","unix_millis":5}}]}})",
                       step));
      seen.push_back(ReadFrame(c));
    }
    // The first of these reads gets the GOODBYE; the second sees the close that follows it and
    // yields "error: EOF".
    seen.push_back(ReadFrame(c));
    seen.push_back(ReadFrame(c));
  });
  auto conn = AcceptGood(*server);
  ASSERT_TRUE(conn);
  for (uint64_t step = 1; step <= 2; ++step) {
    auto state = conn->Snapshot(TestContext());
    ASSERT_TRUE(state) << state.error().message();
    EXPECT_EQ(state->id, step);
    EXPECT_EQ(conn->next_id(), step);
    // Snapshot values keep their raw JSON text: the string keeps its quotes, 1.0 does not turn
    // into 1, and the spaces inside the object stay. The space ahead of 1.0 lies outside the value
    // and is dropped.
    EXPECT_EQ(state->snapshots, (Snapshots{{"screen", R"("Home")"}, {"n", "1.0"},
                                           {"o", R"({ "a" : [1, 2] })"}}));
    EXPECT_EQ(state->exceptions, (std::vector<Exception>{{.class_name = "E", .unix_millis = 5}}));
    ASSERT_TRUE(conn->Release(TestContext()));
  }
  EXPECT_TRUE(conn->Close());
  sdk.Wait();
  EXPECT_EQ(seen, (std::vector<std::string>{
                      R"({"type":"PAUSE","id":1})", R"({"type":"RESUME","id":1})",
                      R"({"type":"PAUSE","id":2})", R"({"type":"RESUME","id":2})",
                      R"({"type":"GOODBYE","reason":"shutdown"})", "error: EOF"}));
}

TEST(Conn, MisbehavingAppsFailTheSnapshot) {
  struct Case {
    std::string name;
    std::function<void(TcpConn&)> answer;  // runs after the SDK read the PAUSE
    std::string want;
  };
  // A missing id reads as 0, which matches no PAUSE since ids start at 1. The wrong type has the
  // right id, because Snapshot checks the type first. The oversized frame is refused on its header
  // alone: 16777216 + 1 is announced and no payload follows. Closing mid-frame sends 8 of 20
  // announced bytes, hence "unexpected EOF"; closing between frames sends none, hence plain EOF.
  const Case cases[] = {
      {"wrong id", [](TcpConn& c) { SendFrame(c, R"({"type":"STATE","id":7})"); },
       "state id mismatch: sent 1, got 7"},
      {"no id", [](TcpConn& c) { SendFrame(c, R"({"type":"STATE"})"); },
       "state id mismatch: sent 1, got 0"},
      {"wrong type", [](TcpConn& c) { SendFrame(c, R"({"type":"HELLO","id":1})"); },
       R"(expected STATE, got "HELLO")"},
      {"oversized frame",
       [](TcpConn& c) { ASSERT_TRUE(c.WriteAll(TestContext(), Header(kMaxFrameSize + 1))); },
       "read state: frame of 16777217 bytes exceeds maximum 16777216"},
      {"closing mid-frame",
       [](TcpConn& c) { ASSERT_TRUE(c.WriteAll(TestContext(), Header(20) + R"({"type":)")); },
       "read state: read payload: unexpected EOF"},
      {"closing between frames", [](TcpConn&) {}, "read state: EOF"},
      {"garbage", [](TcpConn& c) { SendFrame(c, "STATE"); },
       "read state: unmarshal: invalid JSON at offset ..."},
  };
  for (const auto& c : cases) {
    auto server = NewTestServer();
    FakeSdk sdk(server->port(), [&](TcpConn& conn) {
      SendFrame(conn, kGoodHello);
      // Reading the PAUSE first also keeps the close orderly: on Linux, closing a socket with
      // unread input sends a reset, which the host would not see as EOF.
      EXPECT_EQ(ReadFrame(conn), R"({"type":"PAUSE","id":1})");
      c.answer(conn);
      // Leaves: closing its end.
    });
    auto conn = AcceptGood(*server);
    ASSERT_TRUE(conn);
    auto state = conn->Snapshot(TestContext());
    sdk.Wait();
    ASSERT_FALSE(state) << c.name;
    const std::string& got = state.error().message();
    if (c.want.ends_with("...")) {
      EXPECT_TRUE(got.starts_with(c.want.substr(0, c.want.size() - 3))) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.name;
    }
  }
}

TEST(Conn, IdsAreUsedUpEvenWhenTheExchangeFails) {
  auto server = NewTestServer();
  std::string third;
  FakeSdk sdk(server->port(), [&](TcpConn& c) {
    SendFrame(c, kGoodHello);
    EXPECT_EQ(ReadFrame(c), R"({"type":"PAUSE","id":1})");
    SendFrame(c, R"({"type":"STATE","id":1})");
    EXPECT_EQ(ReadFrame(c), R"({"type":"PAUSE","id":2})");
    SendFrame(c, R"({"type":"STATE","id":1})");  // answers the old PAUSE
    third = ReadFrame(c);
    SendFrame(c, R"({"type":"STATE","id":3})");
  });
  auto conn = AcceptGood(*server);
  ASSERT_TRUE(conn);
  // No Release follows, because the script expects the next frame to be PAUSE 2 and a RESUME would
  // take its place.
  ASSERT_TRUE(conn->Snapshot(TestContext()));
  // This call fails on the id but has consumed the stale STATE. There is still one answer read per
  // PAUSE, so the stream is in step and the third exchange can succeed.
  auto second = conn->Snapshot(TestContext());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "state id mismatch: sent 2, got 1");
  EXPECT_EQ(conn->next_id(), 2u);
  auto next = conn->Snapshot(TestContext());
  ASSERT_TRUE(next) << next.error().message();
  sdk.Wait();
  EXPECT_EQ(third, R"({"type":"PAUSE","id":3})");
}

TEST(Conn, AppThatNeverAnswers) {
  auto server = NewTestServer();
  Context sdk_done = Context().WithCancel();
  FakeSdk sdk(server->port(), [&](TcpConn& c) {
    SendFrame(c, kGoodHello);
    sdk_done.WaitFor(testing::kTestTimeout);  // reads nothing, says nothing
  });
  auto conn = AcceptGood(*server);
  ASSERT_TRUE(conn);

  // The snapshot deadline ends the wait.
  auto start = Clock::now();
  // The PAUSE is small enough for the socket buffers, so writing it succeeds although the app
  // reads nothing, and the deadline passes in the read.
  auto state = conn->Snapshot(Context().WithTimeout(100ms));
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().message(), "read state: context deadline exceeded");
  EXPECT_LT(Clock::now() - start, 2s);

  // Cancellation from another thread ends it at once.
  Context ctx = Context().WithCancel();
  // The test's thread leaves conn alone until this call has returned, as a Conn has no lock.
  auto pending = std::async(std::launch::async, [&] { return conn->Snapshot(ctx); });
  std::this_thread::sleep_for(50ms);
  start = Clock::now();
  ctx.Cancel();
  ASSERT_EQ(pending.wait_for(2s), std::future_status::ready);
  auto cancelled = pending.get();
  EXPECT_LT(Clock::now() - start, 500ms);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message(), "read state: context canceled");
  // The error code survives the "read state" wrapping, so callers can test for cancellation
  // without comparing text.
  EXPECT_TRUE(Is(cancelled.error(), ErrorCode::kCancelled));

  // With the context already cancelled the PAUSE still goes out (only a
  // deadline stops a write) but the wait for STATE ends at once; RESUME is
  // delivered too.
  auto late = conn->Snapshot(ctx);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "read state: context canceled");
  // Three Snapshots have failed by now, by deadline, by cancellation and by a context that had
  // already ended, and each used up an id.
  EXPECT_EQ(conn->next_id(), 3u);
  EXPECT_TRUE(conn->Release(ctx));

  sdk_done.Cancel();
}

TEST(Conn, CloseSucceedsWhenThePeerIsGoneAndReportsASecondClose) {
  auto server = NewTestServer();
  FakeSdk sdk(server->port(), [](TcpConn& c) { SendFrame(c, kGoodHello); });
  auto conn = AcceptGood(*server);
  ASSERT_TRUE(conn);
  // Once the script's thread is joined its socket is closed, so the Close below really meets a
  // peer that has gone.
  sdk.Wait();
  EXPECT_TRUE(conn->Close());  // the GOODBYE may fail; its outcome is ignored
  // The second GOODBYE is attempted and its failure dropped as well; the error reported here is
  // the one from closing the socket again.
  auto again = conn->Close();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), kErrClosed);
}

}  // namespace
}  // namespace marrowtide::agent
