// Context: a deadline plus a cancellation signal, passed to every blocking
// call. Copies share one state; derived contexts end when their parent does.
//
//   Context ctx = Context::Background().WithTimeout(5s);
//   if (auto st = WaitFd(ctx, fd, POLLIN); !st) return st;  // cancelled or late
//
// Every wait in the program ends when its context is done and reports the
// context's own error ("context canceled" or "context deadline exceeded").
// Thread-safe: any method may be called from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "base/error.h"

namespace marrowtide {

using Clock = std::chrono::steady_clock;
using Duration = std::chrono::nanoseconds;

// t + d, held at the clock's first or last instant where the sum would
// overflow (a deadline 2562047h from now lies past the last one).
template <typename C>
std::chrono::time_point<C, Duration> AddSaturated(std::chrono::time_point<C, Duration> t,
                                                  Duration d) {
  using Point = std::chrono::time_point<C, Duration>;
  Duration::rep sum;
  if (__builtin_add_overflow(t.time_since_epoch().count(), d.count(), &sum)) {
    return d.count() < 0 ? Point::min() : Point::max();
  }
  return Point(Duration(sum));
}

class Context {
 public:
  // A context that is never done, unless cancelled through a copy.
  Context();
  static Context Background() { return Context(); }

  // Derived contexts: done when this one is, when cancelled, or (for the
  // timed forms) when the deadline passes, whichever comes first.
  Context WithCancel() const;
  Context WithTimeout(Duration d) const;
  Context WithDeadline(Clock::time_point deadline) const;

  // Cancels this context and every context derived from it. Idempotent.
  void Cancel() const;

  bool Done() const;
  // The reason the context is done; nullopt while it is not.
  std::optional<Error> Err() const;
  // The earliest deadline of this context and its ancestors.
  std::optional<Clock::time_point> Deadline() const;

  // Blocks until the context is done or d has passed; true when done.
  bool WaitFor(Duration d) const;
  // Blocks until the context is done.
  void Wait() const;

  // An fd that becomes readable (and stays so) once the context is
  // cancelled. Deadlines do not signal it: combine with PollTimeoutMillis.
  int CancelFd() const;
  // Milliseconds until the deadline, rounded up, at most `cap` (-1: no cap);
  // -1 when there is neither deadline nor cap. Suits poll()'s timeout.
  int PollTimeoutMillis(int cap = -1) const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  Context Derive(std::optional<Clock::time_point> deadline) const;
  std::shared_ptr<State> state_;
};

// Waits until fd is ready for `events` (POLLIN, POLLOUT) or the context
// ends. Returns the context's error when it ended first. POLLHUP and POLLERR
// count as ready so the caller's read or write can report them.
Status WaitFd(const Context& ctx, int fd, short events);

// Sleeps for d unless the context ends first (then returns its error).
Status SleepFor(const Context& ctx, Duration d);

}  // namespace marrowtide
