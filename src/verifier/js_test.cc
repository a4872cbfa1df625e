#include "verifier/js.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include <fmt/format.h>

namespace marrowtide::verifier::js {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto e = Engine::Create(std::chrono::milliseconds(200));
    ASSERT_TRUE(e) << e.error().message();
    engine_ = std::move(*e);
  }
  JSValueRef Eval(std::string_view script) {
    auto v = engine_->Evaluate(script);
    EXPECT_TRUE(v) << engine_->Describe(v.error());
    return v ? *v : JSValueMakeUndefined(engine_->ctx());
  }
  std::unique_ptr<Engine> engine_;
};

TEST_F(EngineTest, IntegerConversionTruncatesAndClamps) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* js;
    int64_t want;
  } cases[] = {
      {"1.9", 1},           {"-1.9", -1},        {"'42'", 42},         {"' 7 '", 7},
      {"'abc'", 0},         {"NaN", 0},          {"undefined", 0},     {"null", 0},
      {"true", 1},          {"Infinity", kMax},  {"-Infinity", kMin},  {"1e300", kMax},
      {"-1e300", kMin},     {"2**63", kMax},     {"-(2**63)", kMin},   {"2**62", int64_t{1} << 62},
      {"[5]", 5},           {"({})", 0},
  };
  for (const Case& c : cases) {
    auto got = ToInt64(engine_->ctx(), Eval(c.js));
    ASSERT_TRUE(got) << c.js;
    EXPECT_EQ(*got, c.want) << c.js;
  }
}

TEST_F(EngineTest, OnlyStandardBuiltIns) {
  EXPECT_EQ(*ToString(engine_->ctx(),
                      Eval("[typeof console, typeof WebAssembly, typeof setTimeout, typeof require, "
                           "typeof JSON, typeof Math, typeof Promise].join()")),
            "undefined,undefined,undefined,undefined,object,object,function");
}

TEST_F(EngineTest, StringNumberObjectAndTruthiness) {
  JSContextRef ctx = engine_->ctx();
  EXPECT_EQ(*ToString(ctx, Eval("4")), "4");
  EXPECT_EQ(*ToString(ctx, Eval("'h\\u00e9\\u2028'")), "h\xC3\xA9\xE2\x80\xA8");
  EXPECT_EQ(*ToString(ctx, Eval("({x: 1})")), "[object Object]");
  EXPECT_TRUE(std::isnan(*ToNumber(ctx, Eval("'x'"))));
  EXPECT_FALSE(ToObject(ctx, Eval("null")));
  EXPECT_FALSE(ToObject(ctx, Eval("undefined")));
  EXPECT_TRUE(ToObject(ctx, Eval("'str'")));
  EXPECT_FALSE(Truthy(ctx, Eval("0")));
  EXPECT_FALSE(Truthy(ctx, Eval("''")));
  EXPECT_TRUE(Truthy(ctx, Eval("[]")));
  // A toString that throws surfaces as the thrown value, not a crash.
  auto bad = ToString(ctx, Eval("({toString() { throw new Error('no text'); }})"));
  ASSERT_FALSE(bad);
  EXPECT_THAT(engine_->Describe(bad.error()), StartsWith("Error: no text"));
}

JSValueRef Echo(const Call& call, JSValueRef* exception) {
  if (call.argc == 0) {
    auto* engine = static_cast<Engine*>(call.owner);
    return engine->ThrowTypeError("echo requires an argument", exception);
  }
  return MakeInt(call.ctx, call.data);
}

TEST_F(EngineTest, HostFunctionsAreRealFunctions) {
  JSContextRef ctx = engine_->ctx();
  String name("echo");
  ASSERT_TRUE(Set(ctx, engine_->global(), name.get(), engine_->MakeFunction(Echo, engine_.get(), 7)));
  EXPECT_EQ(*ToString(ctx, Eval("typeof echo")), "function");
  EXPECT_EQ(*ToString(ctx, Eval("echo.call(null, 1)")), "7");
  EXPECT_EQ(*ToString(ctx, Eval("echo.bind(null)(1)")), "7");
  EXPECT_EQ(*ToString(ctx, Eval("try { echo() } catch (e) { (e instanceof TypeError) + ':' + e.message }")),
            "true:echo requires an argument");
}

