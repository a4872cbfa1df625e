// The per-step captures around the spec engine: device logs, app metrics,
// screenshots, and the encoding of the properties' residual formulas for
// the trace line. Capture failures never fail a step: logs are dropped
// silently, metrics and screenshot failures are logged at warning level.
//
// Thread safety: CollectLogs, CaptureMetrics and CaptureScreenshot run as
// simultaneous tasks at the start of a step; they only read their arguments
// and each screenshot goes to its own file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/logger.h"
#include "driver/driver.h"
#include "ltl/formula.h"
#include "runner/runner.h"
#include "trace/records.h"
#include "verifier/verifier.h"

namespace marrowtide::runner {

// Device log lines not older than since (the zero time: no lower bound) at
// level kMinLogLevel or above, in the driver's order; empty on any failure.
std::vector<LogEntry> CollectLogs(const Context& ctx, driver::DeviceDriver& driver,
                                  WallTime since);

// The app's resource use, or none: without a bundle id (the driver is not
// asked), when the driver fails (logged as "metrics capture failed"), or
// when all three values are zero.
std::optional<Metrics> CaptureMetrics(const Context& ctx, const Options& options,
                                      const Logger& logger, int64_t step);

// Takes a screenshot and writes it as the step's picture (after: the one
// following its action). Failures are logged as "screenshot capture failed"
// or "screenshot write failed"; an empty PNG writes nothing, silently.
void CaptureScreenshot(const Context& ctx, const Options& options, const Logger& logger,
                       int64_t step, bool after);

// One screenshot written as two pictures of one held state: the one
// following after_step's action and the paused one of paused_step (see
// DeviceDriver::HeldStill). Failures are logged as CaptureScreenshot's.
void CaptureHeldScreenshot(const Context& ctx, const Options& options, const Logger& logger,
                           int64_t after_step, int64_t paused_step);

// Each property's residual formula in its JSON form. The formula encoder
// cannot fail, so every property is present.
trace::RawMap EncodeResiduals(const std::map<std::string, ltl::Formula>& residuals);

}  // namespace marrowtide::runner
