#include "inspect/watcher.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace marrowtide::inspect {

namespace {

constexpr uint32_t kEntryChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr uint32_t kSelfChanges = IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

bool SignalQueue::Offer() {
  {
    std::lock_guard lock(mu_);
    if (closed_ || pending_ >= capacity_) return false;
    pending_++;
  }
  cv_.notify_one();
  return true;
}

void SignalQueue::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

SignalQueue::WaitResult SignalQueue::WaitUntil(Clock::time_point deadline) {
  std::unique_lock lock(mu_);
  cv_.wait_until(lock, deadline, [&] { return pending_ > 0 || closed_; });
  if (pending_ > 0) {
    pending_--;
    return WaitResult::kSignal;
  }
  return closed_ ? WaitResult::kClosed : WaitResult::kTimeout;
}

size_t SignalQueue::pending() const {
  std::lock_guard lock(mu_);
  return pending_;
}

Watcher::Watcher(std::filesystem::path directory, Duration debounce, Duration retry)
    : directory_(std::move(directory)), debounce_(debounce), retry_(retry) {}

std::shared_ptr<SignalQueue> Watcher::Subscribe() {
  auto queue = std::make_shared<SignalQueue>(kQueueCapacity);
  std::lock_guard lock(mu_);
  if (closed_) {
    queue->Close();
  } else {
    subscribers_.push_back(queue);
  }
  return queue;
}

void Watcher::Unsubscribe(const std::shared_ptr<SignalQueue>& queue) {
  std::lock_guard lock(mu_);
  auto it = std::find(subscribers_.begin(), subscribers_.end(), queue);
  if (it == subscribers_.end()) return;
  *it = std::move(subscribers_.back());
  subscribers_.pop_back();
}

size_t Watcher::subscriber_count() const {
  std::lock_guard lock(mu_);
  return subscribers_.size();
}

void Watcher::Broadcast() {
  std::vector<std::shared_ptr<SignalQueue>> queues;
  {
    std::lock_guard lock(mu_);
    queues = subscribers_;
  }
  for (const auto& q : queues) q->Offer();  // a full queue drops the signal
}

void Watcher::Shutdown() {
  std::vector<std::shared_ptr<SignalQueue>> queues;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    queues.swap(subscribers_);
  }
  for (const auto& q : queues) q->Close();
}

Result<int> Watcher::WatchOrWaitForDirectory(const Context& ctx, int inotify_fd, bool& waited) {
  waited = false;
  while (true) {
    int wd = ::inotify_add_watch(inotify_fd, directory_.c_str(),
                                 kEntryChanges | kSelfChanges | IN_ONLYDIR);
    if (wd >= 0) return wd;
    if (errno != ENOENT) {
      return std::unexpected(ErrnoError(fmt::format("watch {}", directory_.string()), errno));
    }
    waited = true;
    if (!SleepFor(ctx, retry_)) return -1;
  }
}

Status Watcher::Run(const Context& ctx) {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return std::unexpected(ErrnoError("inotify_init1", errno));
  bool waited = false;
  auto wd = WatchOrWaitForDirectory(ctx, fd, waited);
  if (!wd) {
    ::close(fd);
    return std::unexpected(wd.error());
  }
  // Entries made before the watch was placed were not seen.
  bool pending = waited;
  Clock::time_point fire = Clock::now() + debounce_;
  alignas(inotify_event) char buf[16 * 1024];
  while (!ctx.Done()) {
    int timeout = -1;
    if (pending) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(fire - Clock::now()).count();
      timeout = static_cast<int>(std::max<int64_t>(left, 0));
    }
    int ctx_timeout = ctx.PollTimeoutMillis();
    if (ctx_timeout >= 0 && (timeout < 0 || ctx_timeout < timeout)) timeout = ctx_timeout;
    pollfd fds[2] = {{fd, POLLIN, 0}, {ctx.CancelFd(), POLLIN, 0}};
    if (::poll(fds, 2, timeout) < 0 && errno != EINTR) break;
    if (ctx.Done()) break;
    if (pending && Clock::now() >= fire) {
      pending = false;
      Broadcast();
    }
    if ((fds[0].revents & POLLIN) == 0) continue;
    bool lost_watch = false;
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        p += sizeof(inotify_event) + ev->len;
        // A full event queue lost some changes: announce one to be safe.
        if ((ev->mask & (kEntryChanges | kSelfChanges | IN_Q_OVERFLOW)) != 0 && !pending) {
          pending = true;
          fire = Clock::now() + debounce_;
        }
        // A moved directory is no longer at the watched path: drop the watch
        // so that the path is watched again once something is there.
        if ((ev->mask & IN_MOVE_SELF) != 0) ::inotify_rm_watch(fd, *wd);
        if ((ev->mask & IN_IGNORED) != 0) lost_watch = true;
      }
    }
    if (lost_watch) {
      if (pending) {
        pending = false;
        Broadcast();
      }
      wd = WatchOrWaitForDirectory(ctx, fd, waited);
      if (!wd) {
        ::close(fd);
        return std::unexpected(wd.error());
      }
      pending = true;
      fire = Clock::now() + debounce_;
    }
  }
  Shutdown();
  ::close(fd);
  return Ok();
}

}  // namespace marrowtide::inspect
