// Watches the runs directory and tells every open event stream when the set
// of runs changed: a run directory created, removed or renamed. Writes to
// files inside runs (a growing trace) are not announced as such a change. A
// burst of changes is announced once, `debounce` after its first change.
//
// Queues subscribed with run changes also learn which runs were written to:
// a file of a run directory created, written or replaced (a trace line
// appended, meta.json rewritten at the end). A burst of writes is announced
// the same way, once per run, `debounce` after its first write.
//
//   Watcher w(runs_dir);
//   std::thread t([&] { (void)w.Run(ctx); });   // until ctx is cancelled
//   auto q = w.Subscribe();                      // one per event stream
//   q->WaitUntil(deadline);                      // kSignal, kTimeout, kClosed
//   w.Unsubscribe(q);
//
// Thread-safe: Subscribe and Unsubscribe may be called from any thread while
// Run runs on its own. Broadcasting never waits on a subscriber: a queue that
// already holds 4 signals drops the next.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace marrowtide::inspect {

// A queue of data-less signals with a fixed capacity. Thread-safe.
class SignalQueue {
 public:
  // At most this many distinct run ids wait; more are dropped.
  static constexpr size_t kMaxChangedRuns = 256;

  // With run_changes the queue also holds the ids of runs written to.
  explicit SignalQueue(size_t capacity, bool run_changes = false)
      : capacity_(capacity), run_changes_(run_changes) {}

  // Adds a signal without waiting; false when the queue is full or closed.
  bool Offer();
  // Notes that a run was written to, without waiting; false when the queue
  // takes no run changes, is closed, or holds kMaxChangedRuns other ids. An id
  // already waiting is not added twice.
  bool OfferRunChange(std::string_view run_id);
  // No more signals; waiters see kClosed once the pending ones are taken.
  void Close();

  // kRunChanged: no signal is pending but run ids are (TakeChangedRuns).
  enum class WaitResult { kSignal, kTimeout, kClosed, kRunChanged };
  // Takes one pending signal, waiting until deadline for one (or for a run
  // change, on a queue that takes them).
  WaitResult WaitUntil(Clock::time_point deadline);
  // The waiting run ids, in ascending order; the queue holds none afterwards.
  std::vector<std::string> TakeChangedRuns();

  size_t pending() const;

 private:
  const size_t capacity_;
  const bool run_changes_ = false;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  size_t pending_ = 0;  // guarded by mu_
  std::set<std::string, std::less<>> changed_runs_;  // guarded by mu_
  bool closed_ = false;  // guarded by mu_
};

class Watcher {
 public:
  static constexpr size_t kQueueCapacity = 4;

  explicit Watcher(std::filesystem::path directory,
                   Duration debounce = std::chrono::milliseconds(200),
                   Duration retry = std::chrono::seconds(1));
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Watches until ctx ends, then closes every queue (open streams end) and
  // returns success. While the directory does not exist it retries every
  // `retry`; when the directory is removed it waits for it again. A watch
  // placed after waiting, or placed again, is announced as a change: runs
  // made before it was placed (a test creates the runs directory and its
  // first run at once) would otherwise never be announced. Fails
  // (leaving queues open) when the watch cannot be set up for another reason.
  Status Run(const Context& ctx);

  // A new queue of capacity 4; already closed when the watcher has stopped.
  // With run_changes it is also told which runs were written to.
  std::shared_ptr<SignalQueue> Subscribe(bool run_changes = false);
  // Forgets the queue (without closing it); unknown queues are ignored.
  void Unsubscribe(const std::shared_ptr<SignalQueue>& queue);

  size_t subscriber_count() const;

 private:
  void Broadcast();
  void BroadcastRunChanges(const std::set<std::string>& ids);
  void Shutdown();
  // The watch descriptor, or -1 when ctx ended while waiting. `waited` is
  // set when the directory was missing at first.
  Result<int> WatchOrWaitForDirectory(const Context& ctx, int inotify_fd, bool& waited);

  const std::filesystem::path directory_;
  const Duration debounce_;
  const Duration retry_;
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<SignalQueue>> subscribers_;  // guarded by mu_
  bool closed_ = false;                                    // guarded by mu_
};

}  // namespace marrowtide::inspect
