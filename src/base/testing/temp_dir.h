// A test's own temporary directory: made when the test object is, removed
// with everything in it when the object goes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/files.h"

namespace marrowtide::testing {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "marrowtide-test-") {
    auto dir = MakeTempDir(prefix);
    // A test that cannot have its directory fails here, and its own
    // writes then fail against a path that does not exist.
    EXPECT_TRUE(dir.has_value()) << dir.error().message();
    if (dir) path_ = *dir;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace marrowtide::testing
