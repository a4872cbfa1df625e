/*
 * Writes a starter spec project into a directory and prints the command to run next. It checks the
 * words, answers help, finds the spec library and only then writes, so a missing library stops the
 * command before WriteProject is called. Failures come back in the Status.
 */
#include <filesystem>

#include "cli/commands.h"
#include "init/project.h"
#include "testrun/testrun.h"

namespace marrowtide::cli {

namespace fs = std::filesystem;

Status RunInitCommand(std::span<const std::string> args, std::ostream& out) {
  if (args.size() > 1) {
    return Errorf("init takes at most one directory (got {} words)", args.size());
  }
  // A word starting with '-' prints the usage, but only the three help spellings return success.
  if (!args.empty() && !args[0].empty() && args[0][0] == '-') {
    out << "Usage: marrowtide init [DIR]\n"
           "Writes package.json, tsconfig.json and a sample spec.ts into DIR (default: the\n"
           "current directory), never over an existing file.\n";
    return args[0] == "-h" || args[0] == "--help" || args[0] == "-help"
               ? Ok()
               : Errorf("init: unknown flag {}", args[0]);
  }
  fs::path dir = args.empty() ? fs::path(".") : fs::path(args[0]);
  std::string entry = testrun::FindSpecLibraryEntry((dir / "spec.ts").string());
  if (entry.empty()) {
    return MakeError(
        "init: the spec library @marrowtide/spec was not found; install marrowtide with "
        "`make install PREFIX=...` (it puts the library in PREFIX/share/marrowtide/spec)");
  }
  // fs::absolute makes the entry path independent of the working directory, and lexically_normal
  // folds "." and ".." parts.
  auto written = init::WriteProject(dir, fs::absolute(entry).lexically_normal().string());
  if (!written) return Wrap(written.error(), "init");
  for (const fs::path& p : *written) out << "wrote " << p.string() << "\n";
  out << "spec library: " << fs::path(entry).parent_path().parent_path().string() << "\n"
      << "next: marrowtide test --platform web --spec " << (dir / "spec.ts").string()
      << " --bundle-id URL\n";
  return Ok();
}

}  // namespace marrowtide::cli
