/*
 * Drives a WebAgent over a real loopback TCP connection, with a scripted page on one side and the
 * test acting as the host on the other. A test first fills in the page's answers, then Connect
 * starts the agent and accepts its link, and the agent's HELLO has to be read before the replies
 * to PAUSE come through Read. The page logs the calls it gets in order, and the tests compare that
 * log with the messages received. The log is shared between the agent and the test, so a mutex
 * guards it.
 */
#include "agent/webagent/web_agent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <utility>
#include <thread>
#include <vector>

#include "agent/protocol.h"
#include "agent/webagent/fit_state.h"
#include "base/json.h"
#include "base/tcp.h"

namespace marrowtide::agent::webagent {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// A page whose evaluations answer from a table; it records what it was asked.
class FakePage : public Page {
 public:
  // The script is recognised by a piece of its text, and a script matching none of the three is an
  // error, so a new agent script needs a branch here. Results are JSON text: the origin is
  // returned with its quotes, while HELLO is expected to carry it without them.
  Result<std::string> Evaluate(const Context&, std::string_view expression) override {
    std::lock_guard lock(mu_);
    if (expression.find(".origin()") != std::string_view::npos) {
      calls_.push_back("origin");
      return std::string(R"("http://127.0.0.1:8080")");
    }
    if (expression.find(".pause(") != std::string_view::npos) {
      // Without event errors when the page reports its own.
      calls_.push_back(expression.ends_with(".pause(false)") ? "pause own errors" : "pause");
      // The call is logged before this check, so failed attempts show up in calls() too. A
      // positive count drops to 0 and then pauses succeed; a negative one is not changed, so no
      // pause succeeds.
      if (pause_failures_ != 0) {
        if (pause_failures_ > 0) --pause_failures_;
        return MakeError(pause_error_);
      }
      // The result is copied, not used up: each later pause gives the same state again, unlike
      // held_state_ and thrown_.
      return pause_result_;
    }
    if (expression.find(".resume()") != std::string_view::npos) {
      calls_.push_back("resume");
      return std::string("null");
    }
    return MakeError("unexpected script");
  }
  Status SetAnimationRate(const Context&, double rate) override {
    std::lock_guard lock(mu_);
    calls_.push_back(fmt::format("rate {}", rate));
    return Ok();
  }
  bool ReportsExceptions() const override { return reports_; }
  // Leaves no entry in calls_; a test sees that the held state was used by the absence of a
  // "pause" entry.
  std::optional<std::string> TakeHeldState() override {
    std::lock_guard lock(mu_);
    return std::exchange(held_state_, std::nullopt);
  }
  // Empties thrown_, so an error is handed over once, but the call is logged even when there is
  // nothing to hand over.
  std::vector<Exception> TakeExceptions() override {
    std::lock_guard lock(mu_);
    calls_.push_back("take");
    return std::exchange(thrown_, {});
  }
  // Returns a copy made under the lock, so the caller can walk it while the agent goes on adding
  // calls.
  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Waits (bounded) until `n` calls have been made.
  std::vector<std::string> WaitCalls(size_t n) {
    auto deadline = Clock::now() + 5s;
    while (calls().size() < n && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    // After the time limit this returns whatever was logged, so the caller's matcher shows what is
    // missing instead of the test hanging.
    return calls();
  }

  // Tests write these fields without taking mu_, so they have to be set while no agent is using
  // the page, that is before Connect.
  bool reports_ = false;  // the page reports its own uncaught errors: thrown_
  std::optional<std::string> held_state_;  // what TakeHeldState hands over, once
  std::vector<Exception> thrown_;
  // Encoded twice: a JSON string whose content is the JSON text of the state.
  std::string pause_result_;
  std::string pause_error_;
  int pause_failures_ = 0;  // how many pauses fail with pause_error_; -1: all

 private:
  std::mutex mu_;
  std::vector<std::string> calls_;
};

// The host's side of the link: a listener and the accepted connection.
class WebAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port, which Connect then reads back from the listener.
    auto l = TcpListener::Listen("127.0.0.1", 0);
    ASSERT_TRUE(l);
    listener_ = std::move(*l);
  }
  // The agent connects before Accept is called; this works because the system queues the
  // connection on the listening socket. A failed ASSERT leaves only this helper, and the test body
  // goes on.
  void Connect(std::string token = "") {
    auto a = WebAgent::Connect(ctx_, &page_,
                               {.port = listener_->port(), .version = "test-1", .token = token});
    ASSERT_TRUE(a) << a.error().message();
    agent_ = std::move(*a);
    auto c = listener_->Accept(ctx_);
    ASSERT_TRUE(c);
    conn_ = std::move(*c);
  }
  // A failed read is recorded and gives an empty Message, so the checks that follow fail plainly
  // instead of using a missing value.
  Message Read() {
    auto m = ReadMessage(ctx_, conn_);
    EXPECT_TRUE(m) << m.error().message();
    return m ? *m : Message{};
  }
  void Send(Message m) { ASSERT_TRUE(WriteMessage(ctx_, conn_, m)); }

