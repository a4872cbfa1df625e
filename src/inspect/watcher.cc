/*
 * Turns inotify events into debounced signals for subscribers. Run owns the inotify descriptor and
 * is the only user of the run watches; it watches the runs directory for entries and each run
 * directory for file writes. Entry changes go out through Broadcast as counted signals, writes
 * through BroadcastRunChanges as a set of run ids. Each subscriber waits on its own SignalQueue,
 * which has its own lock, while the watcher's lock guards the subscriber list and the closed flag.
 * When the context ends, Run closes the queues through Shutdown.
 */
#include "inspect/watcher.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "inspect/runs.h"

namespace marrowtide::inspect {

namespace {

constexpr uint32_t kEntryChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr uint32_t kSelfChanges = IN_DELETE_SELF | IN_MOVE_SELF;
// Inside a run directory: a file made, written to or put in place by rename.
constexpr uint32_t kRunFileChanges = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO;

// The watches on the run directories inside the watched one, by descriptor.
// A run that cannot be watched (the system's watch limit) is left without
// write announcements; the list of runs is still watched.
class RunWatches {
 public:
  explicit RunWatches(int inotify_fd) : fd_(inotify_fd) {}

  void Add(const std::filesystem::path& runs_dir, const std::string& name) {
    if (!ValidRunId(name)) return;
    int wd = ::inotify_add_watch(fd_, (runs_dir / name).c_str(), kRunFileChanges | IN_ONLYDIR);
    // Adding a directory that is already watched returns the same descriptor, so a second Add only
    // rewrites its entry.
    if (wd >= 0) ids_[wd] = name;  // a directory renamed in place keeps its wd
  }

  void AddAll(const std::filesystem::path& runs_dir) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(runs_dir, ec)) {
      std::error_code type_ec;
      // Symlinks are skipped because is_directory follows them and would accept a link to a
      // directory elsewhere.
      if (entry.is_directory(type_ec) && !entry.is_symlink(type_ec)) {
        Add(runs_dir, entry.path().filename().string());
      }
    }
  }

  // The run moved away or was removed: no more announcements under its name.
  void Remove(const std::string& name) {
    // The map is keyed by descriptor, so finding a name means scanning it all; more than one
    // descriptor may carry the same name.
    for (auto it = ids_.begin(); it != ids_.end();) {
      if (it->second != name) {
        ++it;
        continue;
      }
      ::inotify_rm_watch(fd_, it->first);
      it = ids_.erase(it);
    }
  }

  void Forget(int wd) { ids_.erase(wd); }
  void Clear() {
    for (const auto& [wd, name] : ids_) ::inotify_rm_watch(fd_, wd);
    ids_.clear();
  }

  const std::string* Find(int wd) const {
    auto it = ids_.find(wd);
    return it == ids_.end() ? nullptr : &it->second;
  }

 private:
  int fd_;
  std::map<int, std::string> ids_;
};

}  // namespace

// Signals are counted up to capacity_. A false result means the queue is closed or full and
// nothing was added.
bool SignalQueue::Offer() {
  {
    std::lock_guard lock(mu_);
    if (closed_ || pending_ >= capacity_) return false;
    pending_++;
  }
  cv_.notify_one();
  return true;
}

bool SignalQueue::OfferRunChange(std::string_view run_id) {
  {
    std::lock_guard lock(mu_);
    if (closed_ || !run_changes_) return false;
    // An id already in the set still counts as accepted, even when the set is full; only a new id
    // can be refused for lack of room.
    if (changed_runs_.find(run_id) == changed_runs_.end()) {
      if (changed_runs_.size() >= kMaxChangedRuns) return false;
      changed_runs_.emplace(run_id);
    }
  }
  cv_.notify_one();
  return true;
}

std::vector<std::string> SignalQueue::TakeChangedRuns() {
  std::lock_guard lock(mu_);
  std::vector<std::string> ids(changed_runs_.begin(), changed_runs_.end());
  changed_runs_.clear();
  return ids;
}

void SignalQueue::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

// Signals come before run changes, and both before closing, so whatever was queued before Close is
// still delivered. A signal is used up here, but kRunChanged leaves the ids in place: until
// TakeChangedRuns empties the set, the next wait returns at once.
SignalQueue::WaitResult SignalQueue::WaitUntil(Clock::time_point deadline) {
  std::unique_lock lock(mu_);
  cv_.wait_until(lock, deadline,
                 [&] { return pending_ > 0 || !changed_runs_.empty() || closed_; });
  if (pending_ > 0) {
    pending_--;
    return WaitResult::kSignal;
  }
  if (!changed_runs_.empty()) return WaitResult::kRunChanged;
  return closed_ ? WaitResult::kClosed : WaitResult::kTimeout;
}

size_t SignalQueue::pending() const {
  std::lock_guard lock(mu_);
  return pending_;
}

Watcher::Watcher(std::filesystem::path directory, Duration debounce, Duration retry)
    : directory_(std::move(directory)), debounce_(debounce), retry_(retry) {}

std::shared_ptr<SignalQueue> Watcher::Subscribe(bool run_changes) {
  auto queue = std::make_shared<SignalQueue>(kQueueCapacity, run_changes);
  std::lock_guard lock(mu_);
  if (closed_) {
    // A late subscriber gets a closed queue, so its wait returns kClosed instead of lasting until
    // the deadline.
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
    // Works on a copy so that the watcher's lock is not held while each queue's lock is taken.
    queues = subscribers_;
  }
  for (const auto& q : queues) q->Offer();  // a full queue drops the signal
}

