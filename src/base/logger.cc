#include "base/logger.h"

namespace marrowtide {

void Logger::Log(int level, std::string message, std::vector<Attr> attrs) const {
  if (!handler_ || !handler_->Enabled(level)) return;
  // A failed log write has nowhere better to be reported.
  (void)handler_->Handle(LogRecord{std::move(message), level, std::move(attrs)});
}

}  // namespace marrowtide
