// The exploration loop against a scripted SDK on a real loopback socket, a
// scriptable driver, a real spec engine and a real trace writer.
#include "runner/runner.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/tcp.h"
#include "runner/testing/fake_driver.h"
#include "agent/testing/fake_sdk.h"
#include "base/progress_log.h"

namespace marrowtide::runner {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using agent::testing::FakeSdk;
using agent::testing::Frame;
using agent::testing::Header;
using agent::testing::HelloFrame;
using agent::testing::StateFrame;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

constexpr const char* kScreen = R"({
  "attributes": {"resource-id": "root", "class": "android.widget.FrameLayout", "bounds": "[0,0,1080,1920]"},
  "children": [
    {"attributes": {"resource-id": "com.example.app:id/login", "text": "Log in", "bounds": "[100,200,300,260]"},
     "clickable": true, "enabled": true},
    {"attributes": {"resource-id": "edge", "bounds": "[0,500,1,600]"}}
  ]})";

constexpr const char* kPng = "\x89PNG-fake";

// Keeps each record's progress line; thread-safe like the real handler.
class LineRecorder : public LogHandler {
 public:
  bool Enabled(int) const override { return true; }
  Status Handle(const LogRecord& r) override {
    std::lock_guard lock(mu_);
    lines_ += ProgressHandler::FormatLine(r);
    return Ok();
  }
  std::string lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::string lines_;
};

// A clock that starts at a fixed instant and advances 100ms at every read,
// so step times, the step count and every trace line are repeatable. The
// loop reads it once at the start, twice per step (the deadline check and
// the step start) and once at the end: a Duration of N × 200ms gives N steps.
std::function<WallTime()> SteppingClock() {
  auto t = std::make_shared<WallTime>(WallTime(std::chrono::sys_days(std::chrono::year(2026) / 1 / 2)) + 3h);
  return [t] {
    WallTime now = *t;
    *t += 100ms;
    return now;
  };
}

std::string ReadOrEmpty(const fs::path& p) {
  auto text = ReadFile(p);
  return text ? *text : "";
}

class LoopTest : public testing::Test {
 protected:
  void SetUp() override {
    // Trace timestamps are written in the local zone.
    setenv("TZ", "UTC", 1);
    tzset();
    auto dir = MakeTempDir("runner-test");
    ASSERT_TRUE(dir);
    dir_ = *dir;
    auto writer = trace::NewWriter(dir_);
    ASSERT_TRUE(writer) << writer.error().message();
    writer_ = std::move(*writer);
    trace::Meta meta{
        .seed = 7, .spec_path = "spec.ts", .bundle_sha256 = std::string(64, 'a'),
        .platform = "android", .bundle_id = "com.example.app",
        .started_at = ZonedTime::Utc(WallTime(std::chrono::sys_days(std::chrono::year(2026) / 1 / 2))),
        .marrowtide_version = "0.0.1"};
    ASSERT_TRUE(writer_->WriteMeta(meta));
    meta_before_ = ReadOrEmpty(dir_ / "meta.json");
    ASSERT_FALSE(meta_before_.empty());
    driver_ = std::make_unique<FakeDriver>();
    driver_->SetHierarchy(kScreen);
    driver_->SetScreenshot(kPng);
  }

  void TearDown() override {
    if (sdk_) sdk_->Stop();
    sdk_.reset();
    conn_.reset();
    server_.reset();
    verifier_.reset();
    log_ = std::make_shared<LineRecorder>();
    // Nothing the loop did may touch meta.json: only the orchestrator writes it.
    EXPECT_EQ(ReadOrEmpty(dir_ / "meta.json"), meta_before_);
    writer_.reset();
    fs::remove_all(dir_);
  }

  // A fresh run directory, driver, SDK and engine, for tests that try
  // several runs in turn.
  void Reset() {
    TearDown();
    SetUp();
  }

  // Starts the SDK and accepts its connection.
  void Connect(FakeSdk::Replier replier) {
    auto listener = TcpListener::Listen("127.0.0.1", 0);
    ASSERT_TRUE(listener);
    server_ = std::make_unique<agent::Server>(std::move(*listener));
    sdk_ = std::make_unique<FakeSdk>(server_->port(), std::move(replier));
    auto conn = server_->Accept(Context::Background().WithTimeout(5s));
    ASSERT_TRUE(conn) << conn.error().message();
    conn_ = std::move(*conn);
  }

  void LoadSpec(const std::string& program) {
    auto v = verifier::Verifier::New({verifier::WithRand(verifier::Pcg(0, 7))});
    ASSERT_TRUE(v) << v.error().message();
    verifier_ = std::move(*v);
    auto st = verifier_->Load(program);
    ASSERT_TRUE(st) << st.error().message();
  }

  Options MakeOptions(int steps) {
    return Options{.duration = steps * 200ms,
                   .snapshot_timeout = 2s,
                   .idle_timeout = 1s,
                   .bundle_id = "com.example.app",
                   .connection = conn_.get(),
                   .driver = driver_.get(),
                   .verifier = verifier_.get(),
                   .trace_writer = writer_.get(),
                   .logger = Logger(log_),
                   .now = SteppingClock()};
  }

  // Runs the loop with a watchdog: no test may hang past 20 seconds.
  Status RunLoop(const Options& opts) {
    return runner::Run(Context::Background().WithTimeout(20s), opts, &outcome_);
  }

