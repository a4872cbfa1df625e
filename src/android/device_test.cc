/*
 * Tests the device step at two levels: the parsers and messages on literal text and fixture files,
 * and the full flows with shell scripts standing in for adb and emulator. The scripts sit in a
 * temporary directory placed first on PATH, answer from files there and record their arguments
 * there. A test writes those files, calls the code, then compares the result, the printed lines
 * and the record. Starting the fake emulator changes the fake adb's device list, which is how a
 * boot becomes visible to the waiting code. The environment belongs to the whole process, so the
 * fixture saves it before each test and restores it afterwards.
 */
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
  // A line with a single field is no device, fields may be parted by spaces as well as tabs, and
  // whatever follows the state is ignored. So "lonely" and the offline entry drop out, and 0123
  // and b stay.
  EXPECT_EQ(ParseAdbDevices("lonely\n"
                            "  0123  device usb:1-1 product:x model:Pixel  \n"
                            "off offline\n"
                            "b device\n"),
            (Names{"0123", "b"}));
}

// Outputs of adb and the emulator in their real formats (test/android/fixtures).
std::string Fixture(const std::string& name) {
  // Without MT_SOURCE_DIR the path is relative to the working directory, which then has to lie two
  // levels below the source root.
  const char* root = std::getenv("MT_SOURCE_DIR");
  auto text = ReadFile(std::string(root ? root : "../..") + "/test/android/fixtures/" + name);
  // A missing file is reported by name here, and the caller goes on with empty text.
  EXPECT_TRUE(text) << name;
  return text.value_or("");
}

TEST(ParseAdbDeviceList, EveryStateWithAdbsOwnLinesLeftOut) {
  // The fields are serial, state and detail. "no permissions" is the one state of two words, so
  // the parser matches it as a phrase and keeps the rest of that line as the detail; for the other
  // states the detail stays empty.
  EXPECT_EQ(ParseAdbDeviceList(Fixture("devices_mixed.txt")),
            (std::vector<AdbDevice>{
                {"192.168.1.23:5555", "device", ""},
                {"R58M12ABCDE", "unauthorized", ""},
                {"emulator-5556", "offline", ""},
                {"0123456789ABCDEF", "no permissions",
                 "(user in plugdev group; are your udev rules wrong?); see "
                 "[http://developer.android.com/tools/device.html]"},
                {"HT4A1JT01234", "sideload", ""},
            }));
  EXPECT_EQ(ParseAdbDevices(Fixture("devices_mixed.txt")), Names{"192.168.1.23:5555"});
  EXPECT_EQ(ParseAdbDevices(Fixture("devices_two_ready.txt")),
            (Names{"emulator-5554", "R58M12ABCDE"}));
}

TEST(NotReadyMessage, SaysWhatToDoForEachState) {
  struct Case {
    AdbDevice device;
    std::string want;
  };
  // A detail is appended after the advice, separated by a space. The last row uses a state with no
  // branch of its own, which falls through to the general message that quotes it.
  std::vector<Case> cases = {
      {{"R58", "unauthorized", ""},
       "device R58 is unauthorized: accept the debugging prompt on the device"},
      {{"R58", "authorizing", ""},
       "device R58 is authorizing: accept the debugging prompt on the device"},
      {{"emulator-5556", "offline", ""},
       "device emulator-5556 is offline: reconnect it, or restart adb with `adb kill-server`"},
      {{"0123", "no permissions", "(user in plugdev group); see [x]"},
       "device 0123 has no permissions: adb may not open it (user in plugdev group); see [x]"},
      {{"10.0.0.2:5555", "connecting", ""},
       "device 10.0.0.2:5555 is connecting: wait until `adb devices` lists it as device"},
      {{"HT4", "sideload", ""}, "device HT4 is in sideload mode: start it into Android"},
      {{"HT4", "bootloader", ""}, "device HT4 is in bootloader mode: start it into Android"},
      {{"x", "host", ""},
       "device x is in state \"host\": adb cannot use it until it is listed as device"},
  };
  for (const auto& c : cases) EXPECT_EQ(NotReadyMessage(c.device), c.want) << c.device.state;
}

