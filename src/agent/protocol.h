// The agent wire protocol between the host and the SDK inside the app:
// frames of a 4-byte big-endian payload length followed by one JSON
// Message, back to back on one TCP stream in both directions.
//
//   host <- HELLO {protocol_version: 1, version, platform, app_package, token}
//   host -> PAUSE {id: n}      host <- STATE {id: n, snapshots, exceptions}
//   host -> RESUME {id: n}     ... once per step, n = 1, 2, 3, ...
//   host -> GOODBYE {reason: "shutdown"}
//
// This header is the one definition of the frame and the message record;
// both the host (server.h) and the program's own web agent (a client) read
// and write through it. Functions here are stateless and thread-safe; a
// TcpConn passed in is used by one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_events.h"
#include "base/context.h"
#include "base/error.h"
#include "base/tcp.h"

namespace marrowtide::agent {

inline constexpr int64_t kProtocolVersion = 1;
// The largest payload a frame may carry (2^24 bytes; exactly this is allowed).
inline constexpr uint32_t kMaxFrameSize = 16777216;

// Message types.
using MessageType = std::string;
inline constexpr std::string_view kHello = "HELLO";
inline constexpr std::string_view kPause = "PAUSE";
inline constexpr std::string_view kState = "STATE";
inline constexpr std::string_view kResume = "RESUME";
inline constexpr std::string_view kGoodbye = "GOODBYE";

inline constexpr std::string_view kReasonShutdown = "shutdown";

// Snapshot name to the raw JSON text of its value, byte for byte as the SDK
// sent it (a string value keeps its quotes). Ordered by name, which is the
// order in which they are written.
using Snapshots = std::map<std::string, std::string>;

// The JSON object in every frame. Written with the keys in field order and
// every key but `type` left out when empty or zero; unknown keys are
// ignored on reading (known keys match regardless of ASCII case).
struct Message {
  MessageType type;                   // type: required on every message
  uint64_t id = 0;                    // id: pairs PAUSE, STATE and RESUME
  int64_t protocol_version = 0;       // protocol_version: in HELLO
  std::string version;                // version: SDK version text, in HELLO
  std::string platform;               // platform: in HELLO
  std::string app_package;            // app_package: in HELLO
  agent::Snapshots snapshots;         // snapshots: in STATE
  std::vector<Exception> exceptions;  // exceptions: in STATE
  std::string extractor;              // extractor: reserved, never set by the host
  std::string result;                 // result: reserved; raw JSON, empty when absent
  std::string error;                  // error: reserved
  std::string reason;                 // reason: in GOODBYE
  // token: in HELLO, the run's secret that the program handed to the app it
  // launched (see Server::Options); absent from SDKs that were given none.
  std::string token;

  bool operator==(const Message&) const = default;
};

// The payload of a message: compact JSON in the byte form above. Fails
// when a raw value (snapshot, result) is not valid JSON.
[[nodiscard]] marrowtide::Result<std::string> EncodeMessage(const Message& msg);

// Decodes one payload. Fails on anything that is not a JSON object of the
// message's shape (an empty payload included); does not check `type`.
[[nodiscard]] marrowtide::Result<Message> DecodeMessage(std::string_view payload);

// Writes one frame: the 4-byte header, then the payload, as two writes.
// Errors: "marshal: <cause>", "frame of 16777217 bytes exceeds maximum
// 16777216" (nothing written), "write header: <cause>", "write payload: <cause>".
[[nodiscard]] Status WriteMessage(const Context& ctx, TcpConn& conn, const Message& msg);

// Reads one frame. Errors: a failure within the header unchanged ("EOF"
// with ErrorCode::kEOF when the peer closed between frames, "unexpected
// EOF" within the header), "frame of 16777217 bytes exceeds maximum 16777216"
// (checked before the payload buffer is allocated), "read payload: <cause>",
// "unmarshal: <cause>", "missing type". Any non-empty type is accepted.
[[nodiscard]] marrowtide::Result<Message> ReadMessage(const Context& ctx, TcpConn& conn);

// ReadMessage and WriteMessage bounded by ctx: when the call fails and ctx
// is done, the context's own error ("context canceled", "context deadline
// exceeded") replaces the I/O error. A read ends at once when ctx is
// cancelled or its deadline passes; a write is bounded by the deadline only
// (a cancelled context without one still gets its message written).
[[nodiscard]] marrowtide::Result<Message> ReadWithDeadline(const Context& ctx, TcpConn& conn);
[[nodiscard]] Status WriteWithDeadline(const Context& ctx, TcpConn& conn, const Message& msg);

}  // namespace marrowtide::agent
