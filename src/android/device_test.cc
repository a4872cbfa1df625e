#include "android/device.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "base/files.h"

namespace marrowtide::android {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

TEST(ParseAdbDevices, KeepsOnlyDevicesInDeviceState) {
  EXPECT_EQ(ParseAdbDevices("List of devices attached\n"
                            "emulator-5554\tdevice\n"
                            "R58M\tunauthorized\r\n"),
            Names{"emulator-5554"});
  EXPECT_EQ(ParseAdbDevices("List of devices attached\n\n"), Names{});
  EXPECT_EQ(ParseAdbDevices("lonely\n"
                            "  0123  device usb:1-1 product:x model:Pixel  \n"
                            "off offline\n"
                            "b device\n"),
            (Names{"0123", "b"}));
}

TEST(ParseAVDList, SkipsInfoAndEmptyLines) {
  EXPECT_EQ(ParseAVDList("INFO    | Storing crashdata\n\n Pixel_7 \r\nTablet API 34\n"),
            (Names{"Pixel_7", "Tablet API 34"}));
}

TEST(PickAVD, ChoiceTable) {
  struct Case {
    std::string requested;
    Names available;
    std::string want;  // the name, or "error: " + message
  };
  std::vector<Case> cases = {
      {"Phone_A", {"Phone_A", "Phone_C"}, "Phone_A"},
      {"Phone_B",
       {"Phone_A", "Phone_C"},
       "error: AVD \"Phone_B\" does not exist (available: Phone_A, Phone_C)"},
      {"phone_a", {"Phone_A"}, "error: AVD \"phone_a\" does not exist (available: Phone_A)"},
      {"", {"Only"}, "Only"},
      {"",
       {"A", "B"},
       "error: no android device connected and multiple AVDs available (A, B); pick one with "
       "--avd"},
      {"",
       {},
       "error: no android device connected and no AVD found; create one in Android Studio or "
       "`avdmanager create avd`"},
  };
  for (const auto& c : cases) {
    auto r = PickAVD(c.requested, c.available);
    EXPECT_EQ(r ? *r : "error: " + r.error().message(), c.want) << c.requested;
  }
}

// Fake adb and emulator on PATH, answering from files in state_.
class FakeToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = MakeTempDir("android-device-test-");
    ASSERT_TRUE(d);
    root_ = d->string();
    ASSERT_TRUE(MakeDirs(root_ + "/bin"));
    Script("adb",
           "echo \"$*\" >> $S/adb.log\n"
           "case \"$1\" in\n"
           "  devices) cat $S/devices ;;\n"
           "  shell) [ -f $S/boot_delay ] && sleep $(cat $S/boot_delay)\n"
           "         cat $S/boot 2>/dev/null ;;\n"
           "  reverse) exit $(cat $S/reverse_rc 2>/dev/null || echo 0) ;;\n"
           "esac\n");
    Script("emulator",
           "case \"$1\" in\n"
           "  -list-avds) cat $S/avds ;;\n"
           "  -avd) echo \"$*\" > $S/booted; echo 1 > $S/boot ;;\n"
           "esac\n");
    Set("devices", "List of devices attached\n\n");
    Set("avds", "");
    old_path_ = std::getenv("PATH");
    if (const char* h = std::getenv("ANDROID_HOME")) old_home_ = h;
    setenv("PATH", (root_ + "/bin:/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    if (old_home_) {
      setenv("ANDROID_HOME", old_home_->c_str(), 1);
    } else {
      unsetenv("ANDROID_HOME");
    }
    std::filesystem::remove_all(root_);
  }
  void Script(const std::string& name, const std::string& body) {
    ASSERT_TRUE(WriteFile(root_ + "/bin/" + name, "#!/bin/sh\nS=" + root_ + "\n" + body, 0755));
  }
  void Set(const std::string& name, const std::string& content) {
    ASSERT_TRUE(WriteFile(root_ + "/" + name, content));
  }
  std::string Get(const std::string& name) { return ReadFile(root_ + "/" + name).value_or(""); }
  Status Ensure(const std::string& avd) {
    return EnsureDevice(Context().WithTimeout(20s), avd,
                        [this](std::string_view line) { printed_ += line; });
  }

