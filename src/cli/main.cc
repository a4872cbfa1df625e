// marrowtide: a property-based UI fuzzer for mobile and web apps.
#include <iostream>
#include <string>
#include <vector>

#include "cli/dispatch.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  if (auto st = marrowtide::cli::Run(args, std::cout, std::cerr); !st) {
    std::cout.flush();
    std::cerr << "error: " << st.error().message() << '\n';
    // Violations a command was asked to fail for: 3, apart from errors.
    return marrowtide::Is(st.error(), marrowtide::ErrorCode::kViolation) ? 3 : 1;
  }
  return 0;
}
