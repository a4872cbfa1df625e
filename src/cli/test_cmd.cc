/*
 * Fails with a fixed error, ignoring its options and printing nothing.
 */
#include "cli/commands.h"

namespace marrowtide::cli {

Status RunTestCommand(const TestOptions& /*opts*/, std::ostream& /*out*/) {
  return MakeError("test is not available in this build yet");
}

}  // namespace marrowtide::cli
