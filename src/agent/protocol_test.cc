#include "agent/protocol.h"

#include <future>

#include <gtest/gtest.h>

#include "agent/testing/socket_pair.h"

namespace marrowtide::agent {
namespace {

using namespace std::chrono_literals;
using testing::Connect;
using testing::Header;
using testing::ReadFrame;
using testing::SendFrame;
using testing::TestContext;

std::string Encode(const Message& m) {
  auto r = EncodeMessage(m);
  return r ? *r : "error: " + r.error().message();
}

std::string ReadError(TcpConn& conn) {
  auto r = ReadMessage(TestContext(), conn);
  return r ? "ok: " + r->type : r.error().message();
}

// --- encoding -----------------------------------------------------------------

TEST(EncodeMessage, KeysInFieldOrderAndEmptyOnesLeftOut) {
  struct Case {
    Message msg;
    std::string want;
  };
  const Case cases[] = {
      {{.type = "PAUSE", .id = 1}, R"({"type":"PAUSE","id":1})"},
      {{.type = "RESUME", .id = 18446744073709551615u},
       R"({"type":"RESUME","id":18446744073709551615})"},
      {{.type = "GOODBYE", .reason = "shutdown"}, R"({"type":"GOODBYE","reason":"shutdown"})"},
      // An empty type is still written: it is the one required key.
      {{}, R"({"type":""})"},
      {{.type = "HELLO", .protocol_version = 1, .version = "1.0", .platform = "web",
        .app_package = "http://a"},
       R"({"type":"HELLO","protocol_version":1,"version":"1.0","platform":"web","app_package":"http://a"})"},
      // The run's token comes last, after every key the protocol started with.
      {{.type = "HELLO", .protocol_version = 1, .reason = "r", .token = "t0k"},
       R"({"type":"HELLO","protocol_version":1,"reason":"r","token":"t0k"})"},
      // Every field, in the record's order; snapshots by name, compacted and
      // HTML-escaped; exceptions with their own omit-empty rules.
      {{.type = "STATE",
        .id = 7,
        .protocol_version = -1,
        .version = "v",
        .platform = "p",
        .app_package = "a",
        .snapshots = {{"z", "1"}, {"a", R"({ "x" : [1, 2] })"}, {"s", R"("a&b<c>")"}},
        .exceptions = {{.class_name = "E"}, {.class_name = "F", .message = "m", .stack_trace = "st",
                                         .unix_millis = -5}},
        .extractor = "x",
        .result = R"({ "r": null })",
        .error = "e",
        .reason = "r"},
       R"({"type":"STATE","id":7,"protocol_version":-1,"version":"v","platform":"p","app_package":"a",)"
       R"("snapshots":{"a":{"x":[1,2]},"s":"a\u0026b\u003cc\u003e","z":1},)"
       R"("exceptions":[{"class":"E"},{"class":"F","message":"m","stack_trace":"st","unix_millis":-5}],)"
       R"("extractor":"x","result":{"r":null},"error":"e","reason":"r"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Encode(c.msg), c.want);
}

TEST(EncodeMessage, InvalidRawValueFailsToMarshal) {
  auto r = EncodeMessage({.type = "STATE", .snapshots = {{"bad", "{nope"}}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("invalid JSON in snapshot \"bad\": "))
      << r.error().message();
}

// --- decoding -----------------------------------------------------------------

TEST(DecodeMessage, ReadsEveryField) {
  auto m = DecodeMessage(
      R"({"type":"STATE","id":3,"protocol_version":1,"version":"v","platform":"p",)"
      R"("app_package":"a","snapshots":{"s":"x"},"exceptions":[{"class":"C","message":"m",)"
      R"("stack_trace":"t","unix_millis":1700000000000}],"extractor":"e","result":[1],)"
      R"("error":"err","reason":"r","token":"t"})");
  ASSERT_TRUE(m) << m.error().message();
  Message want{.type = "STATE", .id = 3, .protocol_version = 1, .version = "v", .platform = "p",
               .app_package = "a", .snapshots = {{"s", R"("x")"}},
               .exceptions = {{.class_name = "C", .message = "m", .stack_trace = "t",
                               .unix_millis = 1700000000000}},
               .extractor = "e", .result = "[1]", .error = "err", .reason = "r", .token = "t"};
  EXPECT_EQ(*m, want);
}

TEST(DecodeMessage, SnapshotValuesKeepTheirTextExactly) {
  auto m = DecodeMessage(
      "{\"type\":\"STATE\",\"snapshots\":{ \"str\" : \"a\\u0026b\" , \"num\":  1.50e2 ,"
      "\"obj\": {\"k\" : [ 1, {\"n\":null} ] }\n, \"nul\":null,\"t\":true,\"arr\":[],"
      "\"big\":100000000000000000000,\"huge\":1e400}}");
  ASSERT_TRUE(m) << m.error().message();
  Snapshots want = {{"str", R"("a\u0026b")"}, {"num", "1.50e2"},
                    {"obj", R"({"k" : [ 1, {"n":null} ] })"}, {"nul", "null"},
                    {"t", "true"}, {"arr", "[]"},
                    // Numbers beyond 64 bits are JSON too; they pass untouched.
                    {"big", "100000000000000000000"}, {"huge", "1e400"}};
  EXPECT_EQ(m->snapshots, want);
}

TEST(DecodeMessage, LenientLikeTheSdksExpect) {
  struct Case {
    std::string payload;
    Message want;
  };
  const Case cases[] = {
      // Unknown keys, nested or not, are ignored.
      {R"({"type":"HELLO","extra":{"deep":[1,2,{"x":"y"}]},"n":1.5})", {.type = "HELLO"}},
      // Known keys match regardless of ASCII case.
      {R"({"Type":"STATE","ID":2,"Protocol_Version":1})",
       {.type = "STATE", .id = 2, .protocol_version = 1}},
      // null leaves a field empty.
      {R"({"type":"STATE","id":null,"snapshots":null,"exceptions":[null],"version":null})",
       {.type = "STATE", .exceptions = {Exception{}}}},
      // A repeated key: the last scalar wins, snapshots add up.
      {R"({"type":"A","type":"B","snapshots":{"x":1},"snapshots":{"y":2,"x":3}})",
       {.type = "B", .snapshots = {{"x", "3"}, {"y", "2"}}}},
      // Escaped keys are unescaped before matching.
      {R"({"\u0074ype":"PAUSE"})", {.type = "PAUSE"}},
      // Invalid UTF-8 inside a string reads as U+FFFD, one per byte.
      {"{\"type\":\"X\",\"version\":\"a\xff\xfe" "b\"}",
       {.type = "X", .version = "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"}},
      // A text cut inside an emoji (JSON.stringify writes its lone half as
      // an escape) reads as U+FFFD; a proper pair is the emoji. Snapshot
      // values keep the escape, byte for byte.
      {R"({"type":"STATE","exceptions":[{"class":"E\ud83d","message":"\ude00x\ud83d\ude00"}],)"
       R"("snapshots":{"s":"\ud83d"}})",
       {.type = "STATE",
        .snapshots = {{"s", R"("\ud83d")"}},
        .exceptions = {{.class_name = "E\xEF\xBF\xBD", .message = "\xEF\xBF\xBDx\xF0\x9F\x98\x80"}}}},
      // null as the whole payload is an empty message (no type).
      {"null", {}},
  };
  for (const auto& c : cases) {
    auto m = DecodeMessage(c.payload);
    ASSERT_TRUE(m) << c.payload << ": " << m.error().message();
    EXPECT_EQ(*m, c.want) << c.payload;
  }
}

TEST(DecodeMessage, ErrorsNameTheProblem) {
  struct Case {
    std::string payload;
    std::string want;  // exact text, or a prefix ending in "..."
  };
  const Case cases[] = {
      {"", "invalid JSON at offset 0: unexpected end of JSON input"},
      {"  \n", "invalid JSON at offset 3: unexpected end of JSON input"},
      {"[]", "cannot unmarshal array into a message"},
      {R"("HELLO")", "cannot unmarshal string into a message"},
      {"7", "cannot unmarshal number into a message"},
      {R"({"type":1})", "cannot unmarshal number into type of type string"},
      {R"({"type":"X","id":-1})", "cannot unmarshal number into id of type uint64"},
      {R"({"type":"X","id":1.5})", "cannot unmarshal number into id of type uint64"},
      {R"({"type":"X","id":"1"})", "cannot unmarshal string into id of type uint64"},
      {R"({"type":"X","protocol_version":true})",
       "cannot unmarshal bool into protocol_version of type int64"},
      {R"({"type":"X","snapshots":[1]})", "cannot unmarshal array into snapshots of type object"},
      {R"({"type":"X","exceptions":{}})", "cannot unmarshal object into exceptions of type array"},
      {R"({"type":"X","exceptions":[{"unix_millis":"1"}]})",
       "cannot unmarshal string into unix_millis of type int64"},
      // Broken JSON anywhere, also inside a value nobody reads.
      {R"({"type":"X")", "invalid JSON at offset ..."},
      {R"({"type":"X","ignored":[tru]})", "invalid JSON at offset ..."},
      {R"({"type":"X","snapshots":{"a":01}})", "invalid JSON at offset ..."},
      {R"({"type":"X"} {})", "invalid JSON at offset ..."},
  };
  for (const auto& c : cases) {
    auto m = DecodeMessage(c.payload);
    ASSERT_FALSE(m) << c.payload;
    if (c.want.ends_with("...")) {
      EXPECT_TRUE(m.error().message().starts_with(c.want.substr(0, c.want.size() - 3)))
          << c.payload << ": " << m.error().message();
    } else {
      EXPECT_EQ(m.error().message(), c.want) << c.payload;
    }
  }
}

TEST(DecodeMessage, DeeplyNestedSnapshotsAreKept) {
  std::string deep = std::string(5000, '[') + std::string(5000, ']');
  auto m = DecodeMessage(R"({"type":"STATE","snapshots":{"d":)" + deep + "}}");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->snapshots.at("d"), deep);
}

TEST(DecodeMessage, RoundTripsWhatItEncodes) {
  Message m{.type = "STATE", .id = 42, .snapshots = {{"screen", R"("Home")"}, {"n", "[1,2]"}},
            .exceptions = {{.class_name = "java.lang.error", .message = "boom <&>",
                            .stack_trace = "at a\nat b", .unix_millis = 12}}};
  auto payload = EncodeMessage(m);
  ASSERT_TRUE(payload);
  auto back = DecodeMessage(*payload);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, m);
}

// --- frames on a socket ---------------------------------------------------------

TEST(Frames, WriteThenReadOverLoopback) {
  auto p = Connect();
  Message m{.type = "PAUSE", .id = 9};
  ASSERT_TRUE(WriteMessage(TestContext(), p.near, m));
  // The frame on the wire: a big-endian length, then the payload.
  std::string raw(4 + 23, '\0');
  ASSERT_TRUE(p.far.ReadFull(TestContext(), raw.data(), raw.size()));
  EXPECT_EQ(raw, Header(23) + R"({"type":"PAUSE","id":9})");
  SendFrame(p.far, R"({"type":"STATE","id":9,"unknown":1})");
  auto got = ReadMessage(TestContext(), p.near);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, (Message{.type = "STATE", .id = 9}));
}

TEST(Frames, ReadErrorsHaveTheirOwnTexts) {
  struct Case {
    std::string name;
    std::string bytes;  // what the peer sends before closing its end
    std::string want;
  };
  const Case cases[] = {
      {"closed between frames", "", "EOF"},
      {"closed within the header", std::string("\0\0", 2), "unexpected EOF"},
      {"closed within the payload", Header(10) + "{\"ty", "read payload: unexpected EOF"},
      {"empty payload", Header(0), "unmarshal: invalid JSON at offset 0: unexpected end of JSON input"},
      {"empty object", Header(2) + "{}", "missing type"},
      {"empty type", Header(11) + R"({"type":""})", "missing type"},
      {"not an object", Header(2) + "[]", "unmarshal: cannot unmarshal array into a message"},
      {"one byte over the limit", Header(16777217),
       "frame of 16777217 bytes exceeds maximum 16777216"},
      {"largest header", Header(0xFFFFFFFF), "frame of 4294967295 bytes exceeds maximum 16777216"},
  };
  for (const auto& c : cases) {
    auto p = Connect();
    if (!c.bytes.empty()) {
      ASSERT_TRUE(p.far.WriteAll(TestContext(), c.bytes));
    }
    ASSERT_TRUE(p.far.Close());
    EXPECT_EQ(ReadError(p.near), c.want) << c.name;
  }
}

TEST(Frames, EndOfStreamBetweenFramesKeepsItsIdentity) {
  auto p = Connect();
  ASSERT_TRUE(p.far.Close());
  auto r = ReadMessage(TestContext(), p.near);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrorCode::kEOF));
}

TEST(Frames, OversizedHeaderIsRejectedWithoutWaitingForThePayload) {
  // The peer stays connected and silent after the header: a reader that
  // tried to read (or allocate) the payload would wait out the deadline.
  auto p = Connect();
  ASSERT_TRUE(p.far.WriteAll(TestContext(), Header(kMaxFrameSize + 1)));
  auto start = Clock::now();
  auto r = ReadMessage(Context().WithTimeout(5s), p.near);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "frame of 16777217 bytes exceeds maximum 16777216");
  EXPECT_LT(Clock::now() - start, 1s);
}