  // Everything the host sent, once it has hung up.
  std::vector<std::string> SdkReceived() {
    conn_->Close();
    EXPECT_TRUE(sdk_->WaitForEnd(5s));
    auto got = sdk_->Received();
    // The GOODBYE comes from Close above, not from the loop.
    EXPECT_EQ(got.back(), "GOODBYE shutdown");
    got.pop_back();
    return got;
  }

  std::string Trace() { return ReadOrEmpty(dir_ / "trace.jsonl"); }

  std::vector<std::string> TraceLines() {
    std::vector<std::string> lines;
    std::istringstream in(Trace());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::vector<std::string> Screenshots() {
    std::vector<std::string> names;
    if (!fs::exists(dir_ / "screenshots")) return names;
    for (const auto& e : fs::directory_iterator(dir_ / "screenshots")) {
      EXPECT_EQ(ReadOrEmpty(e.path()), kPng) << e.path();
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
  std::string meta_before_;
  std::unique_ptr<trace::Writer> writer_;
  std::unique_ptr<FakeDriver> driver_;
  std::shared_ptr<LineRecorder> log_ = std::make_shared<LineRecorder>();
  std::unique_ptr<agent::Server> server_;
  std::unique_ptr<FakeSdk> sdk_;
  std::unique_ptr<agent::Conn> conn_;
  std::unique_ptr<verifier::Verifier> verifier_;
  Outcome outcome_;
};

// Compares with testdata/<name>; MT_UPDATE_GOLDEN=1 rewrites the file.
void ExpectGolden(const std::string& name, const std::string& got) {
  fs::path path = fs::path("testdata") / name;
  if (std::getenv("MT_UPDATE_GOLDEN")) {
    ASSERT_TRUE(WriteFile(path, got));
    return;
  }
  auto want = ReadFile(path);
  ASSERT_TRUE(want) << want.error().message();
  EXPECT_EQ(got, *want) << "golden " << name;
}

// ---- One fixed scenario, compared byte for byte -------------------------

// Seven steps. The generator picks by step (state.time is 200ms per step on
// the stepping clock): a selector tap, text input, a swipe without a
// duration, no action, a key, a short wait, and a tap on an element whose
// centre lies on the screen's left edge (so it goes through TapSelector).
constexpr const char* kScenarioSpec = R"JS(
(function () {
  const m = globalThis.__marrowtide__;
  const screen = m.extract((s) => s.snapshots.screen);
  globalThis.properties = {
    "never-error": m.always(() => screen.current !== "Error"),
    "login-visible": m.always(() => state.ax.find("id:login") !== undefined),
    "reaches-cart": m.eventually(() => screen.current === "Cart").within(10, "steps"),
    // The action performed before each step; none before step 1 and after
    // the step that had none.
    "last-action": m.always(() => {
      const want = {1: null, 2: "Tap", 3: "InputText", 4: "Swipe", 5: null, 6: "PressKey", 7: "Wait"};
      const got = state.lastAction === null ? null : state.lastAction.kind;
      return got === want[state.time / 200];
    }),
    "throws-later": m.always(() => {
      if (state.time >= 400) throw new Error("boom at " + state.time);
      return true;
    }),
  };
  const byStep = {
    1: () => m.tap({on: "id:login"}),
    2: () => m.inputText({into: "id:login", text: "a&b"}),
    3: () => m.swipe({from: {x: 10, y: 20}, to: {x: 10, y: 300}}),
    4: () => null,
    5: () => m.pressKey({key: "back"}),
    6: () => m.wait({durationMillis: 5}),
    7: () => m.tap({on: state.ax.find("id:edge")}),
  };
  globalThis.actions = m.actions(() => byStep[state.time / 200]());
})();
)JS";

std::string ScenarioReply(uint64_t id) {
  switch (id) {
    case 1: return StateFrame(id, R"({"screen":"Home","user":{"name":"Ann"}})");
    case 2: return StateFrame(id, "{\"screen\" : \"Login\",\n  \"form\": {\n    \"note\": \"a & b <c>\"\n  }\n}");
    case 3:
      return StateFrame(id, R"({"count":3})",
                                 R"([{"class":"java.lang.IllegalStateException","message":"bad <state>","stack_trace":"at A\nat B","unix_millis":1767322800000},{"class":"E2"}])");
    case 4: return StateFrame(id, R"({"screen":{"name":"Odd"}})");
    case 5: return StateFrame(id, R"({"screen":"Error"})");
    case 6: return StateFrame(id, R"({"screen":"Cart"})");
    default: return StateFrame(id, R"({"screen":null})");
  }
}

TEST_F(LoopTest, FixedScenarioWritesTheExpectedTrace) {
  driver_->SetMetrics({.cpu_percent = 12.5, .heap_bytes = 1024, .total_memory_bytes = 4096});
  driver_->SetLogs({{1767322800000, "E", "app", "crash <soon>"}});
  Connect(ScenarioReply);
  LoadSpec(kScenarioSpec);

  ASSERT_TRUE(RunLoop(MakeOptions(7)));

  ExpectGolden("scenario.trace.jsonl", Trace());
  ExpectGolden("scenario.log", log_->lines());
  EXPECT_THAT(Screenshots(),
              ElementsAre("step-00001-after.png", "step-00001.png", "step-00002-after.png",
                          "step-00002.png", "step-00003-after.png", "step-00003.png",
                          "step-00004.png", "step-00005-after.png", "step-00005.png",
                          "step-00006-after.png", "step-00006.png", "step-00007-after.png",
                          "step-00007.png"));
  EXPECT_THAT(driver_->Actions(),
              ElementsAre("Tap 200 230", "WaitForIdle 1s",
                          "Tap 200 230", "InputText a&b", "WaitForIdle 1s",
                          "Swipe 10 20 10 300 250ms", "WaitForIdle 1s",
                          "WaitForIdle 1s",
                          "PressKey back", "WaitForIdle 1s",
                          "WaitForIdle 1s",
                          "TapSelector id:edge", "WaitForIdle 1s"));
  std::vector<std::string> sdk_saw;
  for (int i = 1; i <= 7; ++i) {
    sdk_saw.push_back(fmt::format("PAUSE {}", i));
    sdk_saw.push_back(fmt::format("RESUME {}", i));
  }
  EXPECT_EQ(SdkReceived(), sdk_saw);

  WallTime t0 = WallTime(std::chrono::sys_days(std::chrono::year(2026) / 1 / 2)) + 3h;
  EXPECT_EQ(outcome_.started, t0);
  EXPECT_EQ(outcome_.ended, t0 + 1600ms);
  EXPECT_EQ(outcome_.step_count, 7);
  std::vector<ViolationRecord> want{{2, {"throws-later"}}};
  for (int64_t s = 3; s <= 4; ++s) want.push_back({s, {"throws-later"}});
  for (int64_t s = 5; s <= 7; ++s) want.push_back({s, {"never-error", "throws-later"}});
  EXPECT_EQ(outcome_.violations, want);
  // Home, Login, Error and Cart, and the one unnamed screen of steps 3, 4
  // and 7 (the hierarchy never changes); six steps acted, each on a pair of
  // its own.
  EXPECT_EQ(outcome_.coverage.states, 5);
  EXPECT_EQ(outcome_.coverage.pairs, 6);
  EXPECT_EQ(outcome_.coverage.state_keys.size(), 5u);
  EXPECT_EQ(outcome_.coverage.pair_keys.size(), 6u);
}

// A driver that holds the screen still from the idle wait until RESUME:
// one capture after each action is both the after picture and the next
// step's paused picture, and every picture file is still written.
TEST_F(LoopTest, HeldScreensAreCapturedOncePerState) {
  driver_->SetHeldStill(true);
  Connect(ScenarioReply);
  LoadSpec(kScenarioSpec);
  ASSERT_TRUE(RunLoop(MakeOptions(7)));
  EXPECT_THAT(Screenshots(),
              ElementsAre("step-00001-after.png", "step-00001.png", "step-00002-after.png",
                          "step-00002.png", "step-00003-after.png", "step-00003.png",
                          "step-00004.png", "step-00005-after.png", "step-00005.png",
                          "step-00006-after.png", "step-00006.png", "step-00007-after.png",
                          "step-00007.png"));
  // Steps 1 and 5 follow no action (the first step, and step 4 had none):
  // their paused pictures are captures of their own, as is step 7's after
  // picture at the end; steps 2-4, 6 and 7 take one capture for two files.
  int64_t shots = 0;
  for (const std::string& call : driver_->Calls()) shots += call == "Screenshot";
  EXPECT_EQ(shots, 8);
}

// ---- How a run ends --------------------------------------------------------

// Specs for the paths below: no properties, and either no actions or a key
// press at every step.
constexpr const char* kQuietSpec = "globalThis.properties = {};";
constexpr const char* kKeySpec = R"JS(
  globalThis.actions = __marrowtide__.actions(() => __marrowtide__.pressKey({key: "back"}));
)JS";

std::string HomeReply(uint64_t id) { return StateFrame(id, R"({"screen":"Home"})"); }

TEST_F(LoopTest, ValidationNamesTheFirstMissingOptionInFieldOrder) {
  Connect(HomeReply);
  LoadSpec(kQuietSpec);
  FakeDriver& driver = *driver_;
  agent::Conn* conn = conn_.get();
  verifier::Verifier* verifier = verifier_.get();
  trace::Writer* writer = writer_.get();
  struct Case {
    Options options;
    const char* message;
  } cases[] = {
      {{.duration = 1s}, "runner: Connection is required"},
      {{.duration = 1s, .connection = conn}, "runner: Driver is required"},
      {{.duration = 1s, .connection = conn, .driver = &driver}, "runner: Verifier is required"},
      {{.duration = 1s, .connection = conn, .driver = &driver, .verifier = verifier},
       "runner: TraceWriter is required"},
      {{.connection = conn, .driver = &driver, .verifier = verifier, .trace_writer = writer},
       "runner: Duration must be positive"},
      {{.duration = -1s, .connection = conn, .driver = &driver, .verifier = verifier,
        .trace_writer = writer},
       "runner: Duration must be positive"},
  };
  for (const Case& c : cases) {
    Outcome outcome;
    outcome.step_count = 99;
    auto st = runner::Run(Context::Background(), c.options, &outcome);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.message);
    EXPECT_EQ(outcome.step_count, 0);  // an empty outcome
    EXPECT_FALSE(outcome.ended);
  }
  EXPECT_THAT(driver.Calls(), ElementsAre());
  EXPECT_THAT(SdkReceived(), ElementsAre());
}