TEST_F(EngineTest, ErrorsCarryTheEngineText) {
  auto syntax = engine_->Evaluate("let = ;");
  ASSERT_FALSE(syntax);
  EXPECT_THAT(engine_->Describe(syntax.error()), StartsWith("SyntaxError: "));
  auto thrown = engine_->Evaluate("\n\nnull.foo");
  ASSERT_FALSE(thrown);
  EXPECT_THAT(engine_->Describe(thrown.error()),
              AllOf(StartsWith("TypeError: null is not an object"), HasSubstr("(line 3")));
  auto text = engine_->Evaluate("throw 'plain'");
  ASSERT_FALSE(text);
  EXPECT_EQ(engine_->Describe(text.error()), "plain");
}

TEST_F(EngineTest, StringsFromAnyBytes) {
  JSContextRef ctx = engine_->ctx();
  struct Case {
    std::string in;
    std::string want;  // UTF-8 of the engine string
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},                      // stray byte
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},            // cut short
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},            // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {std::string("a\0b", 3), std::string("a\0b", 3)},        // NUL kept, not a terminator
  };
  for (const Case& c : cases) {
    String s(c.in);
    EXPECT_EQ(s.Utf8(), c.want);
    EXPECT_EQ(*ToString(ctx, JSValueMakeString(ctx, s.get())), c.want);
  }
  // Invalid UTF-8 inside a snapshot still decodes; a NUL after valid JSON
  // is trailing garbage, not the end of the text.
  auto lossy = engine_->ParseJson("[\"a\xFF\"]");
  ASSERT_TRUE(lossy) << lossy.error().message();
  EXPECT_FALSE(engine_->ParseJson(std::string("1\0 2", 4)));
}

TEST_F(EngineTest, JsonParsingReportsTheReason) {
  auto ok = engine_->ParseJson("{\"a\":[1,2.5,\"x\",null,true]}");
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_TRUE(JSValueIsObject(engine_->ctx(), *ok));
  auto bad = engine_->ParseJson("{not json");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message(), StartsWith("JSON Parse error: "));
}

// An endless loop is stopped at the time limit, even inside try/catch, and
// the engine stays usable afterwards.
TEST_F(EngineTest, TimeLimitStopsEndlessLoops) {
  auto start = std::chrono::steady_clock::now();
  auto r = engine_->Evaluate("try { for (;;) {} } catch (e) { 'caught' }");
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(engine_->Describe(r.error()), "script stopped after running for more than 200ms");
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(*ToString(engine_->ctx(), Eval("1 + 1")), "2");
  // A later, ordinary error is described as itself again.
  auto later = engine_->Evaluate("throw new Error('x')");
  ASSERT_FALSE(later);
  EXPECT_THAT(engine_->Describe(later.error()), StartsWith("Error: x"));
}