TEST(ParseAVDList, SkipsTheEmulatorsLogLinesAndEmptyLines) {
  // The whole trimmed line is the name, so a name may hold spaces, as in "Tablet API 34".
  EXPECT_EQ(ParseAVDList("INFO    | Storing crashdata\n\n Pixel_7 \r\nTablet API 34\n"),
            (Names{"Pixel_7", "Tablet API 34"}));
  EXPECT_EQ(ParseAVDList(Fixture("avds_with_warnings.txt")),
            (Names{"Pixel_7_API_34", "Small_Phone"}));
  // A log line is a run of capitals, optional spaces, then a bar. "WARNING| y" fits without
  // padding, while "INFO:z" has no bar and is dropped for its INFO prefix. "Ab|c" and "Pixel |x"
  // stay, because a small letter follows the first capital.
  EXPECT_EQ(ParseAVDList("ERROR   | x\nWARNING| y\nINFO:z\nAb|c\nPixel |x\n"),
            (Names{"Ab|c", "Pixel |x"}));
}

TEST(PickAVD, ChoiceTable) {
  struct Case {
    std::string requested;
    Names available;
    std::string want;  // the name, or "error: " + message
  };
  // Names are compared exactly, so "phone_a" does not find "Phone_A". With nothing requested, only
  // a list of exactly one name gives a choice.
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
    // Folds both outcomes into one string, so a single column of the table can hold a name or an
    // error.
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
    // The arguments are logged before "-s SERIAL" is shifted away, so the log shows the full
    // command while the case sees the subcommand. With no boot file, the shell command prints
    // nothing, which counts as not booted. In the reverse branch the order of redirections
    // matters: output goes to standard error first, and only then are cat's own complaints about a
    // missing file silenced.
    Script("adb",
           "echo \"$*\" >> $S/adb.log\n"
           "[ \"$1\" = -s ] && shift 2\n"
           "case \"$1\" in\n"
           "  devices) cat $S/devices ;;\n"
           "  shell) [ -f $S/boot_delay ] && sleep $(cat $S/boot_delay)\n"
           "         cat $S/boot 2>/dev/null ;;\n"
           "  reverse) cat $S/reverse_err >&2 2>/dev/null\n"
           "           exit $(cat $S/reverse_rc 2>/dev/null || echo 0) ;;\n"
           "esac\n");
    // A booted emulator joins the listing as emulator-5554.
    Script("emulator",
           "case \"$1\" in\n"
           "  -list-avds) cat $S/avds ;;\n"
           "  -avd) echo \"$*\" > $S/booted; echo 1 > $S/boot\n"
           "        printf 'emulator-5554\\tdevice\\n' >> $S/devices ;;\n"
           "esac\n");
    // The emulator script appends its device line to this file, so the content has to end in a
    // line feed. It writes the boot file before that line, so a check that sees the device also
    // finds it booted.
    Set("devices", "List of devices attached\n\n");
    Set("avds", "");
    old_path_ = std::getenv("PATH");
    // Copied into strings, because a later setenv may overwrite the text getenv points to. An
    // empty optional records that the variable was not set, which TearDown must tell apart from an
    // empty value.
    if (const char* h = std::getenv("ANDROID_HOME")) old_home_ = h;
    if (const char* serial = std::getenv("ANDROID_SERIAL")) old_serial_ = serial;
    // EnsureDevice takes a serial from this variable ahead of the first ready device, so a value
    // from the user's shell would change the results.
    unsetenv("ANDROID_SERIAL");
    // The fakes come first and hide real tools of the same name; the system directories stay
    // because the scripts need cat and sleep.
    setenv("PATH", (root_ + "/bin:/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    if (old_home_) {
      setenv("ANDROID_HOME", old_home_->c_str(), 1);
    } else {
      unsetenv("ANDROID_HOME");
    }
    if (old_serial_) {
      setenv("ANDROID_SERIAL", old_serial_->c_str(), 1);
    } else {
      unsetenv("ANDROID_SERIAL");
    }
    std::filesystem::remove_all(root_);
  }
  // Sets S to the fixture's directory for the body and makes the file executable. Calling it again
  // with the same name replaces the fake in the middle of a test.
  void Script(const std::string& name, const std::string& body) {
    ASSERT_TRUE(WriteFile(root_ + "/bin/" + name, "#!/bin/sh\nS=" + root_ + "\n" + body, 0755));
  }
  void Set(const std::string& name, const std::string& content) {
    ASSERT_TRUE(WriteFile(root_ + "/" + name, content));
  }
  // A missing file reads as empty, so an empty "booted" means that no emulator was started.
  std::string Get(const std::string& name) { return ReadFile(root_ + "/" + name).value_or(""); }
  // The serial chosen, or "error: " and the message.
  std::string Ensure(const std::string& avd, const std::string& serial = "") {
    // The time limit keeps a boot that never completes from blocking the test. Printed lines add
    // up in printed_ over several calls, so a test that compares them again has to clear it first.
    auto r = EnsureDevice(Context().WithTimeout(20s), {.avd = avd, .serial = serial},
                          [this](std::string_view line) { printed_ += line; });
    return r ? *r : "error: " + r.error().message();
  }
  // Counts occurrences of the text that do not overlap, wherever they stand in the log, rather
  // than whole lines.
  size_t LogLines(std::string_view with) {
    size_t n = 0;
    std::string log = Get("adb.log");
    for (size_t at = 0; (at = log.find(with, at)) != std::string::npos; at += with.size()) ++n;
    return n;
  }

  std::string root_, old_path_, printed_;
  std::optional<std::string> old_home_, old_serial_;
};