TEST_F(LoopTest, EndsBeforeTheFirstStepWhenTheTimeIsUpOrTheContextIsDone) {
  Connect(HomeReply);
  LoadSpec(kKeySpec);
  Options opts = MakeOptions(1);
  opts.now = nullptr;  // the real clock
  opts.duration = 1ns;
  ASSERT_TRUE(RunLoop(opts));
  EXPECT_EQ(outcome_.step_count, 0);
  ASSERT_TRUE(outcome_.ended);
  EXPECT_GE(*outcome_.ended, outcome_.started);

  Context cancelled = Context::Background().WithCancel();
  cancelled.Cancel();
  opts.duration = 1h;
  ASSERT_TRUE(runner::Run(cancelled, opts, &outcome_));
  EXPECT_EQ(outcome_.step_count, 0);
  EXPECT_TRUE(outcome_.ended);

  EXPECT_EQ(Trace(), "");
  EXPECT_FALSE(fs::exists(dir_ / "screenshots"));
  EXPECT_THAT(driver_->Calls(), ElementsAre());
  EXPECT_THAT(SdkReceived(), ElementsAre());
}

// Former bug: the deadline start + duration overflowed for the longest
// durations the flag takes (2562047h), lay in the past, and the run ended
// at once with 0 steps. It now lasts until the context ends.
TEST_F(LoopTest, LongestDurationRunsUntilTheContextEnds) {
  Connect(HomeReply);
  LoadSpec(kKeySpec);
  Context ctx = Context::Background().WithCancel();
  auto clock = SteppingClock();
  auto reads = std::make_shared<int>(0);
  for (Duration d : {Duration(std::chrono::hours(2562047)), Duration::max()}) {
    *reads = 0;
    Options opts = MakeOptions(1);
    opts.duration = d;
    // The loop reads the clock once at the start and twice a step: the
    // sixth read is the third step's deadline check.
    opts.now = [clock, reads, ctx] {
      if (++*reads == 6) ctx.Cancel();
      return clock();
    };
    ASSERT_TRUE(runner::Run(ctx.WithCancel(), opts, &outcome_));
    EXPECT_EQ(outcome_.step_count, 2) << FormatDuration(d);
    ctx = Context::Background().WithCancel();
  }
}

