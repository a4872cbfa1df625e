// Finding the Android SDK's command-line tools (adb, emulator) and giving
// child processes a search path that holds adb's directory.
//
//   auto adb = android::FindAndroidTool("adb", "platform-tools");
//   auto env = android::EnvWithAndroidPlatformTools(Environ());
//
// A tool is looked for on PATH first, then under each SDK root candidate
// (ANDROID_HOME, ANDROID_SDK_ROOT, the usual macOS, Linux and Homebrew
// places). Nothing is cached: every lookup reads the environment afresh.
// Thread safety: all functions read only the environment they are given
// (or the process's, which the program does not change while running).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace marrowtide::android {

// The part of the environment that tool lookup reads.
struct SdkEnv {
  std::string path;                 // PATH
  std::string android_home;         // ANDROID_HOME
  std::string android_sdk_root;     // ANDROID_SDK_ROOT
  std::optional<std::string> home;  // the user's home; nullopt when unknown

  static SdkEnv FromProcess();
};

// The SDK roots to search, in order, without empty entries or duplicates.
std::vector<std::string> AndroidSDKCandidates(const SdkEnv& env);

// The tool on PATH, else the first root/subdir/name that exists and is not a
// directory. Paths come back cleaned ("/sdk//x/./adb" is "/sdk/x/adb"); a
// PATH hit through an empty or relative entry does not count. Fails with "could not locate "adb": not on PATH and not under any
// known Android SDK root (set $ANDROID_HOME to point at your SDK; tried [...])".
[[nodiscard]] Result<std::string> FindAndroidTool(const std::string& name,
                                                  const std::string& subdir, const SdkEnv& env);
[[nodiscard]] Result<std::string> FindAndroidTool(const std::string& name,
                                                  const std::string& subdir);

// True when one of the ":"-separated parts of path_value is exactly dir.
bool PathContains(const std::string& path_value, const std::string& dir);

// A copy of env in which PATH holds the directory of adb (put in front of
// an existing PATH that lacks it, or appended as "PATH=<dir>" when there is
// no PATH entry). Unchanged when adb cannot be found. Never fails.
std::vector<std::string> EnvWithAndroidPlatformTools(const std::vector<std::string>& env,
                                                     const SdkEnv& sdk);
std::vector<std::string> EnvWithAndroidPlatformTools(const std::vector<std::string>& env);

}  // namespace marrowtide::android
