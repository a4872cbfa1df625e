// TypeScript specs written against @marrowtide/spec, bundled by the real
// esbuild and run in the real engine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "bundler/bundler.h"
#include "verifier/testing/test_peer.h"

namespace marrowtide::verifier {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

namespace fs = std::filesystem;

// The quotes and the backslash need escaping inside a JavaScript string literal, so this value
// shows whether a define survives bundling and loading unchanged.
constexpr const char* kPhone = "+1 \"555\" \\ 0100";

// Without MT_SOURCE_DIR the library is looked for two levels above the working directory, so the
// tests then depend on where they are started.
fs::path SpecLibrary() {
  const char* root = std::getenv("MT_SOURCE_DIR");
  return fs::path(root ? root : "../..") / "pkg" / "spec";
}

// A failed bundle is recorded as a non-fatal failure and gives an empty program. Callers therefore
// assert that the program is not empty before they load it.
std::string BundleSpec(const std::string& name) {
  bundler::BundleOptions o;
  o.entry_file = "testdata/specs/" + name;
  o.spec_library_dir = SpecLibrary().string();
  o.aliases["@marrowtide/spec"] = (SpecLibrary() / "src" / "index.ts").string();
  o.aliases["@marrowtide/spec/defaults/properties"] =
      (SpecLibrary() / "src" / "defaults" / "properties.ts").string();
  o.defines["MARROWTIDE_TEST_PHONE"] = kPhone;
  o.defines["MARROWTIDE_TEST_OTP"] = "";
  auto r = bundler::Bundle(Context::Background(), o);
  EXPECT_TRUE(r) << r.error().message();
  return r ? r->program : "";
}

// The action checks below rely on the centres of these two clickable elements: the phone field
// [0,200,1080,300] gives (540, 250) and the Buy button [100,1600,500,1700] gives (300, 1650).
// Changing the bounds means changing those numbers too.
constexpr const char* kScreen = R"({"attributes": {"bounds": "[0,0,1080,1920]"}, "children": [
  {"attributes": {"resource-id": "com.shop:id/phone", "bounds": "[0,200,1080,300]"}, "clickable": true, "enabled": true},
  {"attributes": {"text": "Buy", "bounds": "[100,1600,500,1700]"}, "clickable": true, "enabled": true}]})";

// The input of one step: the screen name and the item count become snapshots, and the flag adds
// one uncaught TypeError to that step alone.
struct Step {
  const char* screen;
  int items;
  bool exception;
};

using Verdicts = std::map<std::string, ltl::Verdict>;
// One-letter verdicts let an expected column below read as a timeline, one letter per step.
constexpr auto S = ltl::Verdict::kSatisfied;
constexpr auto V = ltl::Verdict::kViolated;
constexpr auto P = ltl::Verdict::kPending;

// Pushes each step, evaluates, and draws an action; returns the verdicts
// and the actions.
std::pair<std::vector<Verdicts>, std::vector<Action>> Drive(Verifier& v, const std::vector<Step>& steps) {
  std::vector<Verdicts> verdicts;
  std::vector<Action> actions;
  auto tree = MustParseTree(kScreen);
  std::optional<Action> last;
  for (size_t i = 0; i < steps.size(); ++i) {
    // Snapshots are passed as raw JSON text. The screen name is put between quotes without
    // escaping, so it must not contain a quote or a backslash itself.
    Snapshots snaps = {{"screen", std::string("\"") + steps[i].screen + "\""},
                       {"cart", "{\"items\": " + std::to_string(steps[i].items) + "}"}};
    std::vector<Exception> exceptions;
    if (steps[i].exception) exceptions.push_back({"TypeError", "x is undefined", "at checkout", 5});
    // Steps are 500 ms apart and the first one falls on the run start, so the fifth step has a
    // state.time of 2000.
    auto st = v.PushSnapshot({.snapshots = snaps,
                               .tree = tree,
                               .last_action = last,
                               .step_time = At(static_cast<int64_t>(i) * 500),
                               .run_start = At(0),
                               .exceptions = exceptions});
    EXPECT_TRUE(st) << st.error().message();
    auto r = v.EvaluateProperties();
    EXPECT_TRUE(r) << r.error().message();
    // A failed evaluation still adds an empty map, which keeps index i of the verdicts equal to
    // step i.
    verdicts.push_back(r ? *r : Verdicts{});
    auto a = v.NextAction();
    EXPECT_TRUE(a) << a.error().message();
    if (a) actions.push_back(*a);
    // The drawn action is fed back as the last action of the next step, as if it had been carried
    // out. The first step has none, and neither has a step after a failed draw.
    last = a ? std::optional<Action>(*a) : std::nullopt;
  }
  return {verdicts, actions};
}