// A counter the app publishes as "n": n is the step index, so "n < 3" is
// first violated at step 3; the spec taps "Log in" at every step.
constexpr const char* kCountingSpec = R"JS(
  const m = __marrowtide__;
  const n = m.extract((s) => s.snapshots.n);
  globalThis.properties = {
    small: m.always(() => n.current < 3),
    tiny: m.always(() => n.current < 5),
  };
  globalThis.actions = m.actions(() => m.tap({on: "id:login"}));
)JS";

std::string CountingReply(uint64_t id) { return StateFrame(id, fmt::format(R"({{"n":{}}})", id)); }

TEST_F(LoopTest, EndsAtTheStepLimitAtTheFirstViolationOrWhenAskedToStop) {
  struct Case {
    const char* name;
    std::function<void(Options&)> set;
    int64_t steps;
    EndReason end;
  } cases[] = {
      {"the duration", [](Options&) {}, 6, EndReason::kDuration},
      {"a step limit before the duration", [](Options& o) { o.max_steps = 4; }, 4, EndReason::kMaxSteps},
      {"the first violated step", [](Options& o) { o.stop_on_violation = true; }, 3, EndReason::kViolation},
      {"asked to stop after the second step",
       [](Options& o) {
         auto polls = std::make_shared<int>(0);
         o.stop_requested = [polls] { return ++*polls > 2; };
       },
       2, EndReason::kStopRequested},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Connect(CountingReply);
    LoadSpec(kCountingSpec);
    Options opts = MakeOptions(6);
    c.set(opts);
    std::vector<int64_t> seen;
    opts.on_step = [&seen](const Outcome& o) { seen.push_back(o.step_count); };
    ASSERT_TRUE(RunLoop(opts));
    EXPECT_EQ(outcome_.step_count, c.steps);
    EXPECT_EQ(outcome_.end, c.end);
    EXPECT_TRUE(outcome_.ended);
    EXPECT_EQ(seen.size(), static_cast<size_t>(c.steps));
    // The last step's action still gets its after picture.
    EXPECT_TRUE(fs::exists(dir_ / "screenshots" / fmt::format("step-{:05d}-after.png", c.steps)));
  }
}

TEST_F(LoopTest, FindingsNameTheFirstStepTheCausingActionAndWhy) {
  Connect([](uint64_t id) {
    return id == 3 ? StateFrame(id, R"({"n":3})", R"([{"class":"TypeError","message":"x is undefined"}])")
                   : CountingReply(id);
  });
  LoadSpec(kCountingSpec);
  ASSERT_TRUE(RunLoop(MakeOptions(6)));
  ASSERT_EQ(outcome_.findings.size(), 2u);
  const Finding& small = outcome_.findings[0];
  EXPECT_EQ(small.property, "small");
  EXPECT_EQ(small.step, 3);
  EXPECT_EQ(small.cause_step, 2);
  EXPECT_EQ(small.cause_label, R"(tap "Log in" (#login))");
  ASSERT_TRUE(small.cause);
  EXPECT_EQ(small.cause->selector, "id:login");
  ASSERT_EQ(small.exceptions.size(), 1u);
  EXPECT_EQ(small.exceptions[0].class_name, "TypeError");
  ASSERT_TRUE(small.explanation);
  EXPECT_EQ(small.explanation->predicates.at(0).source, "() => n.current < 3");
  EXPECT_EQ(outcome_.findings[1].property, "tiny");
  EXPECT_EQ(outcome_.findings[1].step, 5);
  EXPECT_TRUE(outcome_.findings[1].exceptions.empty());

  // The explanation is on the trace line of the first violated step only.
  auto lines = TraceLines();
  ASSERT_EQ(lines.size(), 6u);
  for (size_t i = 0; i < lines.size(); ++i) {
    auto step = trace::DecodeStep(lines[i]);
    ASSERT_TRUE(step) << lines[i];
    std::vector<std::string> explained;
    for (const auto& [name, e] : step->explanations) explained.push_back(name);
    std::vector<std::string> want;
    if (i + 1 == 3) want = {"small"};
    if (i + 1 == 5) want = {"tiny"};
    EXPECT_EQ(explained, want) << "step " << i + 1;
  }
}

