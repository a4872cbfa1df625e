/*
 * Finds the files that belong to the running program by trying the installed layout beside the
 * executable first and the checkout compiled into it second. A candidate counts only if the
 * expected file is there, and failures of the file system read as "not found", so callers test for
 * an empty result.
 */
#include "bundler/own_copy.h"

#include <unistd.h>

#include <system_error>
#include <vector>

namespace marrowtide::bundler {

namespace fs = std::filesystem;

namespace {

// The checkout's pkg/spec, compiled in by the build (see CMakeLists.txt).
#ifdef MT_CHECKOUT_SPEC_LIBRARY
constexpr const char* kCheckoutSpecLibrary = MT_CHECKOUT_SPEC_LIBRARY;
#else
constexpr const char* kCheckoutSpecLibrary = "";
#endif

std::vector<fs::path> LibraryCandidates() {
  std::vector<fs::path> dirs;
  if (fs::path dir = ProgramDir(); !dir.empty()) {
    // Purely textual: /usr/local/bin gives /usr/local/share/marrowtide/spec, whether or not it
    // exists.
    dirs.push_back((dir / ".." / kInstalledSpecLibrary).lexically_normal());
  }
  if (*kCheckoutSpecLibrary != '\0') dirs.emplace_back(kCheckoutSpecLibrary);
  return dirs;
}

bool IsExecutableFile(const fs::path& p) {
  // The file type is checked too, because access with X_OK also succeeds on a directory that can
  // be searched.
  std::error_code ec;
  return fs::is_regular_file(p, ec) && access(p.c_str(), X_OK) == 0;
}

}  // namespace

fs::path ProgramDir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {};
  return exe.parent_path();
}

std::string OwnSpecLibraryDir() {
  std::error_code ec;
  for (const fs::path& dir : LibraryCandidates()) {
    if (fs::is_regular_file(dir / "src" / "index.ts", ec)) return dir.string();
  }
  return "";
}

std::string OwnEsbuild() {
  if (fs::path dir = ProgramDir(); !dir.empty()) {
    fs::path installed = (dir / ".." / kInstalledEsbuild).lexically_normal();
    if (IsExecutableFile(installed)) return installed.string();
  }
  if (*kCheckoutSpecLibrary != '\0') {
    fs::path local = fs::path(kCheckoutSpecLibrary) / "node_modules" / ".bin" / "esbuild";
    if (IsExecutableFile(local)) return local.string();
  }
  return "";
}

}  // namespace marrowtide::bundler