TEST_F(FakeToolsTest, FirstReadyDeviceIsUsedWithALineSayingWhichAndNothingBoots) {
  Set("devices", "List of devices attached\nR58\tunauthorized\nemulator-5554\tdevice\nzz\tdevice\n");
  // A ready device wins over the requested AVD before any AVD is looked up: Phone_B does not exist
  // here, and still there is no error.
  EXPECT_EQ(Ensure("Phone_B"), "emulator-5554");
  // Three devices are listed but two are counted, since the unauthorized one is not ready.
  EXPECT_EQ(printed_,
            "using connected device: emulator-5554\n"
            "2 devices are ready (emulator-5554, zz); pass --device SERIAL to use another\n");
  EXPECT_EQ(Get("booted"), "");

  printed_.clear();
  Set("devices", "List of devices attached\nemulator-5554\tdevice\n");
  EXPECT_EQ(Ensure(""), "emulator-5554");
  EXPECT_EQ(printed_, "using connected device: emulator-5554\n");
}

TEST_F(FakeToolsTest, TheDeviceAskedForIsUsedOnlyWhenReady) {
  Set("devices", Fixture("devices_mixed.txt"));
  // An AVD is there and is asked for in each call below, so the final check on "booted" shows that
  // a named device which cannot be used is an error, not a reason to boot.
  Set("avds", "Pixel_7\n");
  struct Case {
    std::string serial, env, want;
  };
  std::vector<Case> cases = {
      {"192.168.1.23:5555", "", "192.168.1.23:5555"},
      {"", "192.168.1.23:5555", "192.168.1.23:5555"},
      {"192.168.1.23:5555", "gone", "192.168.1.23:5555"},  // --device wins
      {"R58M12ABCDE", "",
       "error: device R58M12ABCDE is unauthorized: accept the debugging prompt on the device"},
      {"gone", "",
       "error: device \"gone\" (--device) is not attached (adb devices lists 192.168.1.23:5555 "
       "device, R58M12ABCDE unauthorized, emulator-5556 offline, 0123456789ABCDEF no "
       "permissions, HT4A1JT01234 sideload)"},
      {"", "gone", "error: device \"gone\" ($ANDROID_SERIAL) is not attached (adb devices lists "
                   "192.168.1.23:5555 device, R58M12ABCDE unauthorized, emulator-5556 offline, "
                   "0123456789ABCDEF no permissions, HT4A1JT01234 sideload)"},
  };
  for (const auto& c : cases) {
    if (c.env.empty()) {
      unsetenv("ANDROID_SERIAL");
    } else {
      setenv("ANDROID_SERIAL", c.env.c_str(), 1);
    }
    printed_.clear();
    EXPECT_EQ(Ensure("Pixel_7", c.serial), c.want) << c.serial << " " << c.env;
    if (!c.want.starts_with("error")) {
      EXPECT_EQ(printed_, "using connected device: " + c.want + "\n");
    }
  }
  Set("devices", "List of devices attached\n\n");
  EXPECT_EQ(Ensure("Pixel_7", "emulator-5554"),
            "error: device \"emulator-5554\" (--device) is not attached (adb devices lists none)");
  EXPECT_EQ(Get("booted"), "");
}