// The lines written before a failure stay whole and in order.
void ExpectCompleteLines(const std::string& trace, int count) {
  EXPECT_TRUE(trace.empty() || trace.back() == '\n');
  std::istringstream in(trace);
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    auto step = trace::DecodeStep(line);
    ASSERT_TRUE(step) << line;
    EXPECT_EQ(step->index, ++n);
  }
  EXPECT_EQ(n, count);
}

struct SnapshotCase {
  const char* name;
  std::string reply;  // the SDK's answer to PAUSE 2
  std::string message;
  bool exact = true;  // else message is a prefix (the rest is a decoder's text)
};

class SnapshotFailureTest : public LoopTest, public testing::WithParamInterface<SnapshotCase> {};

TEST_P(SnapshotFailureTest, EndsTheRunAfterTheStepsBefore) {
  const SnapshotCase& c = GetParam();
  Connect([&c](uint64_t id) { return id == 2 ? c.reply : HomeReply(id); });
  LoadSpec(kQuietSpec);
  Options opts = MakeOptions(5);
  opts.snapshot_timeout = 300ms;

  auto begin = std::chrono::steady_clock::now();
  auto st = RunLoop(opts);
  ASSERT_FALSE(st);
  if (c.exact) {
    EXPECT_EQ(st.error().message(), c.message);
  } else {
    EXPECT_THAT(st.error().message(), StartsWith(c.message));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);  // bounded by the snapshot timeout
  ExpectCompleteLines(Trace(), 1);
  EXPECT_EQ(outcome_.step_count, 1);
  EXPECT_FALSE(outcome_.ended);
  EXPECT_THAT(Screenshots(), ElementsAre("step-00001.png"));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, SnapshotFailureTest,
    testing::Values(
        SnapshotCase{"garbage", "hello world!",
                     "step 2 snapshot: read state: frame of 1751477356 bytes exceeds maximum 16777216"},
        SnapshotCase{"oversized_header", Header(16777217),
                     "step 2 snapshot: read state: frame of 16777217 bytes exceeds maximum 16777216"},
        // An SDK that sends a whole STATE past the limit: the error names
        // its size and the limit, and the steps before stay recorded.
        SnapshotCase{"oversized_state",
                     Frame(R"({"type":"STATE","id":2,"snapshots":{"dump":")" +
                           std::string(16777216, 'x') + R"("}})"),
                     "step 2 snapshot: read state: frame of 16777263 bytes exceeds maximum 16777216"},
        SnapshotCase{"payload_not_json", Frame("{not json"),
                     "step 2 snapshot: read state: unmarshal: ", false},
        SnapshotCase{"snapshot_not_json",
                     Frame(R"({"type":"STATE","id":2,"snapshots":{"screen":Home}})"),
                     "step 2 snapshot: read state: unmarshal: ", false},
        SnapshotCase{"missing_type", Frame("{}"),
                     "step 2 snapshot: read state: missing type"},
        SnapshotCase{"wrong_type", HelloFrame(),
                     "step 2 snapshot: expected STATE, got \"HELLO\""},
        SnapshotCase{"stale_id", StateFrame(1, R"({"screen":"Home"})"),
                     "step 2 snapshot: state id mismatch: sent 2, got 1"},
        SnapshotCase{"silent", "",
                     "step 2 snapshot: read state: context deadline exceeded"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoopTest, EngineFailuresEndTheRun) {
  struct Case {
    const char* name;
    const char* spec;
    const char* message;  // prefix; the rest is the engine's text
  } cases[] = {
      {"extractor throws",
       R"JS(__marrowtide__.extract((s) => { if (s.time >= 400) throw new Error("bad state"); return 1; });)JS",
       "step 2 push: extractor 0: Error: bad state"},
      {"generator throws",
       R"JS(globalThis.actions = __marrowtide__.actions(() => {
              if (state.time >= 400) throw new Error("no idea");
              return __marrowtide__.wait({durationMillis: 1});
            });)JS",
       "step 2 next action: generate: Error: no idea"},
      {"generator yields an unknown kind",
       R"JS(globalThis.actions = __marrowtide__.actions(() => (state.time >= 400 ? {kind: "Fly"} : null));)JS",
       "step 2 next action: unknown action kind \"Fly\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Connect(HomeReply);
    LoadSpec(c.spec);
    auto st = RunLoop(MakeOptions(5));
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().message(), StartsWith(c.message));
    ExpectCompleteLines(Trace(), 1);
    EXPECT_EQ(outcome_.step_count, 1);
    // The app is left paused at step 2: no RESUME 2.
    EXPECT_THAT(SdkReceived(), ElementsAre("PAUSE 1", "RESUME 1", "PAUSE 2"));
  }
}

TEST_F(LoopTest, TraceFailuresEndTheRun) {
  {
    SCOPED_TRACE("writer closed under the loop");
    Connect(HomeReply);
    LoadSpec(kQuietSpec);
    int hierarchies = 0;
    driver_->SetHook([&](const std::string& call) {
      if (call == "Hierarchy" && ++hierarchies == 2) {
        ASSERT_TRUE(writer_->Close());
      }
    });
    auto st = RunLoop(MakeOptions(5));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "step 2 trace: trace: writer is closed");
    ExpectCompleteLines(Trace(), 1);
    EXPECT_EQ(outcome_.step_count, 1);
  }
}

