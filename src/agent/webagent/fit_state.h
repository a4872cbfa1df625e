// Keeps a STATE inside the agent frame limit. A page can publish more than
// one frame holds (a snapshot of 20 MiB, a flood of uncaught errors); the
// host refuses such a frame, so the agent cuts what it sends instead of
// losing the step: past the limit it keeps the oldest kKeptExceptions
// exceptions with a note of how many more there were, cuts each
// exception's message and stack to kMaxExceptionText bytes, and then puts
// OmittedSnapshot(size) in place of the largest snapshots until the frame
// fits.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "agent/protocol.h"

namespace marrowtide::agent::webagent {

inline constexpr size_t kKeptExceptions = 100;
inline constexpr size_t kMaxExceptionText = 16 * 1024;

// The JSON value sent in place of a snapshot of `bytes` bytes:
// {"__marrowtideOmitted":"snapshot of 20971520 bytes exceeds the 16777216-byte frame limit"}.
std::string OmittedSnapshot(size_t bytes, size_t limit);

// What FitState cut; all zero and empty when the state fitted as it was.
struct StateCuts {
  size_t bytes = 0;  // the encoded size before cutting
  size_t exceptions_dropped = 0;
  size_t texts_cut = 0;                      // exception messages and stacks
  std::vector<std::string> snapshots_omitted;  // names, largest first
  bool cut() const { return bytes != 0; }
};

// Cuts `state` until its encoded payload is at most `limit` bytes.
StateCuts FitState(Message& state, size_t limit = kMaxFrameSize);

}  // namespace marrowtide::agent::webagent
