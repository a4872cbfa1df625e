/*
 * Runs Ddmin against made-up failures that are plain functions of the kept positions, so the
 * expected result can be worked out by hand. Counting wraps such a function as a BatchTest and
 * records what was asked, which lets a test check batch sizes and repeats. OneMinimal judges a
 * result by the predicate alone. The last tests cover the other ways a reduction ends: a cancelled
 * context, which keeps the list found so far, and an error, which is passed on.
 */
#include "shrink/ddmin.h"

#include <algorithm>
#include <map>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace marrowtide::shrink {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A failure that shows whenever every one of `needed` is kept (the usual
// shape: a few actions cause the bug, the rest are noise).
struct Needs {
  std::set<size_t> needed;
  bool operator()(const Positions& p) const {
    // Relies on p being ascending. Extra positions do not matter, so a superset of a failing list
    // fails too.
    return std::ranges::all_of(needed, [&](size_t n) { return std::ranges::binary_search(p, n); });
  }
};

// Answers a batch with pred and counts how often each candidate was asked.
struct Counting {
  std::function<bool(const Positions&)> pred;
  std::map<Positions, int> asked;
  int batches = 0;
  size_t largest_batch = 0;
  // The returned function points at this object, so the Counting must stay in place until Ddmin
  // returns.
  BatchTest Test() {
    return [this](const std::vector<Positions>& cs) -> Result<std::vector<bool>> {
      ++batches;
      largest_batch = std::max(largest_batch, cs.size());
      std::vector<bool> out;
      for (const auto& c : cs) {
        ++asked[c];
        out.push_back(pred(c));
      }
      return out;
    };
  }
};

// Tries each single removal afresh, independent of the answers Ddmin remembered; for a one-item
// list that means asking about the empty list.
bool OneMinimal(const Positions& kept, const std::function<bool(const Positions&)>& fails) {
  if (!fails(kept)) return false;
  for (size_t i = 0; i < kept.size(); ++i) {
    Positions less = kept;
    less.erase(less.begin() + static_cast<long>(i));
    if (fails(less)) return false;
  }
  return true;
}

TEST(Ddmin, FindsTheFewItemsThatCauseTheFailure) {
  struct Case {
    const char* name;
    size_t size;
    std::set<size_t> needed;
  };
  const Case cases[] = {
      {"two apart", 10, {3, 7}},
      {"one in the middle", 100, {57}},
      {"first and last", 33, {0, 32}},
      {"three neighbours", 40, {20, 21, 22}},
      {"all of a short list", 3, {0, 1, 2}},
      {"the only item", 1, {0}},
  };
  for (const auto& c : cases) {
    for (int batch : {1, 3, 8}) {
      Counting t{.pred = Needs{c.needed}};
      auto r = Ddmin(Context(), c.size, batch, t.Test());
      ASSERT_TRUE(r) << c.name << ": " << r.error().message();
      EXPECT_EQ(std::set<size_t>(r->kept.begin(), r->kept.end()), c.needed)
          << c.name << " batch " << batch;
      EXPECT_TRUE(r->complete) << c.name;
      EXPECT_LE(t.largest_batch, static_cast<size_t>(batch)) << c.name;
      for (const auto& [cand, times] : t.asked) EXPECT_EQ(times, 1) << c.name << " asked twice";
      // For the short list of 3, the halves {0,1} and {2} do not fail, and the next round adds
      // {0}, {1}, {1,2} and {0,2}: six candidates, as the other two are remembered.
      EXPECT_EQ(r->candidates, static_cast<int64_t>(t.asked.size())) << c.name;
    }
  }
}

// The first candidate fails each time, so the kept size goes 12, 6, 3, 2, 1, 0; the last step
// comes from the one-item list, whose only candidate is the empty one.
TEST(Ddmin, AFailureWithoutAnyItemShrinksToTheEmptyList) {
  Counting t{.pred = [](const Positions&) { return true; }};
  auto r = Ddmin(Context(), 12, 2, t.Test());
  ASSERT_TRUE(r);
  EXPECT_THAT(r->kept, IsEmpty());
  EXPECT_TRUE(r->complete);
}

TEST(Ddmin, AnEmptyListIsAlreadyMinimal) {
  Counting t{.pred = [](const Positions&) { return true; }};
  auto r = Ddmin(Context(), 0, 1, t.Test());
  ASSERT_TRUE(r);
  EXPECT_THAT(r->kept, IsEmpty());
  EXPECT_TRUE(r->complete);
  EXPECT_EQ(t.batches, 0);
}

