/*
 * Implements a tree of cancellation contexts with deadlines, plus waits that end early when a
 * context does. Cancelling a context marks its state, wakes its waiters and passes the same error
 * down to its children. A deadline is not pushed: it is compared with the clock in Err(), and its
 * passing neither sets the cancelled flag nor signals the eventfd. Code that polls CancelFd() must
 * therefore also limit its wait with PollTimeoutMillis(), as WaitFd does.
 */
#include "base/context.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace marrowtide {

struct Context::State {
  // Children own their parent while parents hold them weakly. This keeps a middle context alive
  // for its descendants, so a cancel from above still reaches them after its last handle is gone.
  std::shared_ptr<State> parent;
  std::optional<Clock::time_point> deadline;  // already min'ed with parent's

  std::mutex mu;
  std::condition_variable cv;
  bool cancelled = false;
  std::optional<Error> err;  // set with cancelled
  int fd = -1;               // eventfd, made on first CancelFd()
  std::vector<std::weak_ptr<State>> children;

  ~State() {
    if (fd >= 0) close(fd);
  }

  void CancelWith(const Error& e) {
    std::vector<std::weak_ptr<State>> kids;
    {
      std::lock_guard lock(mu);
      if (cancelled) return;
      cancelled = true;
      err = e;
      // The list is taken out under the lock and walked after its release, so no thread holds two
      // states' locks at once.
      kids.swap(children);
      if (fd >= 0) {
        uint64_t one = 1;
        (void)!write(fd, &one, sizeof one);
      }
    }
    cv.notify_all();
    for (auto& w : kids) {
      if (auto k = w.lock()) k->CancelWith(e);
    }
  }
};

Context::Context() : state_(std::make_shared<State>()) {}

Context Context::Derive(std::optional<Clock::time_point> deadline) const {
  auto s = std::make_shared<State>();
  s->parent = state_;
  s->deadline = state_->deadline;
  // A child can only shorten the deadline: under a parent with 5 s left, asking for 10 s still
  // gives 5 s.
  if (deadline && (!s->deadline || *deadline < *s->deadline)) s->deadline = deadline;
  std::optional<Error> parent_err;
  {
    // Check and registration share one lock, so a concurrent cancel is either seen here or finds
    // the child in the list.
    std::lock_guard lock(state_->mu);
    if (state_->cancelled) {
      parent_err = state_->err;
    } else {
      // Drop entries of children that are gone so long-lived parents
      // do not accumulate them.
      std::erase_if(state_->children, [](auto& w) { return w.expired(); });
      state_->children.push_back(s);
    }
  }
  if (parent_err) s->CancelWith(*parent_err);
  return Context(std::move(s));
}

Context Context::WithCancel() const { return Derive(std::nullopt); }
Context Context::WithTimeout(Duration d) const { return Derive(AddSaturated(Clock::now(), d)); }
Context Context::WithDeadline(Clock::time_point t) const { return Derive(t); }

void Context::Cancel() const { state_->CancelWith(CancelledError()); }

bool Context::Done() const { return Err().has_value(); }

std::optional<Error> Context::Err() const {
  {
    std::lock_guard lock(state_->mu);
    if (state_->cancelled) return state_->err;
  }
  if (state_->deadline && Clock::now() >= *state_->deadline) return DeadlineExceededError();
  return std::nullopt;
}

std::optional<Clock::time_point> Context::Deadline() const { return state_->deadline; }

bool Context::WaitFor(Duration d) const {
  auto until = AddSaturated(Clock::now(), d);
  if (state_->deadline && *state_->deadline < until) until = *state_->deadline;
  std::unique_lock lock(state_->mu);
  state_->cv.wait_until(lock, until, [&] { return state_->cancelled; });
  // Done() locks the same non-recursive mutex through Err(), so holding it here would deadlock.
  lock.unlock();
  return Done();
}

void Context::Wait() const {
  while (!WaitFor(std::chrono::hours(24))) {
  }
}

int Context::CancelFd() const {
  std::lock_guard lock(state_->mu);
  if (state_->fd < 0) {
    // A descriptor made after cancellation starts at 1 and is readable at once. The state owns it
    // and closes it, so callers must not.
    state_->fd = eventfd(state_->cancelled ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  return state_->fd;
}

int Context::PollTimeoutMillis(int cap) const {
  if (!state_->deadline) return cap;
  auto left = *state_->deadline - Clock::now();
  if (left <= Duration::zero()) return 0;
  // Rounding up turns 0.4 ms left into 1; rounding down would give 0 and make pollers spin until
  // the deadline.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  if (cap >= 0 && ms > cap) return cap;
  // The clamp keeps the value within int; a caller simply polls again if the deadline is further
  // off.
  return static_cast<int>(std::min<int64_t>(ms, 1 << 30));
}

Status WaitFd(const Context& ctx, int fd, short events) {
  for (;;) {
    if (auto err = ctx.Err()) return std::unexpected(*err);
    pollfd fds[2] = {{fd, events, 0}, {ctx.CancelFd(), POLLIN, 0}};
    int n = poll(fds, 2, ctx.PollTimeoutMillis());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ErrnoError("poll", errno));
    }
    // Checked before fd, so cancellation wins when both are ready.
    if (fds[1].revents != 0) continue;  // reported by Err() above
    if (fds[0].revents != 0) return Ok();
    // timeout: loop so Err() reports the deadline
  }
}

Status SleepFor(const Context& ctx, Duration d) {
  if (ctx.WaitFor(d)) return std::unexpected(*ctx.Err());
  return Ok();
}

}  // namespace marrowtide
