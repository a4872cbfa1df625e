/*
 * Takes FitState through each of its stages with limits of a few thousand bytes: a state that
 * fits, one oversized snapshot, a flood of exceptions, overlong texts, and many tiny snapshots.
 * Each case builds a message with State, cuts it in place and checks both the returned counts and
 * what is left. Where something was cut, the message is encoded again to confirm that it meets the
 * limit.
 */
#include "agent/webagent/fit_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace marrowtide::agent::webagent {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Dereferences the result unchecked, so the message must be one that encodes.
size_t Size(const Message& m) { return EncodeMessage(m)->size(); }

Message State(Snapshots snapshots, std::vector<Exception> exceptions = {}) {
  return {.type = "STATE", .id = 3, .snapshots = std::move(snapshots),
          .exceptions = std::move(exceptions)};
}

// The quotes make it a valid JSON string and add two bytes, which is why Quoted(5000) is reported
// as 5002 bytes below.
std::string Quoted(size_t n, char c = 'x') { return "\"" + std::string(n, c) + "\""; }

// Small limits keep the cases quick; the agent's own test sends one past
// the real limit.
constexpr size_t kLimit = 4000;

TEST(FitState, AStateThatFitsIsSentAsItIs) {
  Message m = State({{"screen", "\"Home\""}, {"big", Quoted(3000)}},
                    {{.class_name = "Error", .message = "boom"}});
  Message before = m;
  StateCuts cuts = FitState(m, kLimit);
  EXPECT_FALSE(cuts.cut());
  // Comparing the encodings covers every field that would be sent in one check.
  EXPECT_EQ(*EncodeMessage(m), *EncodeMessage(before));
}

TEST(FitState, TheLargestSnapshotsGiveWayToAMarkerAndTheRestStayByteForByte) {
  // "list" and "tree" together pass 4000 bytes, but "list" fits once "tree" is a marker, so
  // exactly one omission is expected.
  Message m = State({{"screen", "\"Home\""}, {"list", Quoted(3000)}, {"tree", Quoted(5000)}});
  StateCuts cuts = FitState(m, kLimit);
  EXPECT_TRUE(cuts.cut());
  EXPECT_THAT(cuts.snapshots_omitted, ElementsAre("tree"));
  EXPECT_EQ(m.snapshots["tree"],
            R"({"__marrowtideOmitted":"snapshot of 5002 bytes exceeds the 4000-byte frame limit"})");
  EXPECT_EQ(m.snapshots["screen"], "\"Home\"");
  EXPECT_EQ(m.snapshots["list"], Quoted(3000));
  EXPECT_LE(Size(m), kLimit);
}

TEST(FitState, AFloodOfExceptionsKeepsTheOldestWithACountOfTheRest) {
  std::vector<Exception> thrown;
  for (int i = 0; i < 500; ++i) {
    thrown.push_back({.class_name = "TypeError", .message = fmt::format("no. {}", i),
                      .unix_millis = 1000 + i});
  }
  Message m = State({{"screen", "\"Home\""}}, thrown);
  // The limit lies between the size of all 500 exceptions and that of the 100 kept plus the note,
  // so trimming exceptions is enough and the snapshot survives.
  StateCuts cuts = FitState(m, 20000);
  EXPECT_EQ(cuts.exceptions_dropped, 400u);
  ASSERT_EQ(m.exceptions.size(), kKeptExceptions + 1);
  EXPECT_EQ(m.exceptions.front().message, "no. 0");
  EXPECT_EQ(m.exceptions[kKeptExceptions - 1].message, "no. 99");
  EXPECT_EQ(m.exceptions.back().class_name, "WebAgentError");
  EXPECT_EQ(m.exceptions.back().message,
            "400 more exceptions were not sent: the state exceeded the 20000-byte frame limit");
  // The last exception thrown has i = 499, hence 1000 + 499.
  EXPECT_EQ(m.exceptions.back().unix_millis, 1499);
  EXPECT_EQ(m.snapshots["screen"], "\"Home\"");
  EXPECT_LE(Size(m), 20000u);
}

TEST(FitState, LongExceptionTextsAreCutOnACharacterBoundary) {
  std::string accents;
  for (int i = 0; i < 20000; ++i) accents += "é";  // two bytes each
  // The message is 40000 bytes long, while the stack is just one byte over the cap, the smallest
  // excess that must be cut.
  Message m = State({}, {{.class_name = "Error", .message = accents,
                          .stack_trace = std::string(kMaxExceptionText + 1, 's')}});
  StateCuts cuts = FitState(m, 40000);
  EXPECT_EQ(cuts.texts_cut, 2u);
  const std::string& msg = m.exceptions[0].message;
  EXPECT_TRUE(msg.ends_with("é…")) << msg.substr(msg.size() - 8);
  // The extra three bytes leave room for the ellipsis, which takes three bytes in UTF-8.
  EXPECT_LE(msg.size(), kMaxExceptionText + 3);
  EXPECT_LE(Size(m), 40000u);
}

TEST(FitState, ManySmallSnapshotsThatCannotFitLeaveANoteInstead) {
  Snapshots many;
  // Each value is a single byte, shorter than any marker, so OmitLargest gives up at once and
  // FitState falls back to clearing everything.
  for (int i = 0; i < 500; ++i) many[fmt::format("s{:03d}", i)] = "1";
  Message m = State(many);
  StateCuts cuts = FitState(m, kLimit);
  EXPECT_TRUE(cuts.cut());
  EXPECT_TRUE(m.snapshots.empty());
  ASSERT_EQ(m.exceptions.size(), 1u);
  EXPECT_THAT(m.exceptions[0].message, HasSubstr("exceeds the 4000-byte frame limit"));
  EXPECT_LE(Size(m), kLimit);
}

}  // namespace
}  // namespace marrowtide::agent::webagent