// Failures that are not monotone (an item that hides the bug, a count that
// matters): ddmin promises only 1-minimality, which holds here too.
TEST(Ddmin, ResultIsOneMinimalForFailuresThatAreNotMonotone) {
  const std::pair<const char*, std::function<bool(const Positions&)>> cases[] = {
      {"an item that hides the bug",
       [](const Positions& p) {
         return std::ranges::binary_search(p, size_t{4}) && !std::ranges::binary_search(p, size_t{5});
       }},
      {"an even number of items from 10 on",
       [](const Positions& p) {
         // From 24 items this shrinks through 0..11, 6..11 and 9..11 to 10 and 11; dropping either
         // leaves an odd count, which does not fail.
         return std::ranges::count_if(p, [](size_t i) { return i >= 10; }) % 2 == 0 &&
                std::ranges::count_if(p, [](size_t i) { return i >= 10; }) > 0;
       }},
      {"at least three items",
       [](const Positions& p) { return p.size() >= 3; }},
  };
  for (const auto& [name, pred] : cases) {
    for (int batch : {1, 4}) {
      Counting t{.pred = pred};
      auto r = Ddmin(Context(), 24, batch, t.Test());
      ASSERT_TRUE(r) << name;
      EXPECT_TRUE(r->complete) << name;
      EXPECT_TRUE(OneMinimal(r->kept, pred)) << name << " batch " << batch;
    }
  }
}

TEST(Ddmin, SameAnswersGiveTheSameResultWhateverTheBatchSize) {
  // Several 1-minimal answers exist ({2} and {9}); the fixed judging order
  // picks the same one for every batch size.
  auto pred = [](const Positions& p) {
    return std::ranges::binary_search(p, size_t{2}) || std::ranges::binary_search(p, size_t{9});
  };
  std::vector<Positions> results;
  for (int batch : {1, 2, 5, 16}) {
    Counting t{.pred = pred};
    auto r = Ddmin(Context(), 16, batch, t.Test());
    ASSERT_TRUE(r);
    results.push_back(r->kept);
  }
  for (const auto& r : results) EXPECT_EQ(r, results.front());
  // The halves 0..7 and 8..15 both fail, and the first wins even when one batch holds both; then
  // come 0..3, {2,3} and {2}.
  EXPECT_THAT(results.front(), ElementsAre(2));
}

TEST(Ddmin, StopsWhenTheBudgetRunsOutKeepingAFailingList) {
  Context ctx = Context().WithCancel();
  int calls = 0;
  Needs needs{{1, 30}};
  BatchTest test = [&](const std::vector<Positions>& cs) -> Result<std::vector<bool>> {
    // Call 1 keeps 0..31, call 2 finds neither half of that failing, and call 3 tries 0..7 and
    // 8..15. Its answers are still used, but the cancelled context stops the next batch, leaving
    // 32 items kept.
    if (++calls == 3) ctx.Cancel();
    std::vector<bool> out;
    for (const auto& c : cs) out.push_back(needs(c));
    return out;
  };
  auto r = Ddmin(ctx, 64, 2, test);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->complete);
  EXPECT_TRUE(needs(r->kept));
  EXPECT_GT(r->kept.size(), 2u);
  EXPECT_EQ(calls, 3);
}

TEST(Ddmin, ACandidateCutShortByTheBudgetIsNotAnError) {
  Context ctx = Context().WithCancel();
  BatchTest test = [&](const std::vector<Positions>&) -> Result<std::vector<bool>> {
    // The error arrives with the context already done, so Ddmin returns the untouched list instead
    // of the error.
    ctx.Cancel();
    return std::unexpected(CancelledError());
  };
  auto r = Ddmin(ctx, 8, 1, test);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->complete);
  EXPECT_EQ(r->kept.size(), 8u);
}

TEST(Ddmin, ErrorsOfTheTestEndTheReduction) {
  BatchTest failing = [](const std::vector<Positions>&) -> Result<std::vector<bool>> {
    return Errorf("replay: launch app: page load error net::ERR_FILE_NOT_FOUND");
  };
  auto r = Ddmin(Context(), 8, 1, failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "replay: launch app: page load error net::ERR_FILE_NOT_FOUND");

  // With batch 2 the halves of the 8 items go out together; an answer of the wrong length is
  // refused before any of it is stored.
  BatchTest short_answer = [](const std::vector<Positions>&) -> Result<std::vector<bool>> {
    return std::vector<bool>{};
  };
  r = Ddmin(Context(), 8, 2, short_answer);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "shrink: 0 answers for 2 candidates");
}

}  // namespace
}  // namespace marrowtide::shrink
