/*
 * Resolves an Android tool to a cleaned path and, when adb is found, builds a child environment
 * whose PATH holds its directory. A SdkEnv snapshot supplies the variables, and the ordered root
 * list built from it is probed only when PATH gives no absolute hit. The environment rewrite runs
 * the same lookup for adb, takes the parent directory of the result and checks the PATH entries it
 * is handed for it.
 */
#include "android/sdk.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string_view>

#include "base/process.h"
#include "base/text.h"

namespace marrowtide::android {

namespace {

std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Path elements joined and cleaned lexically ("//" and "." removed, ".."
// resolved), so "/sdk/" and "/sdk" give the same tool path.
std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::filesystem::path p;
  for (std::string_view part : parts) p /= part;
  return p.lexically_normal().string();
}

// stat follows symbolic links, so a link to a file counts and a dangling one does not.
bool ExistsAndIsNotDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

SdkEnv SdkEnv::FromProcess() {
  SdkEnv env{.path = Getenv("PATH"),
             .android_home = Getenv("ANDROID_HOME"),
             .android_sdk_root = Getenv("ANDROID_SDK_ROOT")};
  // An empty HOME is treated like an unset one; otherwise the home candidates would become
  // relative paths such as Library/Android/sdk.
  if (std::string home = Getenv("HOME"); !home.empty()) env.home = home;
  return env;
}

std::vector<std::string> AndroidSDKCandidates(const SdkEnv& env) {
  std::vector<std::string> roots;
  auto add = [&roots](const std::string& dir) {
    // The first occurrence keeps its place, so the order of the add calls below is the search
    // priority.
    if (dir.empty() || std::ranges::find(roots, dir) != roots.end()) return;
    roots.push_back(dir);
  };
  add(env.android_home);
  add(env.android_sdk_root);
  if (env.home) {
    add(JoinPath({*env.home, "Library", "Android", "sdk"}));
    add(JoinPath({*env.home, "Android", "Sdk"}));
  }
  add("/opt/homebrew/share/android-commandlinetools");
  add("/usr/local/share/android-commandlinetools");
  return roots;
}

Result<std::string> FindAndroidTool(const std::string& name, const std::string& subdir,
                                    const SdkEnv& env) {
  // A hit through an empty or relative PATH entry would run whatever the
  // current directory holds; such hits do not count as being on PATH.
  if (auto found = LookPathIn(name, env.path); found && found->starts_with('/')) {
    return JoinPath({*found});
  }
  std::vector<std::string> tried;
  for (const std::string& root : AndroidSDKCandidates(env)) {
    std::string candidate = JoinPath({root, subdir, name});
    if (ExistsAndIsNotDirectory(candidate)) return candidate;
    tried.push_back(candidate);
  }
  return Errorf(
      "could not locate {}: not on PATH and not under any known Android SDK root (set "
      "$ANDROID_HOME to point at your SDK; tried {})",
      Quote(name), FormatList(tried));
}

Result<std::string> FindAndroidTool(const std::string& name, const std::string& subdir) {
  return FindAndroidTool(name, subdir, SdkEnv::FromProcess());
}

bool PathContains(const std::string& path_value, const std::string& dir) {
  size_t start = 0;
  for (;;) {
    // For "/usr/bin:/sdk" and dir "/sdk", the first colon is at 8, so characters 0 to 7 are
    // compared and start becomes 9; no colon follows, so the rest is compared and matches. Two
    // adjacent colons give an empty part.
    size_t end = path_value.find(':', start);
    if (path_value.compare(start, end == std::string::npos ? std::string::npos : end - start,
                           dir) == 0) {
      return true;
    }
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

std::vector<std::string> EnvWithAndroidPlatformTools(const std::vector<std::string>& env,
                                                     const SdkEnv& sdk) {
  auto adb = FindAndroidTool("adb", "platform-tools", sdk);
  if (!adb) return env;
  std::string dir = std::filesystem::path(*adb).parent_path().string();
  // An adb path without a directory part has an empty parent; "." names that directory explicitly.
  if (dir.empty()) dir = ".";

  std::vector<std::string> out;
  out.reserve(env.size() + 1);
  bool had_path = false;
  for (const std::string& entry : env) {
    if (entry.starts_with("PATH=")) {
      had_path = true;
      std::string value = entry.substr(5);
      // The check is against the child's own PATH value, which may differ from the sdk.path used
      // to find adb. Going in front makes this adb win over others further along.
      out.push_back(PathContains(value, dir) ? entry : "PATH=" + dir + ":" + value);
    } else {
      out.push_back(entry);
    }
  }
  if (!had_path) out.push_back("PATH=" + dir);
  return out;
}

std::vector<std::string> EnvWithAndroidPlatformTools(const std::vector<std::string>& env) {
  return EnvWithAndroidPlatformTools(env, SdkEnv::FromProcess());
}

}  // namespace marrowtide::android
