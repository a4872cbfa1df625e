// Hierarchy JSON with selectors and bounds: the first line of the input is a
// selector (also read as bounds text), the rest the hierarchy.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hierarchy/tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace marrowtide;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t newline = input.find('\n');
  std::string_view selector = input.substr(0, newline);
  std::string_view json = newline == std::string_view::npos ? "" : input.substr(newline + 1);
  (void)hierarchy::ParseBounds(selector);
  auto tree = hierarchy::Parse(json);
  if (!tree) return 0;
  (void)tree->Find(selector);
  for (const auto& e : tree->FindAll(selector)) (void)e->bounds.Center();
  for (const auto& e : tree->elements()) (void)e->bounds.Center();
  return 0;
}
