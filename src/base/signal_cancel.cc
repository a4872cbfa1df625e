/*
 * Blocks SIGINT and SIGTERM in the constructing thread and collects them with sigtimedwait on a
 * private thread, which gives the first to a callback and raises the second again under its
 * default action. Destruction joins that thread before restoring the old mask.
 */
#include "base/signal_cancel.h"

#include <unistd.h>

#include <ctime>

namespace marrowtide {

CancelOnSignal::CancelOnSignal(Context ctx)
    : CancelOnSignal([ctx = std::move(ctx)](int) { ctx.Cancel(); }) {}

CancelOnSignal::CancelOnSignal(std::function<void(int)> on_first) : on_first_(std::move(on_first)) {
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGINT);
  sigaddset(&signals_, SIGTERM);
  // Must come before the thread starts, so that the waiter inherits the blocked mask.
  pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
  waiter_ = std::thread([this] { Wait(); });
}

CancelOnSignal::~CancelOnSignal() {
  stop_ = true;
  waiter_.join();
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void CancelOnSignal::Wait() {
  // Checks for the end every tenth of a second between signals.
  const timespec tick{0, 100'000'000};
  while (!stop_) {
    int sig = sigtimedwait(&signals_, nullptr, &tick);
    if (sig <= 0) continue;
    if (received_ == 0) {
      received_ = sig;
      if (on_first_) on_first_(sig);
      continue;
    }
    // The second one: the default action, now.
    signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    kill(getpid(), sig);
  }
}

}  // namespace marrowtide
