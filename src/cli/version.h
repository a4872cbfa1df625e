#pragma once

#include <string_view>

namespace marrowtide::cli {

// The program's version as the build set it (CMake's MT_VERSION), "dev" by
// default. Not the version recorded in a run's meta.json.
std::string_view Version();

}  // namespace marrowtide::cli