// A payload of exactly n bytes: a message padded with spaces.
std::string PayloadOfSize(size_t n) {
  std::string p = R"({"type":"STATE","id":1)";
  p.append(n - p.size() - 1, ' ');
  p.push_back('}');
  return p;
}

TEST(Frames, LargestFrameIsReadAndWritten) {
  auto p = Connect();
  std::string payload = PayloadOfSize(kMaxFrameSize);
  auto sender = std::async(std::launch::async, [&] { SendFrame(p.far, payload); });
  auto r = ReadMessage(TestContext(), p.near);
  sender.get();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->id, 1u);

  // Writing: a snapshot that brings the payload to exactly the limit passes,
  // one byte more is refused before anything is written.
  const std::string frame_start = R"({"type":"STATE","snapshots":{"s":")";
  const std::string frame_end = R"("}})";
  auto big = [&](size_t payload_size) {
    return Message{.type = "STATE",
                   .snapshots = {{"s", "\"" +
                                           std::string(payload_size - frame_start.size() -
                                                           frame_end.size(), 'x') +
                                           "\""}}};
  };
  auto reader = std::async(std::launch::async, [&] { return ReadFrame(p.far); });
  ASSERT_TRUE(WriteMessage(TestContext(), p.near, big(kMaxFrameSize)));
  EXPECT_EQ(reader.get().size(), kMaxFrameSize);

  auto st = WriteMessage(TestContext(), p.near, big(kMaxFrameSize + 1));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "frame of 16777217 bytes exceeds maximum 16777216");
  ASSERT_TRUE(WriteMessage(TestContext(), p.near, {.type = "PAUSE", .id = 2}));
  EXPECT_EQ(ReadFrame(p.far), R"({"type":"PAUSE","id":2})");  // nothing came before it
}