void Watcher::BroadcastRunChanges(const std::set<std::string>& ids) {
  std::vector<std::shared_ptr<SignalQueue>> queues;
  {
    std::lock_guard lock(mu_);
    queues = subscribers_;
  }
  for (const auto& q : queues) {
    for (const std::string& id : ids) q->OfferRunChange(id);
  }
}

void Watcher::Shutdown() {
  std::vector<std::shared_ptr<SignalQueue>> queues;
  {
    std::lock_guard lock(mu_);
    // Set under the same lock as the swap: a concurrent Subscribe either lands in the swapped list
    // and is closed below, or sees the flag.
    closed_ = true;
    queues.swap(subscribers_);
  }
  for (const auto& q : queues) q->Close();
}

// Returns the descriptor, or -1 if the context ended during the wait. Only a missing path is
// retried; other errors, such as a path that is not a directory, are returned. `waited` tells the
// caller that the directory was absent at first.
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
  // Non-blocking, so the read loop below can drain the queue and stop when it is empty.
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return std::unexpected(ErrnoError("inotify_init1", errno));
  bool waited = false;
  auto wd = WatchOrWaitForDirectory(ctx, fd, waited);
  if (!wd) {
    ::close(fd);
    return std::unexpected(wd.error());
  }
  RunWatches runs(fd);
  // Listed after the watch on the parent is placed: a run created in between shows up in the
  // listing, as an event, or in both, which Add tolerates.
  runs.AddAll(directory_);
  // Entries made before the watch was placed were not seen.
  bool pending = waited;
  Clock::time_point fire = Clock::now() + debounce_;
  // Runs written to since the last announcement of run writes.
  std::set<std::string> written;
  Clock::time_point written_fire{};
  alignas(inotify_event) char buf[16 * 1024];
  while (!ctx.Done()) {
    int timeout = -1;
    auto wait_for = [&](Clock::time_point when) {
      // Rounded up, since 0.4 ms cut to 0 would make poll return early and spin until the
      // deadline.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
      int ms = static_cast<int>(std::max<int64_t>(left, 0));
      if (timeout < 0 || ms < timeout) timeout = ms;
    };
    if (pending) wait_for(fire);
    if (!written.empty()) wait_for(written_fire);
    int ctx_timeout = ctx.PollTimeoutMillis();
    if (ctx_timeout >= 0 && (timeout < 0 || ctx_timeout < timeout)) timeout = ctx_timeout;
    // The cancel descriptor wakes poll even when no timeout is set.
    pollfd fds[2] = {{fd, POLLIN, 0}, {ctx.CancelFd(), POLLIN, 0}};
    if (::poll(fds, 2, timeout) < 0 && errno != EINTR) break;
    if (ctx.Done()) break;
    if (pending && Clock::now() >= fire) {
      pending = false;
      Broadcast();
    }
    if (!written.empty() && Clock::now() >= written_fire) {
      BroadcastRunChanges(written);
      written.clear();
    }
    if ((fds[0].revents & POLLIN) == 0) continue;
    bool lost_watch = false;
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        p += sizeof(inotify_event) + ev->len;
        // Events from run directories are handled here and never set `pending`. Remove and Clear
        // erase the entry first, so the IN_IGNORED that follows their rm_watch finds no run and
        // has no effect.
        if (const std::string* run = runs.Find(ev->wd)) {
          if ((ev->mask & IN_IGNORED) != 0) {
            runs.Forget(ev->wd);
          } else if ((ev->mask & kRunFileChanges) != 0) {
            // Only the first write of a batch sets the deadline. With a debounce of 100 ms, writes
            // at 0, 40 and 90 ms go out together at 100 ms, and steady writing cannot postpone the
            // announcement.
            if (written.empty()) written_fire = Clock::now() + debounce_;
            written.insert(*run);
          }
          continue;
        }
        if (ev->wd == *wd && ev->len > 0 && (ev->mask & IN_ISDIR) != 0) {
          std::string name = ev->name;
          // A run renamed from a to b arrives as two events: the first drops the watch under a,
          // the second adds one under b.
          if ((ev->mask & (IN_DELETE | IN_MOVED_FROM)) != 0) runs.Remove(name);
          if ((ev->mask & (IN_CREATE | IN_MOVED_TO)) != 0) runs.Add(directory_, name);
        }
        // A full event queue lost some changes: announce one to be safe.
        if ((ev->mask & (kEntryChanges | kSelfChanges | IN_Q_OVERFLOW)) != 0 && !pending) {
          pending = true;
          fire = Clock::now() + debounce_;
        }
        // A moved directory is no longer at the watched path: drop the watch
        // so that the path is watched again once something is there.
        if ((ev->mask & IN_MOVE_SELF) != 0 && ev->wd == *wd) ::inotify_rm_watch(fd, *wd);
        // The kernel sends IN_IGNORED both after the rm_watch above and when the directory itself
        // is deleted, so either case leads to watching again.
        if ((ev->mask & IN_IGNORED) != 0 && ev->wd == *wd) lost_watch = true;
      }
    }
    if (lost_watch) {
      // Announced now because the wait below can last as long as the directory stays away.
      if (pending) {
        pending = false;
        Broadcast();
      }
      runs.Clear();
      wd = WatchOrWaitForDirectory(ctx, fd, waited);
      if (!wd) {
        ::close(fd);
        return std::unexpected(wd.error());
      }
      runs.AddAll(directory_);
      // Changes made while no watch was in place produced no events, so one signal is always
      // scheduled after watching again.
      pending = true;
      fire = Clock::now() + debounce_;
    }
  }
  Shutdown();
  ::close(fd);
  return Ok();
}

}  // namespace marrowtide::inspect