  // One limit for the whole test: an agent that never answers makes Read fail rather than block.
  Context ctx_ = Context::Background().WithTimeout(10s);
  FakePage page_;
  std::unique_ptr<TcpListener> listener_;
  // Declared after page_, so it is destroyed before the page it was given a pointer to.
  std::unique_ptr<WebAgent> agent_;
  TcpConn conn_;
};

TEST_F(WebAgentTest, SaysHelloAsAWebSdkOfThePageOrigin) {
  Connect();
  Message hello = Read();
  EXPECT_EQ(hello.type, "HELLO");
  EXPECT_EQ(hello.protocol_version, 1);
  EXPECT_EQ(hello.version, "test-1");
  EXPECT_EQ(hello.platform, "web");
  EXPECT_EQ(hello.app_package, "http://127.0.0.1:8080");
  EXPECT_EQ(hello.token, "");  // none given, none sent
}

TEST_F(WebAgentTest, HelloCarriesTheRunsToken) {
  Connect("0123abcd");
  EXPECT_EQ(Read().token, "0123abcd");
}

TEST_F(WebAgentTest, PauseFreezesAndAnswersWithThePageState) {
  page_.pause_result_ =
      R"("{\"snapshots\":{\"screen\":\"Home\",\"count\":3,\"user\":{\"n\":1}},)"
      R"(\"exceptions\":[{\"class\":\"TypeError\",\"message\":\"x is undefined\",\"unix_millis\":5}]}")";
  Connect();
  Read();  // HELLO
  Send({.type = "PAUSE", .id = 1});
  Message state = Read();
  EXPECT_EQ(state.type, "STATE");
  EXPECT_EQ(state.id, 1u);
  // Snapshot values stay JSON text: the string Home keeps its quotes, and the count is the text 3.
  EXPECT_EQ(state.snapshots,
            (Snapshots{{"count", "3"}, {"screen", "\"Home\""}, {"user", R"({"n":1})"}}));
  EXPECT_THAT(
      state.exceptions,
      ElementsAre(Exception{.class_name = "TypeError", .message = "x is undefined", .unix_millis = 5}));
  EXPECT_THAT(page_.calls(), ElementsAre("origin", "rate 0", "pause"));

  Send({.type = "RESUME", .id = 1});
  // RESUME has no reply to read, so the log is polled until the three earlier calls are joined by
  // "resume" and "rate 1".
  EXPECT_THAT(page_.WaitCalls(5), ElementsAre("origin", "rate 0", "pause", "resume", "rate 1"));

  Send({.type = "PAUSE", .id = 2});
  EXPECT_EQ(Read().id, 2u);
}

TEST_F(WebAgentTest, ErrorsThePageReportsJoinTheCollectedOnesInTimeOrderOnce) {
  page_.pause_result_ =
      R"("{\"snapshots\":{},\"exceptions\":[{\"class\":\"RangeError\",\"unix_millis\":20}]}")";
  page_.reports_ = true;
  page_.thrown_ = {{.class_name = "TypeError", .message = "late", .unix_millis = 30},
                   {.class_name = "Error", .message = "early", .unix_millis = 10}};
  Connect();
  Read();
  Send({.type = "PAUSE", .id = 1});
  std::vector<std::string> got;
  // The loop binds to a member of the temporary Message, which keeps the whole Message alive until
  // the loop ends.
  for (const auto& e : Read().exceptions) got.push_back(e.class_name);
  // Sorted by time: 10 and 30 come from thrown_, 20 from the page's own record between them.
  EXPECT_THAT(got, ElementsAre("Error", "RangeError", "TypeError"));
  EXPECT_THAT(page_.calls(), ElementsAre("origin", "rate 0", "pause own errors", "take"));
  Send({.type = "RESUME", .id = 1});
  Send({.type = "PAUSE", .id = 2});
  EXPECT_EQ(Read().exceptions.size(), 1u);  // only the page's own record again
  EXPECT_EQ(page_.calls().back(), "take");
}

// The state the page kept as it was held answers the PAUSE with no
// evaluation, joined by the errors the page reports; the next PAUSE asks
// the page again.
TEST_F(WebAgentTest, AHeldStateAnswersThePauseOnce) {
  page_.reports_ = true;
  // Plain JSON text, one level of encoding less than pause_result_. The differing screen names
  // tell which source answered.
  page_.held_state_ = R"({"snapshots":{"screen":"Held"},"exceptions":[]})";
  page_.pause_result_ = R"("{\"snapshots\":{\"screen\":\"Asked\"},\"exceptions\":[]}")";
  page_.thrown_ = {{.class_name = "TypeError", .message = "thrown", .unix_millis = 10}};
  Connect();
  Read();
  Send({.type = "PAUSE", .id = 1});
  Message held = Read();
  EXPECT_EQ(held.snapshots["screen"], R"("Held")");
  ASSERT_EQ(held.exceptions.size(), 1u);
  EXPECT_EQ(held.exceptions[0].class_name, "TypeError");
  EXPECT_THAT(page_.calls(), ElementsAre("origin", "rate 0", "take"));
  Send({.type = "RESUME", .id = 1});
  Send({.type = "PAUSE", .id = 2});
  EXPECT_EQ(Read().snapshots["screen"], R"("Asked")");
  EXPECT_EQ(page_.calls().back(), "take");
  EXPECT_EQ(page_.calls()[page_.calls().size() - 2], "pause own errors");
}

// A page publishing more than a frame holds: the STATE still arrives (it
// used to be refused by the agent's own write, and the host read EOF), with
// the oversized snapshot replaced by a marker and the others intact.
TEST_F(WebAgentTest, AStatePastTheFrameLimitIsCutToFit) {
  // Larger than a frame by itself, so the STATE cannot fit without dropping this snapshot.
  std::string big(kMaxFrameSize + 1024, 'x');
  // The page's answer is the JSON text of the state, itself a JSON string.
  JsonWriter answer;
  answer.String(R"({"snapshots":{"screen":"Home","dump":")" + big + R"("}})");
  page_.pause_result_ = answer.str();
  Connect();
  Read();
  Send({.type = "PAUSE", .id = 1});
  Message state = Read();
  EXPECT_EQ(state.type, "STATE");
  EXPECT_EQ(state.snapshots["screen"], "\"Home\"");
  // The size reported is that of the JSON text, hence 2 more than the string for its quotes.
  EXPECT_EQ(state.snapshots["dump"], OmittedSnapshot(big.size() + 2, kMaxFrameSize));
}

TEST_F(WebAgentTest, APageBetweenDocumentsIsAskedAgain) {
  page_.pause_result_ = R"("{\"snapshots\":{\"screen\":\"Next\"},\"exceptions\":[]}")";
  page_.pause_error_ = "Execution context was destroyed.";
  // Two failures and then a success make the three "pause" entries expected below, and the
  // failures leave no exception in the STATE.
  page_.pause_failures_ = 2;
  Connect();
  Read();
  Send({.type = "PAUSE", .id = 1});
  Message state = Read();
  EXPECT_EQ(state.snapshots, (Snapshots{{"screen", "\"Next\""}}));
  EXPECT_TRUE(state.exceptions.empty());
  EXPECT_THAT(page_.calls(), ElementsAre("origin", "rate 0", "pause", "pause", "pause"));
}

TEST_F(WebAgentTest, APageThatCannotBeReadStillAnswersWithTheFailure) {
  page_.pause_error_ = "Uncaught ReferenceError: __marrowtideAgent is not defined";
  // With -1 the page never recovers, so the agent has to give up and still answer under the
  // PAUSE's id, with the page's error as an exception.
  page_.pause_failures_ = -1;
  Connect();
  Read();
  Send({.type = "PAUSE", .id = 7});
  Message state = Read();
  EXPECT_EQ(state.type, "STATE");
  EXPECT_EQ(state.id, 7u);
  EXPECT_TRUE(state.snapshots.empty());
  ASSERT_EQ(state.exceptions.size(), 1u);
  EXPECT_EQ(state.exceptions[0].class_name, "WebAgentError");
  EXPECT_EQ(state.exceptions[0].message,
            "collect page state: Uncaught ReferenceError: __marrowtideAgent is not defined");
}

TEST_F(WebAgentTest, GoodbyeOrAClosedLinkEndsTheAgentWithThePageRunning) {
  // Both rounds share page_, whose log keeps growing, so only the last two calls are compared.
  // Each round's PAUSE adds "rate 0" and "pause", so the first round's ending cannot pass for the
  // second's.
  for (bool goodbye : {true, false}) {
    SCOPED_TRACE(goodbye);
    page_.pause_result_ = R"("{\"snapshots\":{},\"exceptions\":[]}")";
    Connect();
    Read();
    Send({.type = "PAUSE", .id = 1});
    Read();
    if (goodbye) {
      Send({.type = "GOODBYE", .reason = "shutdown"});
    } else {
      (void)conn_.Close();
    }
    auto deadline = Clock::now() + 5s;
    while (!agent_->finished() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(agent_->finished());
    auto calls = page_.calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "resume");
    EXPECT_EQ(calls.back(), "rate 1");
    // Ends this agent before the next round writes pause_result_ without the lock.
    agent_.reset();
  }
}

TEST(WebAgent, ConnectFailsWhenNobodyListens) {
  auto l = TcpListener::Listen("127.0.0.1", 0);
  ASSERT_TRUE(l);
  uint16_t port = (*l)->port();
  // Closes the listener after its port was read, which gives a port that was free a moment ago and
  // now refuses connections.
  l->reset();
  FakePage page;
  auto a = WebAgent::Connect(Context::Background().WithTimeout(5s), &page, {.port = port});
  ASSERT_FALSE(a);
  EXPECT_EQ(
      a.error().message(),
      fmt::format("connect to agent listener: dial tcp 127.0.0.1:{}: connection refused", port));
}

}  // namespace
}  // namespace marrowtide::agent::webagent