TEST(Frames, WriteErrorsHaveTheirOwnTexts) {
  auto p = Connect();
  auto st = WriteMessage(TestContext(), p.near, {.type = "STATE", .result = "{"});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("marshal: invalid JSON in result: "))
      << st.error().message();

  ASSERT_TRUE(p.near.Close());
  st = WriteMessage(TestContext(), p.near, {.type = "PAUSE", .id = 1});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "write header: use of closed network connection");
}

TEST(Frames, BoundedCallsReportTheContextsOwnError) {
  auto p = Connect();
  // A header, then silence: the deadline interrupts the payload read, and
  // the deadline error replaces "read payload: ...".
  ASSERT_TRUE(p.far.WriteAll(TestContext(), Header(5) + "{"));
  auto r = ReadWithDeadline(Context().WithTimeout(50ms), p.near);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "context deadline exceeded");

  // Only the deadline bounds a write: a cancelled context still delivers.
  Context cancelled = Context().WithCancel();
  cancelled.Cancel();
  ASSERT_TRUE(WriteWithDeadline(cancelled, p.near, {.type = "RESUME", .id = 1}));
  EXPECT_EQ(ReadFrame(p.far), R"({"type":"RESUME","id":1})");
  auto st = WriteWithDeadline(Context().WithTimeout(-1s), p.near, {.type = "PAUSE", .id = 1});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "context deadline exceeded");
  // A write that fills the buffers of a peer that never reads ends at the
  // deadline, with the deadline's error in place of "write payload: ...".
  Message huge{.type = "STATE", .snapshots = {{"s", "\"" + std::string(8 << 20, 'x') + "\""}}};
  st = WriteWithDeadline(Context().WithTimeout(100ms), p.near, huge);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "context deadline exceeded");

  // Without a done context the I/O error stays as it is.
  ASSERT_TRUE(p.far.Close());
  auto q = Connect();
  ASSERT_TRUE(q.far.Close());
  r = ReadWithDeadline(TestContext(), q.near);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "EOF");
}

}  // namespace
}  // namespace marrowtide::agent
