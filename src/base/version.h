// The program's version as the build set it (CMake's MT_VERSION), "dev" by
// default. `marrowtide version` prints it and every run's meta.json records
// it, so the two always agree.
#pragma once

#include <string_view>

namespace marrowtide {

std::string_view Version();

}  // namespace marrowtide
