// Small file-system helpers with errors as values.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace marrowtide {

// "open <path>: no such file or directory" (kNotExist) and similar.
Result<std::string> ReadFile(const std::filesystem::path& path);
Status WriteFile(const std::filesystem::path& path, std::string_view data, int mode = 0644);
// Writes to a temporary file beside path and renames it into place, so
// readers never see a partial file.
Status WriteFileAtomic(const std::filesystem::path& path, std::string_view data, int mode = 0644);
// mkdir -p.
Status MakeDirs(const std::filesystem::path& path, int mode = 0755);
// A new empty directory under base (TMPDIR or /tmp when empty) named
// pattern + random suffix.
Result<std::filesystem::path> MakeTempDir(std::string_view pattern,
                                          const std::filesystem::path& base = {});
// Opens root/relative for reading, only when every name of relative is
// reached without following a symbolic link and the last one is a regular
// file: nothing outside root can be reached through a link below it, and a
// FIFO cannot hold the caller. root itself may be a link. The caller owns
// the fd. Errors read "open <root/relative>: <cause>"; kNotExist when a name
// is missing.
Result<int> OpenRegularFileBeneath(const std::filesystem::path& root,
                                   const std::filesystem::path& relative);
// TMPDIR, or /tmp when unset or empty.
std::filesystem::path TempDir();

}  // namespace marrowtide
