// RFC 3339 times: a time that parses is written back in its zone and reads
// back to the same instant and offset.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace marrowtide;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto instant = ParseRFC3339(text);
  if (instant) (void)FormatRFC3339Nano(*instant);
  auto t = ParseZonedTime(text);
  if (!t) return 0;
  auto again = ParseZonedTime(FormatZonedTime(*t));
  if (!again || again->zero != t->zero) __builtin_trap();
  // Instants held at the range's ends may shift with the zone's offset.
  bool at_end = t->instant == WallTime::min() || t->instant == WallTime::max();
  if (!at_end && !(*again == *t)) __builtin_trap();
  return 0;
}
