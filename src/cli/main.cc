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
    return marrowtide::cli::ExitStatus(st.error());
  }
  return 0;
}
