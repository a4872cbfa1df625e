// Scripts for browser pages kept as .js files and compiled into the program
// with mt_page_scripts() (cmake/page_scripts.cmake), which makes each file
// one function expression.
#pragma once

#include <string>
#include <string_view>

#include "base/embedded.h"

namespace marrowtide::agent::webagent {

// The file `name` of `files` in parentheses: a function value, to be called
// as PageFunction(files, "f.js") + "(args)" with JSON-encoded arguments.
// REQUIRES: the build embeds the file (mt_page_scripts lists each one, so a
// missing file fails the build); a name it lacks aborts the program.
std::string PageFunction(const EmbeddedTree& files, std::string_view name);

}  // namespace marrowtide::agent::webagent
