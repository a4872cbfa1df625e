#include "verifier/pcg.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <array>
#include <cstdlib>
#include <string>

namespace marrowtide::verifier {
namespace {

uint64_t ParseU64(std::string_view s) { return std::strtoull(std::string(s).c_str(), nullptr, 10); }

// Reference outputs for several seed pairs, from testdata/pcg-dxsm.json.
TEST(PcgTest, MatchesReferenceVectors) {
  simdjson::dom::parser parser;
  simdjson::dom::element doc = parser.load("testdata/pcg-dxsm.json");
  int cases = 0;
  for (simdjson::dom::element c : doc.get_array()) {
    uint64_t hi = ParseU64(std::string_view(c["seed_hi"]));
    uint64_t lo = ParseU64(std::string_view(c["seed_lo"]));
    SCOPED_TRACE("seed " + std::to_string(hi) + "," + std::to_string(lo));
    Pcg rng(hi, lo);
    for (simdjson::dom::element want : c["first_outputs"].get_array()) {
      EXPECT_EQ(rng.Uint64(), ParseU64(std::string_view(want)));
    }
    Pcg unit(hi, lo);
    for (simdjson::dom::element want : c["unit_of_first"].get_array()) {
      EXPECT_EQ(unit.Unit(), double(want));
    }
    ++cases;
  }
  EXPECT_GE(cases, 5);
}

// Computed independently with Python big integers (the recurrence and the
// DXSM permutation written out on 128-bit integers), for seeds whose low
// word is not zero, which the reference vectors do not cover.
TEST(PcgTest, MatchesIndependentComputation) {
  struct Case {
    uint64_t hi, lo;
    std::array<uint64_t, 3> want;
  } cases[] = {
      {0x0123456789abcdefULL, 0xfedcba9876543210ULL,
       {11748147493716979836ULL, 13673077492115055638ULL, 15398964789732017239ULL}},
      {0, 5, {1944478873315586359ULL, 13132933288511359766ULL, 14706541229635980168ULL}},
  };
  for (const Case& c : cases) {
    Pcg rng(c.hi, c.lo);
    for (uint64_t want : c.want) EXPECT_EQ(rng.Uint64(), want);
  }
}

TEST(PcgTest, UnitUsesLowFiftyThreeBits) {
  Pcg a(0, 0), b(0, 0);
  uint64_t raw = a.Uint64();
  EXPECT_EQ(b.Unit(), static_cast<double>(raw & ((1ULL << 53) - 1)) * 0x1p-53);
}

TEST(PcgTest, BelowStaysInRangeAndIsRoughlyUniform) {
  Pcg rng(1, 2);
  constexpr int kDraws = 60000;
  std::array<int, 3> counts{};
  for (int i = 0; i < kDraws; ++i) {
    uint64_t k = rng.Below(3);
    ASSERT_LT(k, 3u);
    counts[k]++;
  }
  for (int c : counts) {
    EXPECT_GT(c, kDraws / 3 - 1000);
    EXPECT_LT(c, kDraws / 3 + 1000);
  }
  // Powers of two and huge bounds.
  for (uint64_t n : {uint64_t{1}, uint64_t{2}, uint64_t{401}, uint64_t{1} << 63, ~uint64_t{0}}) {
    for (int i = 0; i < 100; ++i) ASSERT_LT(rng.Below(n), n);
  }
}

TEST(PcgTest, BelowIsDeterministicAndConsumesOutputs) {
  Pcg a(9, 9), b(9, 9);
  for (uint64_t n : {1, 2, 3, 401, 4, 1000000007}) EXPECT_EQ(a.Below(n), b.Below(n));
  // Below(1) still advances the source, so later draws do not shift.
  Pcg c(3, 4), d(3, 4);
  EXPECT_EQ(c.Below(1), 0u);
  d.Uint64();
  EXPECT_EQ(c.Uint64(), d.Uint64());
}

}  // namespace
}  // namespace marrowtide::verifier
