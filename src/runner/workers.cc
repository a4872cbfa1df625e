/*
 * Runs queued tasks on a fixed set of threads: Start fills the queue, Serve takes tasks from its
 * front on each thread, and Wait sleeps until the count of unfinished ones is zero.
 */
#include "runner/workers.h"

namespace marrowtide::runner {

Workers::Workers(int threads) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Serve(); });
}

Workers::~Workers() {
  Wait();
  {
    // Set under the lock so that a worker between its check and its sleep cannot miss the wake-up.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  work_cv_.notify_all();
  threads_.clear();  // joins
}

void Workers::Start(std::vector<std::function<void()>> tasks) {
  {
    std::lock_guard lock(mu_);
    for (auto& t : tasks) queue_.push_back(std::move(t));
    unfinished_ += static_cast<int>(tasks.size());
  }
  work_cv_.notify_all();
}

void Workers::Wait() {
  std::unique_lock lock(mu_);
  done_cv_.wait(lock, [this] { return unfinished_ == 0; });
}

void Workers::Serve() {
  std::unique_lock lock(mu_);
  for (;;) {
    work_cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, nothing left
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    // Runs unlocked, or tasks could not overlap.
    task();
    lock.lock();
    if (--unfinished_ == 0) done_cv_.notify_all();
  }
}

}  // namespace marrowtide::runner
