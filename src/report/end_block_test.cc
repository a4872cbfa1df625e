/*
 * Checks the end block's text character by character, since users paste its commands into a shell.
 * WebSettings and Finished supply a run with two findings, and the tests vary copies of those
 * settings or build small reports and findings in place. No app, device or run directory is
 * needed, because the functions under test only format what they are given.
 */
#include "report/end_block.h"

#include <gtest/gtest.h>

namespace marrowtide::report {
namespace {

using namespace std::chrono_literals;

// The spec path is relative here and absolute in the reports, so the expected commands also show
// that the report's path is the one printed.
testrun::Settings WebSettings() {
  return {.spec = "examples/todo/spec.ts", .bundle_id = "file:///src/todo/index.html",
          .platform = "web", .duration = 20s};
}

// The first finding has no exception. The second has two, the first with a stack line after a line
// feed, so its line must both cut the message and count the remainder.
testrun::RunReport Finished() {
  testrun::RunReport r{.seed = 7, .directory = "/runs/20260102-030000", .spec = "/src/todo/spec.ts"};
  r.outcome.findings = {
      {.property = "counter_matches_list", .step = 30,
       .cause = trace::Action{.kind = "Tap"}, .cause_step = 29, .cause_label = "tap \"Remove buy milk\""},
      {.property = "no_uncaught_exception", .step = 71, .cause = trace::Action{.kind = "Tap"},
       .cause_step = 70, .cause_label = "tap \"Add\" (#add)",
       .exceptions = {{.class_name = "TypeError", .message = "x is undefined\nat f (app.js:3)"},
                      {.class_name = "Error"}}},
  };
  return r;
}

// The empty word and the embedded quote are the cases where simply leaving a word alone, or simply
// wrapping it, would change what the shell reads.
TEST(ShellQuote, QuotesOnlyWhatAShellWouldSplitOrExpand) {
  struct Case {
    const char* word;
    const char* want;
  } cases[] = {
      {"/usr/bin/marrowtide", "/usr/bin/marrowtide"},
      {"file:///a/b.html", "file:///a/b.html"},
      {"", "''"},
      {"my app", "'my app'"},
      {"http://x/?a=1&b=$HOME", "'http://x/?a=1&b=$HOME'"},
      {"it's", "'it'\\''s'"},
      {"a;rm -rf /", "'a;rm -rf /'"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShellQuote(c.word), c.want) << c.word;
}

TEST(EndBlock, NamesEachViolatedPropertyThenTheCommands) {
  EXPECT_EQ(EndBlock("/bin/marrowtide", WebSettings(), Finished()),
            "\nviolated properties:\n"
            "  counter_matches_list: first at step 30, after tap \"Remove buy milk\" at step 29\n"
            "  no_uncaught_exception: first at step 71, after tap \"Add\" (#add) at step 70; "
            "TypeError: x is undefined (and 1 more)\n"
            "reproduce: /bin/marrowtide test --platform web --spec /src/todo/spec.ts "
            "--bundle-id file:///src/todo/index.html --seed 7 --duration 20s\n"
            "inspect:   /bin/marrowtide inspect /runs/20260102-030000\n");
}

// Sets the optional flags together, so their order in the command is pinned as well as their
// presence. The negative seed must come through with its sign.
TEST(EndBlock, VariantsOfARun) {
  testrun::Settings s = WebSettings();
  s.max_steps = 200;
  s.stop_on_violation = true;
  s.platform = "android";
  s.avd = "Pixel 7";
  testrun::RunReport r{.seed = -3, .directory = "/r", .spec = "/s.ts"};
  EXPECT_EQ(EndBlock("mt", s, r),
            "\nreproduce: mt test --platform android --spec /s.ts --bundle-id file:///src/todo/index.html "
            "--avd 'Pixel 7' --seed -3 --duration 20s --max-steps 200 --stop-on-violation\n"
            "inspect:   mt inspect /r\n");
  // A default report has an empty directory, which gives an empty block even though the settings
  // are filled in.
  EXPECT_EQ(EndBlock("mt", s, testrun::RunReport{}), "") << "no run directory, nothing to point at";

  // A served folder is served again on a port of its own.
  testrun::Settings served = WebSettings();
  served.serve = "site dir";
  served.allow_origins = {"https://login.test"};
  // Both URLs carry a port that must not appear in the command. The first has no page, so no
  // bundle id is expected; the second keeps its query and needs quotes because of ? and &.
  for (auto [url, page] : {std::pair{"http://127.0.0.1:41234/", ""},
                           std::pair{"http://127.0.0.1:41234/app/index.html?x=1&y", " --bundle-id 'app/index.html?x=1&y'"}}) {
    served.bundle_id = url;
    EXPECT_EQ(EndBlock("mt", served, r),
              std::string("\nreproduce: mt test --platform web --spec /s.ts --serve 'site dir'") + page +
                  " --allow-origin https://login.test --seed -3 --duration 20s\n"
                  "inspect:   mt inspect /r\n");
  }

  // Without a cause the "after" part is left out.
  runner::Finding first_step{.property = "p", .step = 1};
  EXPECT_EQ(FindingLine(first_step), "p: first at step 1");
  // A predicate error is shown even when the finding has no exceptions.
  runner::Finding threw{.property = "q", .step = 4,
                        .explanation = trace::Explanation{.kind = "error", .error = "Error: boom (line 3)"}};
  EXPECT_EQ(FindingLine(threw), "q: first at step 4; predicate error: Error: boom (line 3)");
}

}  // namespace
}  // namespace marrowtide::report
