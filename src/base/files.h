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
// TMPDIR, or /tmp when unset or empty.
std::filesystem::path TempDir();

}  // namespace marrowtide
