/*
 * Collects a step's logs, metrics and screenshots without letting their loss stop the run:
 * failures are logged or dropped, and the caller gets an empty result or none. Screenshots pass
 * from options.driver to options.trace_writer as PNG bytes. EncodeResiduals stands apart and turns
 * formulas into JSON for the trace.
 */
#include "runner/capture.h"

#include <cmath>

namespace marrowtide::runner {

std::vector<LogEntry> CollectLogs(const Context& ctx, driver::DeviceDriver& driver,
                                  WallTime since) {
  auto entries = driver.RecentLogs(ctx, since, std::string(kMinLogLevel));
  // A failed fetch looks the same to the caller as a quiet device, and no warning is logged.
  if (!entries) return {};
  return std::move(*entries);
}

std::optional<Metrics> CaptureMetrics(const Context& ctx, const Options& options,
                                      const Logger& logger, int64_t step) {
  if (options.bundle_id.empty()) return std::nullopt;
  auto m = options.driver->Metrics(ctx, options.bundle_id);
  if (!m) {
    logger.Warn("metrics capture failed", {Int("step", step), ErrAttr(m.error())});
    return std::nullopt;
  }
  // An empty reading is not a failure, so it gives no metrics and no warning.
  if (m->empty()) return std::nullopt;
  // A reading JSON cannot carry would fail the step's trace line and end
  // the run; the step goes on without metrics instead.
  if (!std::isfinite(m->cpu_percent)) {
    logger.Warn(
        "metrics capture failed",
        {Int("step", step),
         ErrAttr(Error(fmt::format("cpu_percent is not a finite number: {}", m->cpu_percent)))});
    return std::nullopt;
  }
  return *m;
}

void CaptureScreenshot(const Context& ctx, const Options& options, const Logger& logger,
                       int64_t step, bool after) {
  auto image = options.driver->Screenshot(ctx);
  if (!image) {
    logger.Warn("screenshot capture failed",
                {Int("step", step), Bool("after", after), ErrAttr(image.error())});
    return;
  }
  // An image without bytes is skipped silently, and no file is written for the step.
  if (image->png.empty()) return;
  Status st = after ? options.trace_writer->WriteScreenshotAfter(step, image->png)
                    : options.trace_writer->WriteScreenshot(step, image->png);
  if (!st) {
    logger.Warn("screenshot write failed",
                {Int("step", step), Bool("after", after), ErrAttr(st.error())});
  }
}

// Uses one image twice: as the picture after after_step and as the one before paused_step. A
// failed capture is reported once, under paused_step.
void CaptureHeldScreenshot(const Context& ctx, const Options& options, const Logger& logger,
                           int64_t after_step, int64_t paused_step) {
  auto image = options.driver->Screenshot(ctx);
  if (!image) {
    logger.Warn("screenshot capture failed",
                {Int("step", paused_step), Bool("after", false), ErrAttr(image.error())});
    return;
  }
  if (image->png.empty()) return;
  if (auto st = options.trace_writer->WriteScreenshotAfter(after_step, image->png); !st) {
    logger.Warn("screenshot write failed",
                {Int("step", after_step), Bool("after", true), ErrAttr(st.error())});
  }
  // Runs even if the first write failed, so one step can keep its picture when the other loses it.
  if (auto st = options.trace_writer->WriteScreenshot(paused_step, image->png); !st) {
    logger.Warn("screenshot write failed",
                {Int("step", paused_step), Bool("after", false), ErrAttr(st.error())});
  }
}

trace::RawMap EncodeResiduals(const std::map<std::string, ltl::Formula>& residuals) {
  trace::RawMap out;
  for (const auto& [name, formula] : residuals) out.emplace(name, ltl::MarshalJson(formula));
  return out;
}

}  // namespace marrowtide::runner
