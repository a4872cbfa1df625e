// Turns SIGINT and SIGTERM into a context's cancellation for as long as a
// CancelOnSignal lives, so that a long command (several runs at once) ends
// through its ordinary clean-up: every run stops its browser and finishes
// its run directory. A second signal ends the program at once, as the
// signal's default would.
//
//   Context ctx = Context().WithCancel();
//   CancelOnSignal on_signal(ctx);   // before starting any other thread
//   ... threads that watch ctx ...
//
// A callback may stand in for the context: a single run stops at the end
// of its step instead of having its step cut short.
//
//   CancelOnSignal on_signal([&](int sig) { ... ask the run to stop ... });
//
// The signals are blocked in the constructing thread, and so in every
// thread it starts afterwards (child processes get the default mask back);
// one thread of its own waits for them. Destroy it on the thread that made
// it.
#pragma once

#include <atomic>
#include <functional>
#include <signal.h>
#include <thread>

#include "base/context.h"

namespace marrowtide {

class CancelOnSignal {
 public:
  explicit CancelOnSignal(Context ctx);
  // on_first runs on the watch's own thread at the first signal.
  explicit CancelOnSignal(std::function<void(int signal)> on_first);
  ~CancelOnSignal();
  CancelOnSignal(const CancelOnSignal&) = delete;
  CancelOnSignal& operator=(const CancelOnSignal&) = delete;

  // The signal that cancelled the context, or 0.
  int received() const { return received_; }

 private:
  void Wait();

  std::function<void(int)> on_first_;
  sigset_t signals_;
  sigset_t previous_;
  std::atomic<bool> stop_{false};
  std::atomic<int> received_{0};
  std::thread waiter_;
};

}  // namespace marrowtide
