/*
 * Tests Shrink and Simplifications without a real app: a predicate over the action list decides
 * whether a candidate still fails. Shrink hands batches of candidate lists to a FakeRunner, which
 * counts each list under its Show text, runs an optional hook and returns the predicate's
 * verdicts. The tests compare the shortened list with the expected text and use the runner's
 * counts to check batch size and repeats. The hook lets a test cancel the search or fail a replay
 * partway.
 */
#include "shrink/shrink.h"

#include <algorithm>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace marrowtide::shrink {
namespace {

using verifier::Action;

Action Tap(std::string on) { return {.kind = "Tap", .on = std::move(on)}; }
Action Type(std::string text) { return {.kind = "InputText", .on = "id:new-todo", .text = std::move(text)}; }
Action Enter() { return {.kind = "PressKey", .key = "enter"}; }
Action Wait(int64_t ms) { return {.kind = "Wait", .duration_millis = ms}; }

// The text is both the expected value in tests and the key for counting replays, so different
// lists must not print alike. The typed element's id is left out because Type always uses the same
// one; any kind not named here prints as a wait.
std::string Show(const ActionList& l) {
  std::string out;
  for (const auto& a : l) {
    if (!out.empty()) out += " ";
    out += a.kind == "Tap" ? "tap(" + a.on + ")"
           : a.kind == "InputText" ? "type(" + a.text + ")"
           : a.kind == "PressKey" ? "key(" + a.key + ")"
           : "wait(" + std::to_string(a.duration_millis) + ")";
  }
  return out;
}

// A replay stand-in: the "app" fails when pred holds for the list.
class FakeRunner : public CandidateRunner {
 public:
  FakeRunner(int parallelism, std::function<bool(const ActionList&)> pred)
      : parallelism_(parallelism), pred_(std::move(pred)) {}
  int Parallelism() const override { return parallelism_; }
  // Verdicts are pushed in the order of the lists, as position is all that ties them together. A
  // list is counted before the hook runs, and a hook error drops the verdicts already gathered for
  // the batch.
  Result<std::vector<bool>> TryAll(const Context& ctx, const std::vector<ActionList>& lists) override {
    largest_ = std::max(largest_, lists.size());
    std::vector<bool> out;
    for (const auto& l : lists) {
      ++replays_[Show(l)];
      if (hook) {
        if (auto st = hook(ctx); !st) return std::unexpected(st.error());
      }
      out.push_back(pred_(l));
    }
    return out;
  }
  std::function<Status(const Context&)> hook;
  std::map<std::string, int> replays_;
  size_t largest_ = 0;

 private:
  int parallelism_;
  std::function<bool(const ActionList&)> pred_;
};

// The todo app's planted counter bug as a predicate: an item whose text
// ends in "#" added with Enter, then any tap on a toggle.
bool CounterBug(const ActionList& l) {
  // added is never reset, so actions between Enter and the toggle do not matter, while typed
  // follows the latest text: "call mum" typed between "tea #" and Enter would clear it.
  bool added = false, typed = false;
  for (const auto& a : l) {
    if (a.kind == "InputText") typed = !a.text.empty() && a.text.back() == '#';
    if (a.kind == "PressKey" && typed) added = true;
    if (a.kind == "Tap" && a.on.starts_with("desc:Toggle") && added) return true;
  }
  return false;
}

// Toggle 1 comes before any "#" item is added, so the list first fails at Toggle 2, its eleventh
// action. "call mum" clears typed, but the Enter after "tea #" has already set added.
ActionList Noisy() {
  return {Tap("id:all"),  Type("buy milk"),   Enter(),        Tap("desc:Toggle 1"),
          Wait(500),      Type("tea #"),      Tap("id:active"), Enter(),
          Tap("id:done"), Type("call mum"),   Tap("desc:Toggle 2"), Tap("id:all")};
}

TEST(Shrink, ReducesToTheCausingActionsAndSimplifiesThem) {
  struct Case {
    const char* name;
    ActionList input;
    std::function<bool(const ActionList&)> pred;
    std::string want;
  };
  // "tea #" stays whole because its shorter forms, "t" and "te", lose the "#". The wait stops at
  // 500 because 250 is below the predicate's 300.
  const Case cases[] = {
      {"counter bug among noise", Noisy(), CounterBug, "type(tea #) key(enter) tap(desc:Toggle 2)"},
      {"any typed text: cut to one character",
       {Tap("id:all"), Type("water plants"), Enter()},
       [](const ActionList& l) {
         return std::ranges::any_of(l, [](const Action& a) { return a.kind == "InputText" && !a.text.empty(); });
       },
       "type(w)"},
      {"a long enough wait: halved while it still fails",
       {Tap("id:all"), Wait(1000), Tap("id:x")},
       [](const ActionList& l) {
         return std::ranges::any_of(l, [](const Action& a) { return a.kind == "Wait" && a.duration_millis >= 300; });
       },
       "wait(500)"},
      {"fails with no action at all", {Tap("id:a"), Tap("id:b")}, [](const ActionList&) { return true; }, ""},
  };
  for (const auto& c : cases) {
    for (int workers : {1, 4}) {
      FakeRunner runner(workers, c.pred);
      auto r = Shrink(Context(), c.input, runner);
      ASSERT_TRUE(r) << c.name << ": " << r.error().message();
      EXPECT_EQ(Show(r->actions), c.want) << c.name << " with " << workers << " workers";
      EXPECT_TRUE(r->one_minimal) << c.name;
      EXPECT_FALSE(r->budget_ran_out) << c.name;
      EXPECT_LE(runner.largest_, static_cast<size_t>(workers)) << c.name;
      // Shrink has to remember verdicts: a list that comes up again in a later pass must not be
      // replayed, so candidates equals the number of distinct lists.
      for (const auto& [list, n] : runner.replays_) EXPECT_EQ(n, 1) << c.name << ": " << list << " twice";
      EXPECT_EQ(r->candidates, static_cast<int64_t>(runner.replays_.size())) << c.name;
    }
  }
}

TEST(Shrink, ARemovalThatASimplificationMadePossibleIsStillMade) {
  // Typed text with Enter fails with a helper tap before it, or alone when
  // the text is one character: only after "ab" becomes "a" can the helper
  // tap go.
  auto pred = [](const ActionList& l) {
    bool helper = false, typed = false, one_char = false;
    for (const auto& a : l) {
      if (a.kind == "Tap" && a.on == "id:helper") helper = true;
      // The comma keeps both assignments under the if, so a tap or key leaves one_char as the
      // latest text set it.
      if (a.kind == "InputText") typed = true, one_char = a.text.size() == 1;
      if (a.kind == "PressKey" && typed && (helper || one_char)) return true;
    }
    return false;
  };
  FakeRunner runner(2, pred);
  auto r = Shrink(Context(), {Tap("id:helper"), Type("ab"), Enter()}, runner);
  ASSERT_TRUE(r);
  EXPECT_EQ(Show(r->actions), "type(a) key(enter)");
  EXPECT_TRUE(r->one_minimal);
}

TEST(Shrink, TheBudgetEndsTheSearchWithTheBestListSoFar) {
  Context ctx = Context().WithCancel();
  FakeRunner runner(2, CounterBug);
  int calls = 0;
  runner.hook = [&](const Context&) -> Status {
    // The fifth replay cancels the context from inside TryAll, which still returns its verdicts.
    // Shrink must then report success with the best list so far, not a cancellation error.
    if (++calls == 5) ctx.Cancel();
    return Ok();
  };
  ActionList input = Noisy();
  auto r = Shrink(ctx, input, runner);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->budget_ran_out);
  EXPECT_FALSE(r->one_minimal);
  EXPECT_TRUE(CounterBug(r->actions));
  EXPECT_LE(r->actions.size(), input.size());
}

