#include "driver/chrome/console_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace marrowtide::driver::chrome {
namespace {

using ::testing::ElementsAre;

LogEntry Line(int64_t ms, std::string level, std::string message) {
  return {.unix_millis = ms, .level = std::move(level), .tag = "console",
          .message = std::move(message)};
}

std::vector<std::string> Messages(const std::vector<LogEntry>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.level + " " + l.message);
  return out;
}

TEST(ConsoleWindow, KeepsWhatTheStepAsksFor) {
  ConsoleWindow w;
  w.Add(Line(10, "I", "old"));
  w.Add(Line(20, "E", "boom"));
  w.Add(Line(30, "W", "hmm"));
  w.Add(Line(40, "ERROR", "unknown level ranks lowest"));
  EXPECT_THAT(Messages(w.Since(20, "")),
              ElementsAre("E boom", "W hmm", "ERROR unknown level ranks lowest"));
  EXPECT_THAT(Messages(w.Since(0, "W")), ElementsAre("E boom", "W hmm"));
}

// A flood between two steps keeps the newest lines, and the step's logs
// say how many went (once); a caller that wants only errors hears only of
// dropped errors.
TEST(ConsoleWindow, AFloodKeepsTheNewestAndSaysHowManyWent) {
  ConsoleWindow w(3);
  for (int i = 1; i <= 5; ++i) w.Add(Line(100 + i, i == 2 ? "E" : "I", fmt::format("n{}", i)));
  EXPECT_THAT(Messages(w.Since(0, "")),
              ElementsAre("E 2 console lines were dropped: the page logged more between two "
                          "steps than the 3 lines or 8 MiB kept",
                          "I n3", "I n4", "I n5"));
  EXPECT_EQ(w.Since(0, "").size(), 3u);  // said once

  for (int i = 6; i <= 9; ++i) w.Add(Line(200 + i, "I", fmt::format("n{}", i)));
  auto errors = w.Since(200, "E");
  EXPECT_TRUE(errors.empty());  // only info lines went
}

// Lines a step already had are not counted as lost when they make room.
TEST(ConsoleWindow, LinesBeforeTheLastWindowGoQuietly) {
  ConsoleWindow w(2);
  w.Add(Line(10, "E", "a"));
  w.Add(Line(20, "E", "b"));
  EXPECT_EQ(w.Since(0, "E").size(), 2u);
  w.Add(Line(30, "E", "c"));  // drops a, logged before the window of the call above
  w.Add(Line(40, "E", "d"));
  EXPECT_THAT(Messages(w.Since(25, "E")), ElementsAre("E c", "E d"));
}

// Long lines fill the window's bytes before its count of lines.
TEST(ConsoleWindow, TheBytesKeptAreBoundedToo) {
  ConsoleWindow w(100, 10);
  for (const char* m : {"aaaa", "bbbb", "cccc", "dd"}) w.Add(Line(1, "W", m));
  EXPECT_THAT(Messages(w.Since(0, "")),
              ElementsAre("W 1 console lines were dropped: the page logged more between two "
                          "steps than the 100 lines or 0 MiB kept",
                          "W bbbb", "W cccc", "W dd"));
}

TEST(ConsoleWindow, LongLinesAreCut) {
  ConsoleWindow w;
  w.Add(Line(1, "I", std::string(ConsoleWindow::kMaxLineBytes + 100, 'x')));
  auto lines = w.Since(0, "");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, std::string(ConsoleWindow::kMaxLineBytes, 'x') + "…");
  // A cut never splits a character: "é" is two bytes.
  std::string accents;
  while (accents.size() < ConsoleWindow::kMaxLineBytes + 1) accents += "é";
  w.Add(Line(2, "I", "x" + accents));
  lines = w.Since(2, "");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "x" + accents.substr(0, ConsoleWindow::kMaxLineBytes - 2) + "…");
}

TEST(ConsoleWindow, ClearForgetsLinesAndCounts) {
  ConsoleWindow w(1);
  w.Add(Line(1, "E", "a"));
  w.Add(Line(2, "E", "b"));
  w.Clear();
  EXPECT_TRUE(w.Since(0, "").empty());
}

}  // namespace
}  // namespace marrowtide::driver::chrome
