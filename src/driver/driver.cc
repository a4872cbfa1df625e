/*
 * Ranks a one-letter log level by its position in VDIWEF: "W" gives 3, "w" or "" gives -1.
 */
#include "driver/driver.h"

namespace marrowtide::driver {

int LevelRank(std::string_view level) {
  static constexpr std::string_view kOrder = "VDIWEF";
  if (level.size() != 1) return -1;
  auto pos = kOrder.find(level[0]);
  return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

}  // namespace marrowtide::driver
