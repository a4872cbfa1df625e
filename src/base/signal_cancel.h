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
// The signals are blocked in the constructing thread, and so in every
// thread it starts afterwards (child processes get the default mask back);
// one thread of its own waits for them. Destroy it on the thread that made
// it.
#pragma once

#include <atomic>
#include <signal.h>
#include <thread>

#include "base/context.h"

namespace marrowtide {

class CancelOnSignal {
 public:
  explicit CancelOnSignal(Context ctx);
  ~CancelOnSignal();
  CancelOnSignal(const CancelOnSignal&) = delete;
  CancelOnSignal& operator=(const CancelOnSignal&) = delete;

  // The signal that cancelled the context, or 0.
  int received() const { return received_; }

 private:
  void Wait();

  Context ctx_;
  sigset_t signals_;
  sigset_t previous_;
  std::atomic<bool> stop_{false};
  std::atomic<int> received_{0};
  std::thread waiter_;
};

}  // namespace marrowtide