// Spec code that allocates without end is stopped soon after the program's
// memory passes the limit (such a spec grew the program by gigabytes), in
// one long call or a little more in each of many short ones; a catch does
// not keep it going, and the engine refuses every later call with the same
// text.
TEST(EngineLimits, MemoryLimitStopsRunawayAllocation) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  struct Case {
    const char* name;
    const char* script;
    bool repeat;  // evaluated again and again until it fails
  } cases[] = {
      {"arrays", "const keep = []; for (;;) keep.push(new Array(100000).fill(1.5));", false},
      {"caught", "const keep = []; for (;;) { try { keep.push(new Array(100000).fill(1.5)); } "
                 "catch (e) {} }", false},
      {"strings", "const keep = []; for (;;) keep.push('x'.repeat(1000000) + Math.random());",
       false},
      {"short calls", "globalThis.keep = globalThis.keep || []; keep.push(new Array(1000000).fill(1.5)); 0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t limit = (ResidentBytes() + 160 * kMiB) / kMiB * kMiB;
    auto e = Engine::Create(std::chrono::milliseconds(60000), limit);
    ASSERT_TRUE(e) << e.error().message();
    EXPECT_EQ((*e)->MemoryStop(), std::nullopt);
    auto start = std::chrono::steady_clock::now();
    JsResult<JSValueRef> r = (*e)->Evaluate(c.script);
    for (int i = 0; c.repeat && r && i < 100000; ++i) r = (*e)->Evaluate(c.script);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    std::string text = (*e)->Describe(r.error());
    EXPECT_THAT(text, StartsWith("script stopped: the program's memory reached "));
    EXPECT_THAT(text, HasSubstr(fmt::format(
                          " MiB, past the limit of {} MiB (--spec-memory-limit)", limit / kMiB)));
    // Stopped within a period or so of allocation past the limit.
    EXPECT_LT(ResidentBytes(), limit + 128 * kMiB);
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_EQ((*e)->MemoryStop(), text);
    auto later = (*e)->Evaluate("1 + 1");
    ASSERT_FALSE(later);
    EXPECT_EQ((*e)->Describe(later.error()), text);
  }
}

// With several engines alive (workers), the program may hold their limits
// together; a program already past the bound runs no spec code at all.
TEST(EngineLimits, TheProgramMayHoldTheLimitsOfAllEngines) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  auto one = Engine::Create(std::chrono::milliseconds(0), kMiB);
  ASSERT_TRUE(one) << one.error().message();
  {
    auto two = Engine::Create(std::chrono::milliseconds(0), kMiB);
    ASSERT_TRUE(two) << two.error().message();
    auto r = (*two)->Evaluate("globalThis.ran = true");
    ASSERT_FALSE(r);
    EXPECT_THAT((*two)->Describe(r.error()),
                HasSubstr("past the limits of its 2 spec engines together, 2 MiB "
                          "(--spec-memory-limit)"));
  }
  auto r = (*one)->Evaluate("globalThis.ran = true");
  ASSERT_FALSE(r);
  EXPECT_THAT((*one)->Describe(r.error()), HasSubstr("past the limit of 1 MiB (--spec-memory-limit)"));
  String ran("ran");
  auto value = Get((*one)->ctx(), (*one)->global(), ran.get());
  ASSERT_TRUE(value);
  EXPECT_TRUE(JSValueIsUndefined((*one)->ctx(), *value));  // the script never ran
}

// The memory checks take nothing from the time limit: a call is still
// stopped after its time (also one the host makes other than through
// Evaluate, such as reading a getter), and short calls are not cut.
TEST(EngineLimits, TheTimeLimitHoldsWithAMemoryLimitSet) {
  auto e = Engine::Create(std::chrono::milliseconds(300), ResidentBytes() + (uint64_t{1} << 30));
  ASSERT_TRUE(e) << e.error().message();
  for (int i = 0; i < 2; ++i) {
    auto start = std::chrono::steady_clock::now();
    JsResult<JSValueRef> r = std::unexpected(nullptr);
    if (i == 0) {
      r = (*e)->Evaluate("for (;;) {}");
    } else {
      auto obj = (*e)->Evaluate("({ get x() { for (;;) {} } })");
      ASSERT_TRUE(obj);
      String x("x");
      r = Get((*e)->ctx(), const_cast<JSObjectRef>(*obj), x.get());
    }
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ((*e)->Describe(r.error()), "script stopped after running for more than 300ms");
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::seconds(10));
  }
  EXPECT_EQ((*e)->MemoryStop(), std::nullopt);
  for (int i = 0; i < 5; ++i) {
    auto ok = (*e)->Evaluate(
        "(() => { let n = 0; for (let i = 0; i < 3e6; ++i) n += i; return n; })()");
    EXPECT_TRUE(ok) << (*e)->Describe(ok.error());
  }
}

}  // namespace
}  // namespace marrowtide::verifier::js
