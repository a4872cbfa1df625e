// Runs the built program itself: exit statuses and which stream gets what.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/process.h"
#include "cli/dispatch.h"

namespace marrowtide::cli {
namespace {

// Puts the program's path in front of words and runs it with a 20-second limit. If it cannot be
// run, the failure is recorded and an empty ProcessOutput is returned, so the caller's checks
// still go on.
ProcessOutput RunProgram(std::vector<std::string> words) {
  words.insert(words.begin(), MT_PROGRAM);
  auto ctx = Context::Background().WithTimeout(std::chrono::seconds(20));
  auto got = RunProcess(ctx, {.argv = words});
  EXPECT_TRUE(got.has_value()) << got.error().message();
  return got.value_or(ProcessOutput{});
}

TEST(Program, ExitStatusesAndStreams) {
  const ProcessOutput help = RunProgram({});
  EXPECT_EQ(help.status.code, 0);
  EXPECT_EQ(help.out, kUsage);
  EXPECT_EQ(help.err, "");

  const ProcessOutput version = RunProgram({"version"});
  EXPECT_EQ(version.status.code, 0);
  EXPECT_EQ(version.out, std::string(MT_CONFIGURED_VERSION) + "\n");

  const ProcessOutput unknown = RunProgram({"frobnicate"});
  EXPECT_EQ(unknown.status.code, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "error: unknown command: \"frobnicate\" (try 'marrowtide help')\n");

  // Help counts as an error here: the flag set has already written the listing to stderr, and main
  // adds its "error: " line after it and exits with 1. The bare program, by contrast, prints its
  // usage to stdout and exits with 0.
  const ProcessOutput test_help = RunProgram({"test", "-h"});
  EXPECT_EQ(test_help.status.code, 1);
  EXPECT_EQ(test_help.out, "");
  EXPECT_TRUE(test_help.err.starts_with("Usage of test:\n")) << test_help.err;
  EXPECT_TRUE(test_help.err.ends_with("\nerror: flag: help requested\n")) << test_help.err;

  const ProcessOutput missing = RunProgram({"test", "--bundle-id", "b"});
  EXPECT_EQ(missing.status.code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "error: --spec is required\n");
}

}  // namespace
}  // namespace marrowtide::cli
