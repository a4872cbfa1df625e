#include "agent/webagent/page_script.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace marrowtide::agent::webagent {

std::string PageFunction(const EmbeddedTree& files, std::string_view name) {
  const EmbeddedFile* f = files.Find(name);
  if (f == nullptr) {
    // A name the code asks for and the build left out: no run can go on.
    std::fprintf(stderr, "page script %.*s is not compiled in\n", static_cast<int>(name.size()),
                 name.data());
    std::abort();
  }
  return fmt::format("({})", f->data);
}

}  // namespace marrowtide::agent::webagent