TEST(SpecTest, BundledTypeScriptSpecRunsStepByStep) {
  std::string program = BundleSpec("shop.spec.ts");
  ASSERT_FALSE(program.empty());
  auto v = MustLoad(program, {WithRand(Pcg(0, 2026))});
  ASSERT_TRUE(v);
  EXPECT_THAT(v->PropertyNames(),
              ElementsAre("cart never negative", "cart never shrinks by more than one",
                          "checkout reaches receipt", "no uncaught exception"));
  // The define reached the spec byte for byte.
  EXPECT_EQ(VerifierTestPeer::Eval(*v, "testPhone"), R"("+1 \"555\" \\ 0100")");

  auto [verdicts, actions] = Drive(*v, {
                                           {"Home", 0, false},
                                           {"Checkout", 3, false},
                                           {"Paying", 3, false},
                                           {"Receipt", 1, false},
                                           {"Home", 1, true},
                                       });
  ASSERT_EQ(verdicts.size(), 5u);
  // Turns the per-step maps into the history of one property. A missing name makes at() throw
  // instead of passing unnoticed.
  auto column = [&](const std::string& name) {
    std::vector<ltl::Verdict> out;
    for (const auto& step : verdicts) out.push_back(step.at(name));
    return out;
  };
  EXPECT_THAT(column("cart never negative"), ElementsAre(S, S, S, S, S));
  // 3 -> 1 drops by two at step 4; the violation is final.
  EXPECT_THAT(column("cart never shrinks by more than one"), ElementsAre(S, S, S, V, V));
  // Checkout at step 2 opens the obligation, Paying leaves it open, and Receipt at step 4 settles
  // it. The Home steps open nothing, so they read as satisfied.
  EXPECT_THAT(column("checkout reaches receipt"), ElementsAre(S, P, P, S, S));
  EXPECT_THAT(column("no uncaught exception"), ElementsAre(S, S, S, S, V));
  EXPECT_EQ(ltl::MarshalJson(v->Residuals().at("no uncaught exception")), R"({"op":"false"})");

  // Every action is one the spec can produce on this screen.
  for (const Action& a : actions) {
    if (a.kind == "Tap") {
      // A tap must land on the centre of the field or of the button; the draw decides which, so
      // both are accepted.
      EXPECT_TRUE((a.x == 540 && a.y == 250) || (a.x == 300 && a.y == 1650)) << a.x << "," << a.y;
    } else if (a.kind == "InputText") {
      EXPECT_EQ(a.on, "id:phone");
      EXPECT_EQ(a.text, kPhone);
      EXPECT_EQ(a.x, 540);
    } else {
      EXPECT_EQ(a, (Action{.kind = "Wait", .duration_millis = 500}));
    }
  }
}

TEST(SpecTest, SameSeedSameSpecSameStatesSameActions) {
  std::string program = BundleSpec("shop.spec.ts");
  ASSERT_FALSE(program.empty());
  std::vector<Step> steps;
  // The item count cycles through 0 to 4, so every fifth step drops from 4 to 0 and breaks the
  // shrink property. Only the actions are compared here, and they must keep coming after a
  // violation.
  for (int i = 0; i < 40; ++i) steps.push_back({i % 3 == 0 ? "Home" : "Cart", i % 5, false});
  // Each run loads a new verifier with a new generator, so neither draws nor residuals carry over
  // from an earlier run.
  auto run = [&](uint64_t seed) {
    auto v = MustLoad(program, {WithRand(Pcg(0, seed))});
    return v ? Drive(*v, steps).second : std::vector<Action>{};
  };
  auto first = run(7);
  // Drive leaves out failed draws, so the size check proves that all 40 steps gave an action. It
  // also keeps the comparison below from passing on two empty lists.
  ASSERT_EQ(first.size(), steps.size());
  EXPECT_EQ(first, run(7));
  // Without this check a verifier that ignored its seed would pass as well.
  EXPECT_NE(first, run(8));
  std::set<std::string> kinds;
  for (const Action& a : first) kinds.insert(a.kind);
  EXPECT_EQ(kinds, (std::set<std::string>{"InputText", "Tap", "Wait"}));
}

TEST(SpecTest, BadSpecsFailLoad) {
  // The two files fail at different points: the first throws while the program runs, hence the
  // "run spec:" prefix, and the second runs to its end but leaves a property that is not a
  // formula.
  struct Case {
    const char* file;
    const char* want;
  } cases[] = {
      {"throws_at_load.spec.ts", "run spec: TypeError: always argument must be a predicate or formula"},
      {"bad_property.spec.ts", "property \"not a formula\" was not produced by always()"},
  };
  for (const Case& c : cases) {
    std::string program = BundleSpec(c.file);
    ASSERT_FALSE(program.empty()) << c.file;
    EXPECT_THAT(LoadError(program), StartsWith(c.want)) << c.file;
  }
  // A program that does not parse, as a broken bundle would be.
  EXPECT_THAT(LoadError("(() => { const = 1; })();"), StartsWith("run spec: SyntaxError: "));
}

}  // namespace
}  // namespace marrowtide::verifier
