/*
 * Shrinks a state in stages until its encoding fits the limit, leaving a state that already fits
 * untouched. Exceptions are trimmed first, then the largest snapshots give way to short markers,
 * and as a last resort a single note replaces everything. FitState encodes the message again
 * between stages, because OmitLargest only tracks an estimate. StateCuts collects what was lost
 * along the way, so the caller can report it.
 */
#include "agent/webagent/fit_state.h"

#include <algorithm>

#include "base/json.h"
#include "base/text.h"

namespace marrowtide::agent::webagent {
namespace {

constexpr std::string_view kOmittedKey = "__marrowtideOmitted";

size_t EncodedSize(const Message& m) {
  auto payload = EncodeMessage(m);
  return payload ? payload->size() : 0;
}

void CutExceptions(Message& state, StateCuts& cuts, size_t limit) {
  auto& exceptions = state.exceptions;
  if (exceptions.size() > kKeptExceptions) {
    cuts.exceptions_dropped = exceptions.size() - kKeptExceptions;
    // The time of the last exception has to be read before resize discards it. With 500
    // exceptions, 400 are dropped and the note lands at index 100, carrying the time of the 500th,
    // so the list stays in time order.
    int64_t last = exceptions.back().unix_millis;
    exceptions.resize(kKeptExceptions);
    exceptions.push_back(
        {.class_name = "WebAgentError",
         .message = fmt::format("{} more exceptions were not sent: the state exceeded the "
                                "{}-byte frame limit",
                                cuts.exceptions_dropped, limit),
         .unix_millis = last});
  }
  // Message and stack are cut separately, so one exception can add two to texts_cut.
  for (Exception& e : exceptions) {
    cuts.texts_cut += CutWithEllipsis(e.message, kMaxExceptionText);
    cuts.texts_cut += CutWithEllipsis(e.stack_trace, kMaxExceptionText);
  }
}

// Replaces the largest snapshots until the estimate fits; false when no
// snapshot is left to replace.
bool OmitLargest(Message& state, StateCuts& cuts, size_t& size, size_t limit) {
  while (size > limit) {
    auto largest = std::max_element(
        state.snapshots.begin(), state.snapshots.end(),
        [](const auto& a, const auto& b) { return a.second.size() < b.second.size(); });
    if (largest == state.snapshots.end()) return false;
    std::string marker = OmittedSnapshot(largest->second.size(), limit);
    // A marker would save nothing here, and since this is the largest snapshot, replacing a
    // smaller one would not help either. The check also keeps the unsigned subtraction below from
    // wrapping.
    if (largest->second.size() <= marker.size()) return false;
    // Under a 4000-byte limit, a 5002-byte snapshot gives way to an 82-byte marker, so the
    // estimate falls by 4920.
    size -= largest->second.size() - marker.size();
    largest->second = std::move(marker);
    cuts.snapshots_omitted.push_back(largest->first);
  }
  return true;
}

}  // namespace

std::string OmittedSnapshot(size_t bytes, size_t limit) {
  JsonWriter w;
  w.BeginObject()
      .Key(kOmittedKey)
      .String(fmt::format("snapshot of {} bytes exceeds the {}-byte frame limit", bytes, limit))
      .EndObject();
  return w.str();
}

StateCuts FitState(Message& state, size_t limit) {
  StateCuts cuts;
  size_t size = EncodedSize(state);
  if (size <= limit) return cuts;
  // The size is above the limit here and so not zero, which is what makes cut() return true.
  cuts.bytes = size;
  CutExceptions(state, cuts, limit);
  size = EncodedSize(state);
  // The estimate counts raw bytes; the encoding settles it.
  while (size > limit && OmitLargest(state, cuts, size, limit)) size = EncodedSize(state);
  if (size > limit) {
    // Many small snapshots: none of them can go alone.
    state.snapshots.clear();
    // The assignment also discards the exceptions kept so far, so the note travels alone. It
    // quotes the size from before any cutting.
    state.exceptions = {{.class_name = "WebAgentError",
                         .message = fmt::format("the state of {} bytes exceeds the {}-byte "
                                                "frame limit; nothing of it was sent",
                                                cuts.bytes, limit)}};
  }
  return cuts;
}

}  // namespace marrowtide::agent::webagent
