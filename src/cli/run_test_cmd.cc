#include <mutex>

#include "cli/commands.h"
#include "testrun/testrun.h"

namespace marrowtide::cli {
namespace {

// Hands whole pieces of output to a stream; the lock keeps lines that
// several threads print at once from mixing.
class StreamWriter : public OutputWriter {
 public:
  explicit StreamWriter(std::ostream& out) : out_(out) {}
  Status Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    out_.write(data.data(), static_cast<std::streamsize>(data.size()));
    out_.flush();
    if (!out_) return MakeError("write output: stream failed");
    return Ok();
  }

 private:
  std::mutex mu_;
  std::ostream& out_;
};

}  // namespace

Status RunTestCommand(const TestOptions& opts, std::ostream& out) {
  // A fresh context per run, cancelled once the run returns.
  Context ctx = Context().WithCancel();
  testrun::Settings settings{.spec = opts.spec,
                             .bundle_id = opts.bundle_id,
                             .platform = opts.platform,
                             .avd = opts.avd,
                             .device = opts.device,
                             .duration = opts.duration,
                             .seed = opts.seed,
                             .output = opts.output};
  Status st = testrun::Execute(ctx, settings, std::make_shared<StreamWriter>(out));
  ctx.Cancel();
  return st;
}

}  // namespace marrowtide::cli