TEST_F(LoopTest, MetricsJsonCannotCarryAreDroppedAndTheRunGoesOn) {
  Connect(HomeReply);
  LoadSpec(kQuietSpec);
  driver_->SetMetrics({.cpu_percent = std::nan(""), .heap_bytes = 1024});
  auto st = RunLoop(MakeOptions(3));
  ASSERT_TRUE(st) << st.error().message();
  ExpectCompleteLines(Trace(), 3);
  EXPECT_EQ(Trace().find("metrics"), std::string::npos) << Trace();
}

TEST_F(LoopTest, ReleaseFailureEndsTheRunAfterTheStepIsWritten) {
  Connect(HomeReply);
  LoadSpec(kQuietSpec);
  int screenshots = 0;
  driver_->SetHook([&](const std::string& call) {
    // Step 2's own screenshot comes right before its RESUME.
    if (call == "Screenshot" && ++screenshots == 2) sdk_->Abort();
  });
  auto st = RunLoop(MakeOptions(5));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "step 2 release: write header: write: connection reset by peer");
  ExpectCompleteLines(Trace(), 2);
  EXPECT_EQ(outcome_.step_count, 2);
  EXPECT_THAT(Screenshots(), ElementsAre("step-00001.png", "step-00002.png"));
}

TEST_F(LoopTest, ApplyFailureEndsTheRunAfterResuming) {
  Connect(HomeReply);
  LoadSpec(kKeySpec);
  driver_->Script("PressKey", {.error = Error("key injection denied")});
  auto st = RunLoop(MakeOptions(5));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "step 1 apply: key injection denied");
  ExpectCompleteLines(Trace(), 1);
  EXPECT_EQ(outcome_.step_count, 1);
  EXPECT_THAT(Screenshots(), ElementsAre("step-00001.png"));
  EXPECT_THAT(SdkReceived(), ElementsAre("PAUSE 1", "RESUME 1"));
  EXPECT_THAT(driver_->Actions(), ElementsAre("PressKey back"));
}

// A driver that taps elements itself gets the element the spec chose, and
// the step's line says where the tap landed and what it hit; the next step's
// lastAction says so too.
TEST_F(LoopTest, ElementTargetsGoToTheDriverAndTheLineSaysWhereTheTapLanded) {
  Connect(HomeReply);
  LoadSpec(R"JS(
    globalThis.actions = __marrowtide__.actions(
        () => __marrowtide__.tap({on: state.ax.find("id:login")}));
    globalThis.properties = {
      hit_seen: __marrowtide__.always(() => state.lastAction === null ||
          (state.lastAction.hit.id === "login" && state.lastAction.hit.x === 640 &&
           state.lastAction.hit.scrolled === true)),
    };
  )JS");
  driver_->SetElementTaps({.x = 640, .y = 400, .scrolled = true, .hit_id = "login",
                           .hit_text = "Log in", .hit_class = "button"});
  ASSERT_TRUE(RunLoop(MakeOptions(2)));
  EXPECT_THAT(driver_->Actions(), ElementsAre("TapElement 1 200 230", "WaitForIdle 1s",
                                              "TapElement 1 200 230", "WaitForIdle 1s"));
  EXPECT_TRUE(outcome_.violations.empty());
  auto lines = TraceLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr(R"("action":{"kind":"Tap","x":200,"y":230,)"
                                  R"("selector":"id:login",)"
                                  R"("resolved_bounds":{"x":100,"y":200,"width":200,"height":60},)"
                                  R"("tap_point":{"x":640,"y":400},)"));
  EXPECT_THAT(lines[0], HasSubstr(R"("element":1,"scrolled":true,)"
                                  R"("hit":{"id":"login","text":"Log in","class":"button"}})"));
}

// An action whose target is not on the screen is skipped with a warning and
// a mark on its trace action; the run goes on, the next step has no last
// action and the skipped step no picture after it. Failures of the driver
// itself still end the run.
TEST_F(LoopTest, ATargetNotOnTheScreenIsSkippedAndTheRunGoesOn) {
  Connect(HomeReply);
  LoadSpec(R"JS(
    globalThis.actions = __marrowtide__.actions(() => __marrowtide__.tap({on: "id:coupon"}));
    globalThis.properties = {nothing_last: __marrowtide__.always(() => state.lastAction === null)};
  )JS");
  driver_->Script("TapSelector",
                  {.error = Error(R"(selector "id:coupon" did not return any nodes)",
                                  ErrorCode::kTargetMissing)});
  ASSERT_TRUE(RunLoop(MakeOptions(2)));
  EXPECT_TRUE(outcome_.violations.empty());
  EXPECT_EQ(outcome_.step_count, 2);
  EXPECT_THAT(log_->lines(),
              HasSubstr("warn: action skipped step=1 kind=\"Tap\" "
                        "err=selector \"id:coupon\" did not return any nodes\n"));
  EXPECT_THAT(TraceLines()[0],
              HasSubstr(R"("skipped":"selector \"id:coupon\" did not return any nodes"})"));
  EXPECT_THAT(Screenshots(), ElementsAre("step-00001.png", "step-00002.png"));

  Reset();
  Connect(HomeReply);
  LoadSpec(R"JS(
    globalThis.actions = __marrowtide__.actions(() => __marrowtide__.tap({on: "id:coupon"}));
  )JS");
  driver_->Script("TapSelector", {.error = Error("browser exited: signal 9")});
  auto st = RunLoop(MakeOptions(2));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "step 1 apply: browser exited: signal 9");
  ExpectCompleteLines(Trace(), 1);
}

