// Shards, seeds, run tags and the combined summary of several runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "base/testing/string_writer.h"
#include "testrun/fleet.h"

namespace marrowtide::testrun {
namespace {

// The Job's index is a parameter, so a row can set it without touching the environment. The row
// "1/4/" is refused for "4/", so the text is split at its first slash.
TEST(ParseShardTest, FormsAndErrors) {
  struct Case {
    std::string text;
    const char* index;  // JOB_COMPLETION_INDEX, or nullptr when unset
    // nullopt sends the row to the error check, where the whole message is compared.
    std::optional<Shard> want;
    std::string error;
  } cases[] = {
      {"1/1", nullptr, Shard{1, 1}, ""},
      {"2/4", nullptr, Shard{2, 4}, ""},
      {"2/4", "0", Shard{2, 4}, ""},  // an explicit index wins
      {"4", "3", Shard{4, 4}, ""},    // the Job's index is 0-based
      {"4", "0", Shard{1, 4}, ""},
      {"4", "4", std::nullopt, R"(--shard "4": shard 5 of 4 does not exist)"},
      {"4", nullptr, std::nullopt, R"(--shard "4": give I/N, or N with JOB_COMPLETION_INDEX set)"},
      {"4", "", std::nullopt, R"(--shard "4": give I/N, or N with JOB_COMPLETION_INDEX set)"},
      {"4", "-1", std::nullopt, R"(--shard "4": JOB_COMPLETION_INDEX "-1" is not an index)"},
      {"4", "x", std::nullopt, R"(--shard "4": JOB_COMPLETION_INDEX "x" is not an index)"},
      {"0/4", nullptr, std::nullopt, R"(--shard "0/4": "0" is not a positive integer)"},
      {"5/4", nullptr, std::nullopt, R"(--shard "5/4": shard 5 of 4 does not exist)"},
      {"1/0", nullptr, std::nullopt, R"(--shard "1/0": "0" is not a positive integer)"},
      {"/4", nullptr, std::nullopt, R"(--shard "/4": "" is not a positive integer)"},
      {"1/4/", nullptr, std::nullopt, R"(--shard "1/4/": "4/" is not a positive integer)"},
      {" 1/4", nullptr, std::nullopt, R"(--shard " 1/4": " 1" is not a positive integer)"},
  };
  for (const Case& c : cases) {
    auto got = ParseShard(c.text, c.index);
    if (c.want) {
      // ASSERT leaves the test at the first bad row, so *got below is not read from a failed
      // result.
      ASSERT_TRUE(got) << c.text << ": " << got.error().message();
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

// Every worker of every shard gets a seed no other one gets, whether the
// seed was given or each shard read its own clock.
TEST(WorkerSeedsTest, ShardsNeverShareASeed) {
  EXPECT_EQ(WorkerSeeds(7, 0, {.workers = 4}), (std::vector<int64_t>{7, 8, 9, 10}));
  EXPECT_EQ(WorkerSeeds(7, 0, {.workers = 1}), (std::vector<int64_t>{7}));
  EXPECT_EQ(WorkerSeeds(-1, 0, {.workers = 3}), (std::vector<int64_t>{-1, 0, 1}));
  // The second seed wraps round from INT64_MAX to INT64_MIN. Signed overflow is undefined in C++,
  // so the addition must not be a plain int64_t one.
  EXPECT_EQ(WorkerSeeds(INT64_MAX, 0, {.workers = 2}), (std::vector<int64_t>{INT64_MAX, INT64_MIN}));
  // 7 is a given seed, which four shards of 3 workers split as 7-9, 10-12, 13-15 and 16-18; 0
  // makes the shards use their clocks.
  for (int64_t seed : {int64_t{7}, int64_t{0}}) {
    for (int64_t workers : {1, 3}) {
      std::set<int64_t> seen;
      size_t total = 0;
      for (int64_t i = 1; i <= 4; ++i) {
        // Clocks that differ between machines, some within one block.
        int64_t clock = 1'700'000'000'000'000'000 + i * 5;
        // With 3 workers a block is 4*3 = 12 seeds. The clocks of shards 1 to 3 round down to the
        // same multiple of 12, so only their offsets 0, 3 and 6 keep them apart; shard 4's clock
        // falls in the next block.
        for (int64_t s : WorkerSeeds(seed, clock, {.workers = workers, .shard = Shard{i, 4}})) {
          seen.insert(s);
          ++total;
        }
      }
      EXPECT_EQ(seen.size(), total) << "seed " << seed << ", " << workers << " workers";
      // Without this count, a WorkerSeeds that returned too few seeds, or none, would still pass
      // the check above.
      EXPECT_EQ(total, static_cast<size_t>(4 * workers));
    }
  }
}

// A lone worker adds no part of its own, even under a shard.
TEST(RunTagTest, ShardAndWorker) {
  EXPECT_EQ(RunTag({.workers = 1}, 1), "");
  EXPECT_EQ(RunTag({.workers = 3}, 2), "w2");
  EXPECT_EQ(RunTag({.workers = 1, .shard = Shard{2, 4}}, 1), "shard2of4");
  EXPECT_EQ(RunTag({.workers = 2, .shard = Shard{2, 4}}, 2), "shard2of4-w2");
}

TEST(FleetSummaryTest, PerWorkerLinesAndTheUnionOfViolations) {
  // Each run saw the states named by its letters and acted once on each.
  auto report = [](int64_t steps, std::vector<std::vector<std::string>> violations,
                   std::string states = "") {
    RunReport r{.directory = "runs/x"};
    r.outcome.step_count = steps;
    // Runs that share a letter share a state key and a pair key, so the union differs from the
    // sum: HLC, HL and HE hold 7 letters, 4 of them distinct.
    for (char c : states) {
      r.outcome.coverage.state_keys.insert(std::string(1, c));
      r.outcome.coverage.pair_keys.insert({std::string(1, c), "#go"});
    }
    r.outcome.ended = r.outcome.started + std::chrono::milliseconds(2500);
    int64_t step = 0;
    for (auto& v : violations) r.outcome.violations.push_back({++step, v});
    return r;
  };
  // Worker 2 has no report: it still counts among the 4 runs but adds no steps, 10 + 5 + 6 = 21.
  // Worker 1 violates b twice, yet its line lists b once.
  std::vector<WorkerResult> results = {
      {.worker = 1, .seed = 7, .report = report(10, {{"b"}, {"a", "b"}}, "HLC")},
      {.worker = 2, .seed = 8, .error = Error("launch app: no browser")},
      {.worker = 3, .seed = 9, .report = report(5, {}, "HL")},
      {.worker = 4, .seed = 10, .report = report(6, {{"c"}}, "HE")},
  };
  marrowtide::testing::StringWriter out;
  PrintFleetSummary(results, out);
  EXPECT_EQ(out.text(),
            "\nworkers complete: 4 runs, 21 steps\n"
            "  worker 1 (seed 7): 10 steps in 2.5s, violated [a b] (runs/x)\n"
            "  worker 2 (seed 8): failed: launch app: no browser\n"
            "  worker 3 (seed 9): 5 steps in 2.5s, no violations (runs/x)\n"
            "  worker 4 (seed 10): 6 steps in 2.5s, violated [c] (runs/x)\n"
            "coverage in all workers: 4 distinct states, 4 distinct (state, target) pairs\n"
            "violated in any worker: [a b c]\n");
  EXPECT_EQ(FleetStatus(results).error().message(),
            "1 of 4 workers failed; worker 2: launch app: no browser");
  // Dropping worker 2 leaves only successes and moves worker 3, the run without violations, to
  // index 1 for the last summary.
  results.erase(results.begin() + 1);
  EXPECT_TRUE(FleetStatus(results));
  marrowtide::testing::StringWriter clean;
  PrintFleetSummary({results[1]}, clean);
  EXPECT_THAT(clean.text(), ::testing::EndsWith("no violations in any worker.\n"));
}

}  // namespace
}  // namespace marrowtide::testrun
