/*
 * Checks the status text by itself, then the exact bytes a bar writes over a short run, once as on
 * a terminal and once as elsewhere. Elapsed times are passed in as values, so nothing here waits
 * or depends on a real clock, and a string writer stands in for the output.
 */
#include "testrun/progress_bar.h"

#include <gtest/gtest.h>

#include "base/testing/string_writer.h"

namespace marrowtide::testrun {
namespace {

using namespace std::chrono_literals;

// Fills in just the two parts of an outcome that Update reads, the step count and the findings'
// property names.
runner::Outcome StepsWith(int64_t steps, std::vector<std::string> violated) {
  runner::Outcome o;
  o.step_count = steps;
  for (auto& name : violated) o.findings.push_back({.property = name});
  return o;
}

TEST(ProgressBar, TextShowsTimeStepsRateAndWhatIsViolated) {
  struct Case {
    Duration elapsed, duration;
    int64_t steps, max_steps;
    std::vector<std::string> violated;
    const char* want;
  } cases[] = {
      {12s, 20s, 45, 0, {}, "[0:12 / 0:08 left] 45 steps, 3.8/s, no violations"},
      {0s, 5min, 0, 0, {}, "[0:00 / 5:00 left] 0 steps, 0.0/s, no violations"},
      {10s, 2h, 20, 0, {"a", "b"}, "[0:10 / 1:59:50 left] 20 steps, 2.0/s, 2 violated: a b"},
      // A step limit that comes before the duration: 30 steps left at 2/s.
      {10s, 1h, 20, 50, {}, "[0:10 / 0:15 left] 20/50 steps, 2.0/s, no violations"},
      // The duration running out first, and a run that overran it.
      {10s, 15s, 20, 500, {}, "[0:10 / 0:05 left] 20/500 steps, 2.0/s, no violations"},
      {21s, 20s, 84, 0, {}, "[0:21 / 0:00 left] 84 steps, 4.0/s, no violations"},
  };
  // The first row's rate is 45 / 12 = 3.75, shown as 3.8; in the second, zero elapsed time must
  // give 0.0 and not a division by zero.
  for (const auto& c : cases) {
    EXPECT_EQ(ProgressBar::Text(c.elapsed, c.duration, c.steps, c.max_steps, c.violated), c.want);
  }
}

TEST(ProgressBar, OnATerminalOneLiveLineThatWarningsInterrupt) {
  auto out = std::make_shared<marrowtide::testing::StringWriter>();
  ProgressBar bar(out, /*terminal=*/true, 20s, 0);
  ASSERT_TRUE(bar.Handle({.message = "step", .level = kLevelInfo, .attrs = {Int("index", 1)}}));
  EXPECT_EQ(out->text(), "") << "step records feed the bar only";
  bar.Update(StepsWith(1, {}), 1s);
  bar.Update(StepsWith(2, {"p"}), 2s);
  // The warning brings no new figures, so the line redrawn after it repeats the text of the update
  // at 2s.
  ASSERT_TRUE(bar.Handle({.message = "predicate error", .level = kLevelWarn,
                          .attrs = {Str("property", "p")}}));
  bar.Finish();
  EXPECT_EQ(out->text(),
            "\r\x1b[K[0:01 / 0:19 left] 1 steps, 1.0/s, no violations"
            "\r\x1b[K[0:02 / 0:18 left] 2 steps, 1.0/s, 1 violated: p"
            "\r\x1b[Kwarn: predicate error property=\"p\"\n"
            "\r\x1b[K[0:02 / 0:18 left] 2 steps, 1.0/s, 1 violated: p"
            "\n");
}

// A line printed for a violation also restarts the five seconds: after the one at 3s the next is
// due at 8s, not at 6s as counted from the first line.
TEST(ProgressBar, ElsewherePlainLinesEveryFewSecondsAndAtEachNewViolation) {
  auto out = std::make_shared<marrowtide::testing::StringWriter>();
  ProgressBar bar(out, /*terminal=*/false, 1min, 0);
  bar.Update(StepsWith(1, {}), 1s);   // the first line
  bar.Update(StepsWith(2, {}), 2s);   // too soon
  bar.Update(StepsWith(3, {"p"}), 3s);  // a new violation
  bar.Update(StepsWith(4, {"p"}), 4s);  // too soon
  bar.Update(StepsWith(9, {"p"}), 8s);  // five seconds on
  ASSERT_TRUE(bar.Handle({.message = "hierarchy fetch failed", .level = kLevelWarn}));
  // Writes nothing here, because plain mode leaves no open line to end.
  bar.Finish();
  EXPECT_EQ(out->text(),
            "[0:01 / 0:59 left] 1 steps, 1.0/s, no violations\n"
            "[0:03 / 0:57 left] 3 steps, 1.0/s, 1 violated: p\n"
            "[0:08 / 0:52 left] 9 steps, 1.1/s, 1 violated: p\n"
            "warn: hierarchy fetch failed\n");
}

}  // namespace
}  // namespace marrowtide::testrun
