// Workers: a fixed set of threads kept for the life of a run, on which the
// loop starts the captures of each step. Starting threads anew at every step
// cost more than a tenth of a zero-latency step on a loaded host; handing a
// task to a waiting thread costs a wake-up.
//
//   Workers workers(3);
//   workers.Start({[&] { a = CaptureA(); }, [&] { b = CaptureB(); }});
//   c = CaptureC();   // on the calling thread meanwhile
//   workers.Wait();   // a and b are written and visible here
//
// Tasks must not throw. Start and Wait are for one thread (the loop); a
// task may run on any worker. The destructor waits for started tasks and
// joins the threads.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace marrowtide::runner {

class Workers {
 public:
  explicit Workers(int threads);
  ~Workers();
  Workers(const Workers&) = delete;  // owns threads
  Workers& operator=(const Workers&) = delete;

  // Queues the tasks; each runs on a worker as soon as one is free.
  void Start(std::vector<std::function<void()>> tasks);
  // Returns once every started task has finished.
  void Wait();

 private:
  void Serve();

  std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  std::deque<std::function<void()>> queue_;
  int unfinished_ = 0;  // queued or running
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace marrowtide::runner
