// A directory made ready for writing specs outside this repository:
// package.json (TypeScript for type-checking), tsconfig.json (whose paths
// give editors and tsc the spec library's types) and a sample spec.ts.
//
//   auto written = init::WriteProject("my-specs", "/usr/local/share/marrowtide/spec/src/index.ts");
//
// Nothing is ever written over an existing file: when any of the three is
// there already, WriteProject writes none of them and names those found.
// Thread-safe: no state.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace marrowtide::init {

struct ProjectFile {
  std::string name;  // relative to the project directory
  std::string content;
};

// The files of a project whose specs import the library at library_entry
// (its src/index.ts, an absolute path), named after the directory's last
// component.
std::vector<ProjectFile> ProjectFiles(const std::filesystem::path& dir,
                                      const std::string& library_entry);

// Creates dir when missing and writes ProjectFiles into it; returns the
// paths written. Errors: "<dir> already has package.json, spec.ts: nothing
// was written" naming every existing file, or the file system's.
[[nodiscard]] Result<std::vector<std::filesystem::path>> WriteProject(
    const std::filesystem::path& dir, const std::string& library_entry);

}  // namespace marrowtide::init
