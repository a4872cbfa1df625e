// `marrowtide report RUN_DIR -o OUT_DIR`: the static report of a run, from
// the report build of the UI the program carries.
#include <filesystem>

#include "cli/commands.h"
#include "inspect/assets.h"
#include "report/static_report.h"

namespace marrowtide::cli {

Status RunReportCommand(const ReportOptions& opts, std::ostream& out) {
  auto ui = inspect::Assets().Sub("report");
  if (!ui) {
    return MakeError("report: this build carries no report UI (build web/inspect, then the program)");
  }
  auto written = report::WriteStaticReport(opts.run_dir, opts.output, *ui);
  if (!written) return Wrap(written.error(), "report");
  out << "report of " << written->steps << " steps and " << written->pictures << " pictures: "
      << written->index.string() << "\n"
      << "open: file://" << written->index.string() << "\n";
  out.flush();
  return Ok();
}

}  // namespace marrowtide::cli