TEST_F(FakeToolsTest, AttachedButNotReadyIsReportedAndNothingBootsUnlessAsked) {
  Set("devices", Fixture("devices_unauthorized.txt"));
  Set("avds", "Pixel_7\n");
  // One attached device gives "beside it"; the two in the next listing give "beside them", with
  // their reasons joined by a semicolon.
  EXPECT_EQ(Ensure(""),
            "error: device R58M12ABCDE is unauthorized: accept the debugging prompt on the device "
            "(or pass --avd NAME to boot an emulator beside it)");
  EXPECT_EQ(Get("booted"), "");
  EXPECT_EQ(printed_, "");

  Set("devices", "List of devices attached\nR58\tunauthorized\nemulator-5556\toffline\n\n");
  EXPECT_EQ(Ensure(""),
            "error: device R58 is unauthorized: accept the debugging prompt on the device; "
            "device emulator-5556 is offline: reconnect it, or restart adb with `adb "
            "kill-server` (or pass --avd NAME to boot an emulator beside them)");
  EXPECT_EQ(Get("booted"), "");

  // Asked for: the emulator boots beside it and is the device used.
  Set("devices", Fixture("devices_unauthorized.txt"));
  EXPECT_EQ(Ensure("Pixel_7"), "emulator-5554");
  EXPECT_EQ(printed_, "booting AVD \"Pixel_7\"...\nAVD \"Pixel_7\" ready\n");
  // Only the new emulator is asked whether it has booted. The unauthorized phone is passed over
  // before that query, and the emulator's first answer is already "1".
  EXPECT_EQ(LogLines("-s emulator-5554 shell getprop sys.boot_completed"), 1u);
}

TEST_F(FakeToolsTest, SingleAVDIsBootedAndAwaited) {
  // The log line is dropped, which leaves one name, so the AVD is chosen without being requested.
  Set("avds", "INFO | something\nPixel_7\n");
  EXPECT_EQ(Ensure(""), "emulator-5554");
  EXPECT_EQ(printed_, "booting AVD \"Pixel_7\"...\nAVD \"Pixel_7\" ready\n");
  EXPECT_EQ(Get("booted"), "-avd Pixel_7 -no-snapshot-save -no-audio -no-boot-anim\n");
}

TEST_F(FakeToolsTest, ErrorsCarryTheirStep) {
  Set("avds", "Phone_A\nPhone_C\n");
  EXPECT_EQ(Ensure("Phone_B"),
            "error: AVD \"Phone_B\" does not exist (available: Phone_A, Phone_C)");
  // The name is settled before the "booting" line is printed, so a wrong name prints nothing.
  EXPECT_EQ(printed_, "");

  Script("adb", "exit 3\n");
  // This fake writes nothing to standard error, so the message ends at the exit status.
  EXPECT_EQ(Ensure(""), "error: list adb devices: exit status 3");
  // adb's complaint is kept, on one line.
  Script("adb", "printf 'adb: failed to check server version: cannot connect to daemon\\n\\n"
                "* failed to start daemon\\n' >&2\nexit 1\n");
  // The blank line in the complaint is dropped and the two others are joined by a semicolon.
  EXPECT_EQ(Ensure(""),
            "error: list adb devices: exit status 1: adb: failed to check server version: cannot "
            "connect to daemon; * failed to start daemon");

  std::filesystem::remove(root_ + "/bin/adb");
  setenv("PATH", (root_ + "/bin").c_str(), 1);
  // With PATH cut down to the directory that has just lost its adb, and ANDROID_HOME emptied, a
  // real SDK on the machine cannot satisfy the lookup. TearDown puts both variables back.
  setenv("ANDROID_HOME", "", 1);
  std::string got = Ensure("");
  EXPECT_TRUE(got.starts_with("error: list adb devices: could not locate \"adb\": ")) << got;
}

TEST_F(FakeToolsTest, BootCheckNeedsALoneOne) {
  struct Case {
    const char* out;
    bool want;
  };
  // White space around the 1 is allowed, but "11" is not, which rules out a mere search for the
  // digit. Empty output means not yet.
  for (auto [out, want] : {Case{"1\n", true}, Case{" 1\r\n", true}, Case{"0\n", false},
                           Case{"", false}, Case{"11\n", false}}) {
    Set("boot", out);
    EXPECT_EQ(BootCompleted(Context().WithTimeout(5s), "emulator-5554"), want) << out;
  }
  // One call for each of the five cases; the line feed in the pattern makes sure nothing follows
  // the property name.
  EXPECT_EQ(LogLines("-s emulator-5554 shell getprop sys.boot_completed\n"), 5u);
}