TEST(Shrink, AReplayErrorEndsTheSearch) {
  FakeRunner runner(1, CounterBug);
  runner.hook = [](const Context&) -> Status { return Errorf("replay 3: launch app: page load error"); };
  auto r = Shrink(Context(), Noisy(), runner);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "replay 3: launch app: page load error");
}

TEST(Shrink, ProgressCountsCandidatesAndTheBestLengthOnlyFalls) {
  FakeRunner runner(3, CounterBug);
  std::vector<Progress> seen;
  auto r = Shrink(Context(), Noisy(), runner, {.on_progress = [&](const Progress& p) { seen.push_back(p); }});
  ASSERT_TRUE(r);
  ASSERT_FALSE(seen.empty());
  for (size_t i = 1; i < seen.size(); ++i) {
    // Strictly greater, so two reports may not carry the same count; the best length may repeat,
    // since a batch can bring no shorter list.
    EXPECT_GT(seen[i].candidates, seen[i - 1].candidates);
    EXPECT_LE(seen[i].best_length, seen[i - 1].best_length);
    EXPECT_GE(seen[i].elapsed, seen[i - 1].elapsed);
  }
  EXPECT_EQ(seen.back().candidates, r->candidates);
  EXPECT_EQ(seen.back().best_length, r->actions.size());
}

TEST(Simplifications, OfEachKind) {
  struct Case {
    const char* name;
    Action in;
    std::vector<std::string> want;  // text or duration of each form
  };
  // Halves count characters, not bytes: the five characters of "h\xC3\xA9llo" give two, which take
  // three bytes. A half equal to the one-character form is not listed twice, and a 1 ms wait has
  // no form because its half would be 0.
  const Case cases[] = {
      {"text: one character, then half", Type("buy milk"), {"b", "buy "}},
      {"text of two: only one character", Type("ab"), {"a"}},
      {"text of one character", Type("x"), {}},
      {"empty text", Type(""), {}},
      {"text cut on whole UTF-8 characters", Type("h\xC3\xA9llo"), {"h", "h\xC3\xA9"}},
      {"two-byte characters", Type("\xC3\xA9\xC3\xA9"), {"\xC3\xA9"}},
      {"wait: half", Wait(500), {"250"}},
      {"wait of 1 ms", Wait(1), {}},
      {"tap", Tap("id:add"), {}},
      {"key", Enter(), {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& a : Simplifications(c.in)) {
      got.push_back(a.kind == "Wait" ? std::to_string(a.duration_millis) : a.text);
      // Putting the original text and duration back makes the equality check cover just the fields
      // that must not change.
      Action rest = a;
      rest.text = c.in.text;
      rest.duration_millis = c.in.duration_millis;
      EXPECT_EQ(rest, c.in) << c.name << ": only the text or duration changes";
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

}  // namespace
}  // namespace marrowtide::shrink