// A device that fails every call: the step's own reads are only logged, and
// the run lives on until an action has to be performed.
TEST_F(LoopTest, DriverFailingEveryCall) {
  driver_->ScriptAll({.error = Error("device offline")});
  Connect(HomeReply);
  LoadSpec(kQuietSpec);
  ASSERT_TRUE(RunLoop(MakeOptions(2)));
  EXPECT_EQ(outcome_.step_count, 2);
  std::string step_lines;
  for (int i = 1; i <= 2; ++i) {
    step_lines += fmt::format(
        "warn: metrics capture failed step={0} err=device offline\n"
        "warn: hierarchy fetch failed step={0} err=device offline\n"
        "step index={0} screen=\"Home\" nodes=0\n"
        "warn: screenshot capture failed step={0} after=false err=device offline\n"
        "warn: wait_for_idle failed step={0} err=device offline\n",
        i);
  }
  EXPECT_EQ(log_->lines(), step_lines);
  ExpectCompleteLines(Trace(), 2);
  for (const std::string& line : TraceLines()) {
    EXPECT_THAT(line, testing::Not(HasSubstr("\"hierarchy\"")));
    EXPECT_THAT(line, testing::Not(HasSubstr("\"metrics\"")));
  }
  EXPECT_FALSE(fs::exists(dir_ / "screenshots"));

  Reset();
  driver_->ScriptAll({.error = Error("device offline")});
  Connect(HomeReply);
  LoadSpec(kKeySpec);
  auto st = RunLoop(MakeOptions(2));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "step 1 apply: device offline");
  ExpectCompleteLines(Trace(), 1);
}

// ---- What a step does ------------------------------------------------------

TEST_F(LoopTest, CapturesOfAStepRunTogether) {
  for (const char* op : {"Hierarchy", "Metrics", "RecentLogs", "Screenshot"}) {
    driver_->Script(op, {.latency = 50ms});
  }
  Connect(HomeReply);
  LoadSpec(kKeySpec);
  ASSERT_TRUE(RunLoop(MakeOptions(2)));
  // Step 2 has the after-screenshot of step 1 to take besides the three reads.
  EXPECT_EQ(driver_->MaxConcurrentReads(), 4);
}

TEST_F(LoopTest, LogLowerBoundIsThePreviousStepStart) {
  Connect(HomeReply);
  LoadSpec(kQuietSpec);
  ASSERT_TRUE(RunLoop(MakeOptions(3)));
  auto t0 = std::chrono::duration_cast<std::chrono::milliseconds>(outcome_.started.time_since_epoch()).count();
  std::vector<std::string> logs;
  for (const std::string& c : driver_->Calls()) {
    if (c.starts_with("RecentLogs")) logs.push_back(c);
  }
  EXPECT_THAT(logs, ElementsAre("RecentLogs 0 E", fmt::format("RecentLogs {} E", t0 + 200),
                                fmt::format("RecentLogs {} E", t0 + 400)));
}

TEST_F(LoopTest, NoBundleIdNoMetricsZeroMetricsNoKeyEmptyPngNoFile) {
  Connect(HomeReply);
  LoadSpec(kQuietSpec);
  driver_->SetScreenshot("");
  driver_->SetMetrics({});  // all zero: no measurement
  ASSERT_TRUE(RunLoop(MakeOptions(1)));
  EXPECT_THAT(TraceLines()[0], testing::Not(HasSubstr("\"metrics\"")));
  EXPECT_FALSE(fs::exists(dir_ / "screenshots"));

  int metrics_calls = 0;
  for (const std::string& c : driver_->Calls()) metrics_calls += c.starts_with("Metrics");
  EXPECT_EQ(metrics_calls, 1);
  Options opts = MakeOptions(1);
  opts.bundle_id = "";
  ASSERT_TRUE(RunLoop(opts));
  int after = 0;
  for (const std::string& c : driver_->Calls()) after += c.starts_with("Metrics");
  EXPECT_EQ(after, 1);  // not asked again
  EXPECT_EQ(log_->lines(), "step index=1 screen=\"Home\" nodes=3\nstep index=1 screen=\"Home\" nodes=3\n");
}

TEST_F(LoopTest, IdleWaitFailuresAreLoggedUnlessTheDeadlineCausedThem) {
  Connect(HomeReply);
  LoadSpec(kQuietSpec);
  driver_->Script("WaitForIdle", {.error = Error("still animating")});
  Options opts = MakeOptions(1);
  opts.idle_timeout = 0s;  // an already expired deadline
  ASSERT_TRUE(RunLoop(opts));
  EXPECT_THAT(log_->lines(), testing::Not(HasSubstr("wait_for_idle")));
  EXPECT_THAT(driver_->Actions(), ElementsAre("WaitForIdle 0s"));

  opts.idle_timeout = 1s;
  ASSERT_TRUE(RunLoop(opts));
  EXPECT_THAT(log_->lines(), HasSubstr("warn: wait_for_idle failed step=1 err=still animating\n"));
}

