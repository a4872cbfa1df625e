// The limits on an engine's calls into JavaScript: the CPU time one call
// may run, and the memory the program may hold while the spec's JavaScript
// runs.
//
// JavaScriptCore has no cap of its own on its heap, and its only way to
// stop a running script from outside is the context group's execution time
// limit: once a script has run that long (CPU time of its thread), the
// library calls back, and the script is stopped (an exception no catch
// sees) if the callback answers true. The library does not arm the limit
// again when the callback answers false, so the watchdog sets it to a short
// period and re-arms it on every callback that lets the script go on: it
// thus looks at the time and at the program's resident memory every
// kCheckPeriod of a running script. Calls too short to reach a period (a
// spec that keeps a little more at every step) are checked as they start,
// at most once a period. A single built-in call that allocates a large
// block at once (one buffer filled in one call) is not cut inside: the
// check comes right after it.
//
// The resident memory is the whole program's; with several engines alive
// (--workers), the program may hold the sum of their limits.
//
// Everything but the program-wide sum runs on the engine's thread: the
// library calls back on the thread of the script it stops.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace marrowtide::verifier::js {

inline constexpr std::chrono::milliseconds kCheckPeriod{20};

// The program's resident memory in bytes; 0 when it cannot be read.
uint64_t ResidentBytes();

class Watchdog {
 public:
  enum class Stop { kNone, kTime, kMemory };

  // time_limit 0: no time limit; memory_limit 0 (bytes): no memory limit.
  Watchdog(JSContextGroupRef group, std::chrono::milliseconds time_limit, uint64_t memory_limit);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Around every call from the host into JavaScript; a nested call belongs
  // to the outermost. Enter answers false when the call must not run: the
  // memory limit stopped a script before, or the program is past it now
  // (TakeStop then says kMemory).
  bool Enter();
  void Exit();

  // What stopped the last stopped script, said once: kNone afterwards.
  Stop TakeStop();
  // Once the memory limit stopped a script, the text that says so. It
  // stays: stopping the script does not give the memory back.
  const std::optional<std::string>& MemoryStop() const { return memory_stop_; }

  std::chrono::milliseconds time_limit() const { return time_limit_; }

 private:
  static bool OnCheck(JSContextRef ctx, void* self);
  bool Check();  // true: stop the script
  bool MemoryOver();
  void Arm();

  JSContextGroupRef group_;
  const std::chrono::milliseconds time_limit_;
  const uint64_t memory_limit_;
  std::chrono::milliseconds period_{0};  // 0: no callback at all

  int depth_ = 0;  // host calls into JavaScript under way
  // CPU time of the thread when the running call began, known from its
  // first callback on.
  std::optional<int64_t> started_cpu_ns_;
  std::chrono::steady_clock::time_point last_memory_read_{};
  Stop stop_ = Stop::kNone;
  std::optional<std::string> memory_stop_;
};

}  // namespace marrowtide::verifier::js
