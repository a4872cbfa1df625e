// The exploration loop against a scripted SDK on a real loopback socket, a
// scriptable driver, a real spec engine and a real trace writer.
#include "runner/runner.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/tcp.h"
#include "runner/fake_driver.h"
#include "runner/fake_sdk.h"
#include "testrun/progress.h"

namespace marrowtide::runner {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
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
    lines_ += testrun::ProgressHandler::FormatLine(r);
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
    trace::Meta meta{.Seed = 7, .SpecPath = "spec.ts", .BundleSHA256 = std::string(64, 'a'),
                     .Platform = "android", .BundleID = "com.example.app",
                     .StartedAt = WallTime(std::chrono::sys_days(std::chrono::year(2026) / 1 / 2)),
                     .MarrowtideVersion = "0.0.1"};
    ASSERT_TRUE(writer_->WriteMeta(meta));
    meta_before_ = ReadOrEmpty(dir_ / "meta.json");
    ASSERT_FALSE(meta_before_.empty());
    driver_.SetHierarchy(kScreen);
    driver_.SetScreenshot(kPng);
  }

  void TearDown() override {
    if (sdk_) sdk_->Stop();
    // Nothing the loop did may touch meta.json: only the orchestrator writes it.
    EXPECT_EQ(ReadOrEmpty(dir_ / "meta.json"), meta_before_);
    writer_.reset();
    fs::remove_all(dir_);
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
    return Options{.Duration = steps * 200ms,
                   .SnapshotTimeout = 2s,
                   .IdleTimeout = 1s,
                   .BundleID = "com.example.app",
                   .Connection = conn_.get(),
                   .Driver = &driver_,
                   .Verifier = verifier_.get(),
                   .TraceWriter = writer_.get(),
                   .Logger = Logger(log_),
                   .Now = SteppingClock()};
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
  FakeDriver driver_;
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
    case 1: return FakeSdk::StateFrame(id, R"({"screen":"Home","user":{"name":"Ann"}})");
    case 2: return FakeSdk::StateFrame(id, "{\"screen\" : \"Login\",\n  \"form\": {\n    \"note\": \"a & b <c>\"\n  }\n}");
    case 3:
      return FakeSdk::StateFrame(id, R"({"count":3})",
                                 R"([{"class":"java.lang.IllegalStateException","message":"bad <state>","stack_trace":"at A\nat B","unix_millis":1767322800000},{"class":"E2"}])");
    case 4: return FakeSdk::StateFrame(id, R"({"screen":{"name":"Odd"}})");
    case 5: return FakeSdk::StateFrame(id, R"({"screen":"Error"})");
    case 6: return FakeSdk::StateFrame(id, R"({"screen":"Cart"})");
    default: return FakeSdk::StateFrame(id, R"({"screen":null})");
  }
}

TEST_F(LoopTest, FixedScenarioWritesTheExpectedTrace) {
  driver_.SetMetrics({.CPUPercent = 12.5, .HeapBytes = 1024, .TotalMemoryBytes = 4096});
  driver_.SetLogs({{1767322800000, "E", "app", "crash <soon>"}});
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
  EXPECT_THAT(driver_.Actions(),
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
  EXPECT_EQ(outcome_.Started, t0);
  EXPECT_EQ(outcome_.Ended, t0 + 1600ms);
  EXPECT_EQ(outcome_.StepCount, 7);
  std::vector<ViolationRecord> want{{2, {"throws-later"}}};
  for (int64_t s = 3; s <= 4; ++s) want.push_back({s, {"throws-later"}});
  for (int64_t s = 5; s <= 7; ++s) want.push_back({s, {"never-error", "throws-later"}});
  EXPECT_EQ(outcome_.Violations, want);
}

}  // namespace
}  // namespace marrowtide::runner