TEST(ScreenFromSnapshotTest, Values) {
  struct Case {
    std::optional<std::string> raw;  // the "screen" snapshot; nullopt: absent
    std::string screen;
    std::string error;
  } cases[] = {
      {std::nullopt, "", ""},
      {R"("Home")", "Home", ""},
      {" \"Ho\\u006de \\\"1\\\"\" ", "Home \"1\"", ""},
      {"null", "", ""},
      {R"("\ud83d Home")", "\uFFFD Home", ""},
      {R"("\ud83d)", "", "decode screen: ..."},
      {R"("")", "", ""},
      {R"({"name":"Home"})", "", "json: cannot unmarshal object into a string"},
      {"42", "", "json: cannot unmarshal number into a string"},
      {R"(["Home"])", "", "json: cannot unmarshal array into a string"},
      {"true", "", "json: cannot unmarshal bool into a string"},
  };
  for (const Case& c : cases) {
    agent::Snapshots snapshots{{"other", "1"}};
    if (c.raw) snapshots["screen"] = *c.raw;
    auto got = ScreenFromSnapshot(snapshots);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.screen) << c.raw.value_or("(absent)");
    } else {
      ASSERT_FALSE(got) << *c.raw;
      if (c.error.ends_with("...")) {
        EXPECT_THAT(got.error().message(), StartsWith(c.error.substr(0, c.error.size() - 3)));
      } else {
        EXPECT_EQ(got.error().message(), c.error);
      }
    }
  }
}


// ---- Actions from a source instead of the spec's generators ----------------

// Hands out a fixed list, one action per step, and ends the run once the
// list is used up and one more step has shown its effect, or once a given
// property is violated.
class ListSource : public ActionSource {
 public:
  ListSource(std::vector<verifier::Action> actions, std::string stop_on = "")
      : actions_(std::move(actions)), stop_on_(std::move(stop_on)) {}
  Result<std::optional<verifier::Action>> Next(int64_t step, const hierarchy::Tree* tree,
                                               const std::vector<std::string>& violations) override {
    seen.push_back(fmt::format("{}:{}:{}", step, tree ? tree->elements().size() : 0, FormatList(violations)));
    if (!stop_on_.empty() && std::ranges::find(violations, stop_on_) != violations.end()) {
      done_ = true;
      return std::nullopt;
    }
    if (fail_at == step) return Errorf("replay: recorded action {} is gone", step);
    if (next_ >= actions_.size()) {
      done_ = true;
      return std::nullopt;
    }
    return actions_[next_++];
  }
  bool Done() const override { return done_; }
  std::vector<std::string> seen;
  int64_t fail_at = 0;

 private:
  std::vector<verifier::Action> actions_;
  std::string stop_on_;
  size_t next_ = 0;
  bool done_ = false;
};

// The spec's generator would press back at every step; the source wins.
constexpr const char* kSourceSpec = R"JS(
  const m = globalThis.__marrowtide__;
  globalThis.properties = { "not-cart": m.always(() => state.snapshots.screen !== "Cart") };
  globalThis.actions = m.actions(() => m.pressKey({key: "back"}));
)JS";

std::string CartFromStep3(uint64_t id) {
  return StateFrame(id, id >= 3 ? R"({"screen":"Cart"})" : R"({"screen":"Home"})");
}

TEST_F(LoopTest, AnActionSourceReplacesTheGeneratorsAndCanEndTheRun) {
  const std::vector<verifier::Action> list = {
      {.kind = "Tap", .on = "id:login"},
      {.kind = "InputText", .text = "hi"},
      {.kind = "Tap", .x = 5, .y = 6},
      {.kind = "Wait", .duration_millis = 1},
  };
  struct Case {
    const char* name;
    std::string stop_on;
    int64_t steps;
    std::vector<std::string> actions;
    std::vector<std::string> seen;
  } cases[] = {
      {"whole list, then one step to see its effect", "", 5,
       {"Tap 200 230", "WaitForIdle 1s", "InputText hi", "WaitForIdle 1s", "Tap 5 6", "WaitForIdle 1s",
        "WaitForIdle 1s", "WaitForIdle 1s"},
       {"1:3:[]", "2:3:[]", "3:3:[not-cart]", "4:3:[not-cart]", "5:3:[not-cart]"}},
      {"stopped at the first violation", "not-cart", 3,
       {"Tap 200 230", "WaitForIdle 1s", "InputText hi", "WaitForIdle 1s", "WaitForIdle 1s"},
       {"1:3:[]", "2:3:[]", "3:3:[not-cart]"}},
  };
  for (auto& c : cases) {
    Reset();
    Connect(CartFromStep3);
    LoadSpec(kSourceSpec);
    ListSource source(list, c.stop_on);
    Options opts = MakeOptions(100);
    opts.action_source = &source;
    ASSERT_TRUE(RunLoop(opts)) << c.name;
    EXPECT_EQ(outcome_.step_count, c.steps) << c.name;
    ASSERT_TRUE(outcome_.ended) << c.name;
    EXPECT_EQ(driver_->Actions(), c.actions) << c.name;
    EXPECT_EQ(source.seen, c.seen) << c.name;
    // The trace records what the source handed out.
    std::vector<std::string> lines = TraceLines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(c.steps)) << c.name;
    EXPECT_THAT(lines[0], HasSubstr(R"("action":{"kind":"Tap","selector":"id:login","resolved_bounds")"));
    EXPECT_THAT(lines.back(), Not(HasSubstr(R"("action")"))) << c.name;
  }
}

TEST_F(LoopTest, AnActionSourceErrorEndsTheRunLikeANextActionError) {
  Connect(HomeReply);
  LoadSpec(kSourceSpec);
  ListSource source(std::vector<verifier::Action>{{.kind = "PressKey", .key = "enter"}, {.kind = "PressKey", .key = "enter"}});
  source.fail_at = 2;
  Options opts = MakeOptions(100);
  opts.action_source = &source;
  auto st = RunLoop(opts);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "step 2 next action: replay: recorded action 2 is gone");
  EXPECT_EQ(outcome_.step_count, 1);
}

}  // namespace
}  // namespace marrowtide::runner
