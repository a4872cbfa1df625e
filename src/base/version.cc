#include "base/version.h"

// Set for this file alone by the build, so a new version recompiles one file.
#ifndef MT_VERSION
#define MT_VERSION "dev"
#endif

namespace marrowtide {

std::string_view Version() { return MT_VERSION; }

}  // namespace marrowtide
