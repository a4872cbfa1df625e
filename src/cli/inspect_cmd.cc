#include "cli/commands.h"

namespace marrowtide::cli {

Status RunInspectCommand(const InspectOptions& /*opts*/, std::ostream& /*out*/,
                         std::ostream& /*err*/) {
  return MakeError("inspect is not available in this build yet");
}

}  // namespace marrowtide::cli
