// The static report of a run: a copy of the inspector's report UI with the
// run's data beside it, which a browser opens from file:// with no server.
//
//   OUT_DIR/index.html, app.js, ...   the UI (its report build)
//   OUT_DIR/report-data.js            window.__MARROWTIDE_REPORT__ =
//                                       {run, steps, screenshots}
//   OUT_DIR/pictures/step-NNNNN.png   the pictures the report shows
//
// run is the run's detail as the inspection server answers GET
// /api/runs/ID; steps maps step numbers to step records as GET
// /api/runs/ID/steps/N answers them; screenshots maps the picture URLs the
// UI asks for to their files in the report.
//
// Thread-safe: no shared state.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/embedded.h"
#include "base/error.h"

namespace marrowtide::report {

// How much of a run the report carries. The steps leading to each first
// violation (steps_before_violation of them, the step itself and the one
// after) and the first step always get their records; the others do when
// the run has at most all_steps_up_to steps, as long as all records stay
// within step_bytes (a web page's hierarchy can make a record large).
struct ReportLimits {
  int64_t all_steps_up_to = 1000;
  int64_t steps_before_violation = 20;
  int64_t step_bytes = int64_t(32) << 20;
};

struct StaticReport {
  std::filesystem::path index;  // OUT_DIR/index.html
  int64_t steps = 0;            // step records in the report
  int64_t pictures = 0;         // screenshots copied
};

// Writes the report of run_dir into out_dir (made when missing; files of an
// earlier report there are replaced). ui holds the report build of the
// inspector UI (index.html at its top). Pictures: before and after of every
// step where a property is first violated and of the step before it (its
// action is the cause); a picture the run lacks is left out.
// Errors name the input: "run directory <dir>: ...", "<dir> is not a run
// directory (no meta.json)", "run <dir> has no trace (...)", "write <file>:
// <cause>".
[[nodiscard]] Result<StaticReport> WriteStaticReport(const std::filesystem::path& run_dir,
                                                     const std::filesystem::path& out_dir,
                                                     const EmbeddedTree& ui,
                                                     const ReportLimits& limits = {});

}  // namespace marrowtide::report