TEST_F(FakeToolsTest, BootWaitChecksAtOnceAndEndsAtItsLimit) {
  Set("devices", "List of devices attached\nemulator-5554\tdevice\n");
  Set("boot", "1\n");
  auto start = Clock::now();
  // The empty earlier listing makes any ready device count as new. The interval is 5 s, so
  // finishing within 2 s proves that the first check does not wait for a tick.
  auto serial = WaitForBoot(Context(), {}, 10s, 5s);
  ASSERT_TRUE(serial) << serial.error().message();
  EXPECT_EQ(*serial, "emulator-5554");
  EXPECT_LT(Clock::now() - start, 2s);

  Set("boot", "0\n");
  start = Clock::now();
  // Checks fall due at 0, 100, 200 and 300 ms, and the limit then ends the wait with a deadline
  // error.
  serial = WaitForBoot(Context(), {}, 400ms, 100ms);
  ASSERT_FALSE(serial);
  EXPECT_TRUE(Is(serial.error(), ErrorCode::kDeadlineExceeded)) << serial.error().message();
  EXPECT_LT(Clock::now() - start, 3s);
  // Several checks were made inside the limit.
  EXPECT_GE(LogLines("shell getprop"), 3u);
}

TEST_F(FakeToolsTest, BootWaitTakesOnlyTheNewEmulator) {
  // Every device reports a finished boot, so the outcome rests only on which device counts as new.
  Set("boot", "1\n");
  struct Case {
    std::string before, now, want;  // want: the serial, or "" for none within the limit
  };
  std::vector<Case> cases = {
      // A phone whose prompt was accepted meanwhile is not the emulator.
      {"R58\tunauthorized\n", "R58\tdevice\n", ""},
      {"R58\tunauthorized\n", "R58\tdevice\nemulator-5554\tdevice\n", "emulator-5554"},
      // A stale emulator entry whose port the new emulator took.
      {"emulator-5554\toffline\n", "emulator-5554\tdevice\n", "emulator-5554"},
      {"emulator-5554\toffline\n", "emulator-5554\toffline\n", ""},
  };
  for (const auto& c : cases) {
    Set("devices", "List of devices attached\n" + c.now);
    // In the first case R58 was listed before and has no emulator serial, so turning ready does
    // not make it new and the wait runs out. The stale emulator-5554 does count, because it was
    // listed but not ready.
    auto serial = WaitForBoot(Context(), ParseAdbDeviceList(c.before), 300ms, 100ms);
    EXPECT_EQ(serial ? *serial : "", c.want) << c.before << " -> " << c.now;
  }
}

TEST_F(FakeToolsTest, SlowBootChecksKeepToTheInterval) {
  // Every check takes 600ms. Checks start on a 1s grid (0, 1, 2, 3, 4);
  // waiting a whole interval after each check would start only 0, 1.6, 3.2.
  // The margins leave room for a machine slowed down by other work.
  Set("devices", "List of devices attached\nemulator-5554\tdevice\n");
  Set("boot", "0\n");
  Set("boot_delay", "0.6");
  // The check begun at 0 ends at 0.6 s, and the next one starts at 1 s, not 1.6 s. The limit lies
  // just past 4 s, so up to five checks can start; each is logged before its delay, so even one
  // cut short by the limit counts.
  auto st = WaitForBoot(Context(), {}, 4100ms, 1000ms);
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrorCode::kDeadlineExceeded)) << st.error().message();
  EXPECT_GE(LogLines("shell getprop"), 4u) << Get("adb.log");
}

TEST_F(FakeToolsTest, ReverseCommandLines) {
  ASSERT_TRUE(AdbReverse("emulator-5554", "marrowtide-agent", 4242));
  ASSERT_TRUE(AdbReverseRemove("emulator-5554", "marrowtide-agent"));
  ASSERT_TRUE(AdbReverse("", "marrowtide-agent", 4242));
  // The whole log is compared, so an extra adb call would fail the test as well. The third line
  // has no -s because its serial was empty.
  EXPECT_EQ(Get("adb.log"),
            "-s emulator-5554 reverse localabstract:marrowtide-agent tcp:4242\n"
            "-s emulator-5554 reverse --remove localabstract:marrowtide-agent\n"
            "reverse localabstract:marrowtide-agent tcp:4242\n");
  Set("reverse_rc", "1");
  auto st = AdbReverse("emulator-5554", "marrowtide-agent", 1);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "exit status 1");
  // With text on standard error, the same exit code now gives a message that carries adb's
  // complaint, without its line feed.
  Set("reverse_err", "adb: error: more than one device/emulator\n");
  st = AdbReverseRemove("", "marrowtide-agent");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "exit status 1: adb: error: more than one device/emulator");
}

}  // namespace
}  // namespace marrowtide::android
