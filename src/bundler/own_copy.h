// The spec library and the esbuild that come with this program, so that a
// spec anywhere on disk bundles without a checkout of this repository or an
// esbuild of the user's own.
//
// Where they are looked for, first found wins:
//   <program dir>/../share/marrowtide/spec       the library (`make install`)
//   <program dir>/../libexec/marrowtide/esbuild  esbuild (`make install`)
//   the checkout this program was built from: pkg/spec, and the esbuild
//   that `npm ci` put in pkg/spec/node_modules (a program run from its
//   build tree)
//
// Thread-safe: the functions read the file system and keep no state.
#pragma once

#include <filesystem>
#include <string>

namespace marrowtide::bundler {

// The library's directory below an installation prefix, and esbuild's path.
inline constexpr const char* kInstalledSpecLibrary = "share/marrowtide/spec";
inline constexpr const char* kInstalledEsbuild = "libexec/marrowtide/esbuild";

// The directory of the running program (from /proc/self/exe); empty when
// it cannot be read.
std::filesystem::path ProgramDir();

// The directory of the program's own spec library (one holding
// src/index.ts), or empty when there is none.
std::string OwnSpecLibraryDir();

// The program's own esbuild executable, or empty when there is none.
std::string OwnEsbuild();

}  // namespace marrowtide::bundler
