// marrowtide: a property-based UI fuzzer for mobile and web apps.
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "base/text.h"
#include "cli/dispatch.h"

int main(int argc, char** argv) {
  // Past a file-size limit a write should fail (EFBIG, reported like a full
  // disk, with the run cleaned up), not kill the program outright. Children
  // start with every disposition reset.
  std::signal(SIGXFSZ, SIG_IGN);
  const std::vector<std::string> args(argv, argv + argc);
  if (auto st = marrowtide::cli::Run(args, std::cout, std::cerr); !st) {
    std::cout.flush();
    // The cause may quote a page, an app or a peer; a bundler's diagnostics
    // keep their lines.
    std::cerr << "error: " << marrowtide::EscapeControl(st.error().message(), true) << '\n';
    return marrowtide::cli::ExitStatus(st.error());
  }
  return 0;
}
