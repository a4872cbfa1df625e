#include "base/error.h"

#include <cerrno>
#include <cstring>

#include "base/text.h"

namespace marrowtide {

Error Error::Wrapped(std::string context, Error cause) {
  Error e;
  e.message_ = context + ": " + cause.message();
  e.code_ = ErrorCode::kUnknown;
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

bool Is(const Error& err, ErrorCode code) {
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    if (e->own_code() == code) return true;
  }
  return false;
}

Error CancelledError() { return Error("context canceled", ErrorCode::kCancelled); }

Error DeadlineExceededError() {
  return Error("context deadline exceeded", ErrorCode::kDeadlineExceeded);
}

Error NotExistError(std::string message) {
  return Error(std::move(message), ErrorCode::kNotExist);
}

Error ErrnoError(std::string_view context, int errnum) {
  // strerror capitalises; the conventional form is lower case.
  std::string text = LowerFirst(std::strerror(errnum));
  std::string msg = context.empty() ? text : std::string(context) + ": " + text;
  return Error(std::move(msg), errnum == ENOENT ? ErrorCode::kNotExist : ErrorCode::kUnknown);
}

}  // namespace marrowtide