  std::string root_, old_path_, printed_;
  std::optional<std::string> old_home_;
};

TEST_F(FakeToolsTest, ConnectedDeviceIsUsedAndNothingBoots) {
  Set("devices", "List of devices attached\nemulator-5554\tdevice\nzz\tdevice\n");
  ASSERT_TRUE(Ensure("Phone_B"));
  EXPECT_EQ(printed_, "using connected device: emulator-5554\n");
  EXPECT_EQ(Get("booted"), "");
}

TEST_F(FakeToolsTest, SingleAVDIsBootedAndAwaited) {
  Set("avds", "INFO | something\nPixel_7\n");
  auto st = Ensure("");
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(printed_, "booting AVD \"Pixel_7\"...\nAVD \"Pixel_7\" ready\n");
  EXPECT_EQ(Get("booted"), "-avd Pixel_7 -no-snapshot-save -no-audio -no-boot-anim\n");
}

TEST_F(FakeToolsTest, ErrorsCarryTheirStep) {
  Set("avds", "Phone_A\nPhone_C\n");
  auto st = Ensure("Phone_B");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "AVD \"Phone_B\" does not exist (available: Phone_A, Phone_C)");
  EXPECT_EQ(printed_, "");

  Script("adb", "exit 3\n");
  st = Ensure("");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "list adb devices: exit status 3");

  std::filesystem::remove(root_ + "/bin/adb");
  setenv("PATH", (root_ + "/bin").c_str(), 1);
  setenv("ANDROID_HOME", "", 1);
  st = Ensure("");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("list adb devices: could not locate \"adb\": "))
      << st.error().message();
}

TEST_F(FakeToolsTest, BootCheckNeedsALoneOne) {
  struct Case {
    const char* out;
    bool want;
  };
  for (auto [out, want] : {Case{"1\n", true}, Case{" 1\r\n", true}, Case{"0\n", false},
                           Case{"", false}, Case{"11\n", false}}) {
    Set("boot", out);
    EXPECT_EQ(BootCompleted(Context().WithTimeout(5s)), want) << out;
  }
}

TEST_F(FakeToolsTest, BootWaitChecksAtOnceAndEndsAtItsLimit) {
  Set("boot", "1\n");
  auto start = Clock::now();
  ASSERT_TRUE(WaitForBoot(Context(), 10s, 5s));
  EXPECT_LT(Clock::now() - start, 2s);

  Set("boot", "0\n");
  start = Clock::now();
  auto st = WaitForBoot(Context(), 400ms, 100ms);
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrorCode::kDeadlineExceeded)) << st.error().message();
  EXPECT_LT(Clock::now() - start, 3s);
  // Several checks were made inside the limit.
  std::string log = Get("adb.log");
  EXPECT_GE(std::count(log.begin(), log.end(), '\n'), 3);
}

TEST_F(FakeToolsTest, SlowBootChecksKeepToTheInterval) {
  // Every check takes 600ms. Checks start on a 1s grid (0, 1, 2, 3, 4);
  // waiting a whole interval after each check would start only 0, 1.6, 3.2.
  // The margins leave room for a machine slowed down by other work.
  Set("boot", "0\n");
  Set("boot_delay", "0.6");
  auto st = WaitForBoot(Context(), 4100ms, 1000ms);
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrorCode::kDeadlineExceeded)) << st.error().message();
  std::string log = Get("adb.log");
  EXPECT_GE(std::count(log.begin(), log.end(), '\n'), 4) << log;
}

TEST_F(FakeToolsTest, ReverseCommandLines) {
  ASSERT_TRUE(AdbReverse("marrowtide-agent", 4242));
  ASSERT_TRUE(AdbReverseRemove("marrowtide-agent"));
  EXPECT_EQ(Get("adb.log"),
            "reverse localabstract:marrowtide-agent tcp:4242\n"
            "reverse --remove localabstract:marrowtide-agent\n");
  Set("reverse_rc", "1");
  auto st = AdbReverse("marrowtide-agent", 1);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "exit status 1");
}

}  // namespace
}  // namespace marrowtide::android
