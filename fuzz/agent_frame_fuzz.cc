// Agent frames as the host reads them: a 4-byte big-endian length, then the
// JSON payload. A payload that decodes must encode, and its encoding must
// read back to the same encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace marrowtide;
  if (size < 4) return 0;
  uint32_t length = uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16 | uint32_t{data[2]} << 8 |
                    uint32_t{data[3]};
  if (length > agent::kMaxFrameSize) return 0;  // refused before any payload is read
  std::string_view payload(reinterpret_cast<const char*>(data) + 4, size - 4);
  if (payload.size() > length) payload = payload.substr(0, length);
  auto message = agent::DecodeMessage(payload);
  if (!message) return 0;
  auto encoded = agent::EncodeMessage(*message);
  if (!encoded) std::abort();  // a message that was read must be writable
  auto again = agent::DecodeMessage(*encoded);
  if (!again) std::abort();
  auto reencoded = agent::EncodeMessage(*again);
  if (!reencoded || *reencoded != *encoded) std::abort();
  return 0;
}
