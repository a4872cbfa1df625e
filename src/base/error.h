// Errors as values. An Error carries the full text a user sees, an optional
// wrapped cause, and an identity (ErrorCode) for the few conditions callers
// test for. Wrapping prefixes a short lower-case context:
//
//   return Wrap(err, "step {} snapshot", n);   // "step 3 snapshot: <cause>"
//   if (Is(err, ErrorCode::kNoAction)) ...     // looks through the chain
//
// No exception crosses a module boundary; every fallible call returns
// Result<T> (std::expected<T, Error>) or Status (Result<void>).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace marrowtide {

enum class ErrorCode {
  kUnknown = 0,
  kNoAction,          // the spec engine has no action this step
  kNotExist,          // missing file, run, step; HTTP 404
  kCancelled,         // the context was cancelled
  kDeadlineExceeded,  // the context's deadline passed
  kEOF,               // the peer closed a stream at a message boundary
  kViolation,         // properties were violated and the command fails for it (exit 3)
  kInterrupted,       // SIGINT ended the command (exit 130)
  kTerminated,        // SIGTERM ended the command (exit 143)
  kTargetMissing,     // an action's target is not on the screen (the action is skipped)
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorCode code = ErrorCode::kUnknown)
      : message_(std::move(message)), code_(code) {}

  // The whole text, causes included ("read state: deadline exceeded").
  const std::string& message() const { return message_; }
  // This error's own identity, without looking at causes.
  ErrorCode own_code() const { return code_; }
  // The wrapped cause, or nullptr.
  const Error* cause() const { return cause_.get(); }

  // "context: cause", keeping the cause for Is().
  static Error Wrapped(std::string context, Error cause);

 private:
  std::string message_;
  ErrorCode code_ = ErrorCode::kUnknown;
  std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

inline Status Ok() { return {}; }

// True when err or any error it wraps has the given identity.
bool Is(const Error& err, ErrorCode code);

// An unexpected value holding a new error with a formatted message.
template <typename... Args>
std::unexpected<Error> Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected(Error(fmt::format(f, std::forward<Args>(args)...)));
}

// An unexpected value holding a new error with an identity.
inline std::unexpected<Error> MakeError(std::string message,
                                        ErrorCode code = ErrorCode::kUnknown) {
  return std::unexpected(Error(std::move(message), code));
}

// An unexpected value wrapping cause behind a formatted context.
template <typename... Args>
std::unexpected<Error> Wrap(const Error& cause, fmt::format_string<Args...> f,
                            Args&&... args) {
  return std::unexpected(
      Error::Wrapped(fmt::format(f, std::forward<Args>(args)...), cause));
}

// Well-known errors.
Error CancelledError();         // "context canceled"
Error DeadlineExceededError();  // "context deadline exceeded"
// "open <path>: no such file or directory" with kNotExist.
Error NotExistError(std::string message);
// An error from errno: "<context>: <strerror(errnum)>", with kNotExist for ENOENT.
Error ErrnoError(std::string_view context, int errnum);

}  // namespace marrowtide

template <>
struct fmt::formatter<marrowtide::Error> : fmt::formatter<std::string_view> {
  auto format(const marrowtide::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
