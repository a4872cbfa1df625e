// Explanations: what the spec engine says about a property once it is
// violated.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "verifier/testing/test_peer.h"

namespace marrowtide::verifier {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A spec over one snapshot "n"; the extractor reads it.
constexpr const char* kPrelude =
    "const m = __marrowtide__;\n"
    "const n = m.extract((s) => s.snapshots.n);\n";

// Pushes steps with n = values[i], evaluating after each; returns the first
// step (from 1) at which `property` was violated, 0 when never.
int64_t Drive(Verifier& v, const std::vector<std::string>& values, const std::string& property) {
  for (size_t i = 0; i < values.size(); ++i) {
    Snapshots snaps{{"n", values[i]}};
    // Timestamps are the zero-based index times 100, so they rise strictly from 0, while steps are
    // counted from 1.
    EXPECT_TRUE(PushAt(v, static_cast<int64_t>(i) * 100, snaps));
    auto verdicts = v.EvaluateProperties();
    EXPECT_TRUE(verdicts) << verdicts.error().message();
    // Stopping at the violating step matters: Explain leaves out predicates not called at the
    // latest observation, so pushing further values could empty the list the tests check.
    if (verdicts && verdicts->at(property) == ltl::Verdict::kViolated) return static_cast<int64_t>(i + 1);
  }
  return 0;
}

TEST(ExplainTest, AlwaysNamesThePredicateAndTheExtractorValues) {
  auto v = MustLoad(std::string(kPrelude) +
                    "globalThis.properties = { small: m.always(() => n.current < 3) };");
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->Explain("small").has_value()) << "nothing is violated yet";
  // 1 and 2 pass, and 5 < 3 is false, so the third step is the violating one. Extractor values are
  // then read with 5 as current and 2 as previous.
  EXPECT_EQ(Drive(*v, {"1", "2", "5"}, "small"), 3);
  auto e = v->Explain("small");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->kind, "predicate");
  ASSERT_EQ(e->predicates.size(), 1u);
  EXPECT_EQ(e->predicates[0].source, "() => n.current < 3");
  EXPECT_FALSE(e->predicates[0].value);
  ASSERT_EQ(e->extractors.size(), 1u);
  EXPECT_EQ(e->extractors[0].source, "(s) => s.snapshots.n");
  EXPECT_EQ(e->extractors[0].current, "5");
  EXPECT_EQ(e->extractors[0].previous, "2");
  EXPECT_EQ(e->obligation, "") << "the step's own instance failed: nothing older to show";
  // The obligation began and failed at the same step and has no bounded eventually, so Explain
  // leaves both obligation fields at their defaults.
  EXPECT_EQ(e->began_at_step, 0);
  EXPECT_FALSE(v->Explain("nope").has_value());
}

TEST(ExplainTest, AnExpiredWithinNamesTheObligationAndWhereItBegan) {
  // Whenever n is 1, n must reach 9 within 3 steps.
  auto v = MustLoad(std::string(kPrelude) +
                    "globalThis.properties = { reach: m.now(() => n.current === 1)"
                    ".implies(m.eventually(() => n.current === 9).within(3, 'steps')) };");
  ASSERT_TRUE(v);
  // The formula has no always, so this result relies on a fresh instance starting at each step.
  // The one from step 2, where n is 1, looks for 9 at steps 2, 3 and 4 and expires there; the
  // fifth value is never pushed.
  EXPECT_EQ(Drive(*v, {"0", "1", "2", "3", "4"}, "reach"), 4);
  auto e = v->Explain("reach");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->kind, "within");
  EXPECT_EQ(e->began_at_step, 2);
  // The amount is what remains of the bound at the failing step, not the 3 in the spec: 3 at step
  // 2, 2 at step 3, 1 at step 4.
  EXPECT_EQ(e->obligation,
            R"({"op":"eventually","arg":{"op":"predicate"},"within":{"amount":1,"unit":"steps"}})");
  ASSERT_EQ(e->predicates.size(), 1u) << "only the failed obligation's predicates";
  EXPECT_EQ(e->predicates[0].source, "() => n.current === 9");
}

TEST(ExplainTest, NegatedPredicatesCountWhenTheyHeld) {
  auto v = MustLoad(std::string(kPrelude) +
                    "globalThis.properties = { never7: m.always(m.now(() => n.current === 7).not()) };");
  ASSERT_TRUE(v);
  EXPECT_EQ(Drive(*v, {"1", "7"}, "never7"), 2);
  auto e = v->Explain("never7");
  ASSERT_TRUE(e.has_value());
  ASSERT_EQ(e->predicates.size(), 1u);
  // Explain flips the expected value under not, so a predicate that returned true is the one that
  // counts against the property.
  EXPECT_TRUE(e->predicates[0].value);
}

TEST(ExplainTest, AThrownPredicateGivesItsError) {
  auto v = MustLoad(std::string(kPrelude) +
                    "globalThis.properties = { boom: m.always(() => n.current.x.y !== 1) };");
  ASSERT_TRUE(v);
  // At step 1, x.y is undefined, which differs from 1, so the predicate holds. At step 2, x itself
  // is undefined and reading y throws.
  EXPECT_EQ(Drive(*v, {"{\"x\":{}}", "{}"}, "boom"), 2);
  auto e = v->Explain("boom");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->kind, "error");
  EXPECT_THAT(e->error, StartsWith("TypeError: "));
  ASSERT_EQ(e->predicates.size(), 1u);
  EXPECT_EQ(e->predicates[0].error, e->error);
}

TEST(ExplainTest, LongValuesAndUnprintableOnesStayBounded) {
  auto v = MustLoad(std::string(kPrelude) +
                    "const cyc = m.extract(() => { const o = {}; o.o = o; return o; });\n"
                    "globalThis.properties = { short: m.always(() => String(n.current).length < 10) };");
  ASSERT_TRUE(v);
  std::string big = "\"" + std::string(5000, 'a') + "\"";
  EXPECT_EQ(Drive(*v, {big}, "short"), 1);
  auto e = v->Explain("short");
  ASSERT_TRUE(e.has_value());
  // Extractors are listed whether or not the predicate reads them, so cyc appears although the
  // property uses only n.
  ASSERT_EQ(e->extractors.size(), 2u);
  EXPECT_LT(e->extractors[0].current.size(), 600u);
  // 5002 is the size of the JSON text before the cut: 5000 letters plus two quotes.
  EXPECT_THAT(e->extractors[0].current, HasSubstr("[cut, 5002 bytes]"));
  // A cycle has no JSON text, so the value falls back to its string form in angle brackets.
  EXPECT_EQ(e->extractors[1].current, "<[object Object]>");
  EXPECT_EQ(e->extractors[0].previous, "") << "undefined at the first step";
}

}  // namespace
}  // namespace marrowtide::verifier
