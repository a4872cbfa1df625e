#include "cli/commands.h"

namespace marrowtide::cli {

Status RunDoctorCommand(std::ostream& /*out*/) {
  return MakeError("doctor is not available in this build yet");
}

}  // namespace marrowtide::cli
