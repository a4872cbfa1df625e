#include "agent/protocol.h"

#include <array>
#include <memory>

#include <simdjson.h>

#include "base/json.h"
#include "base/json_read.h"
#include "base/text.h"

namespace marrowtide::agent {
namespace {

namespace od = simdjson::ondemand;

// --- encoding --------------------------------------------------------------

marrowtide::Result<std::string> CompactRaw(std::string_view raw, std::string_view what) {
  auto compact = CompactJson(raw);
  if (!compact) return Wrap(compact.error(), "invalid JSON in {}", what);
  return compact;
}

// --- decoding --------------------------------------------------------------

Status ReadSnapshots(od::value v, agent::Snapshots& out) {
  if (v.is_null()) return Ok();
  od::object obj;
  if (v.get_object().get(obj) != simdjson::SUCCESS) {
    return std::unexpected(JsonUnmarshalError(v, "snapshots", "object"));
  }
  // Repeated names keep the last value, and a repeated "snapshots" key adds
  // to what the first one held.
  return ForEachJsonField(obj, [&](std::string_view key, od::value value) -> Status {
    auto raw = RawJsonText(value);
    if (!raw) return std::unexpected(raw.error());
    out.insert_or_assign(std::string(key), std::string(*raw));
    return Ok();
  });
}

Status ReadException(od::value v, Exception& out) {
  if (v.is_null()) return Ok();
  od::object obj;
  if (v.get_object().get(obj) != simdjson::SUCCESS) {
    return std::unexpected(JsonUnmarshalError(v, "exceptions", "object"));
  }
  return ForEachJsonField(obj, [&](std::string_view key, od::value value) -> Status {
    if (EqualFold(key, "class")) return ReadJsonString(value, "class", out.class_name);
    if (EqualFold(key, "message")) return ReadJsonString(value, "message", out.message);
    if (EqualFold(key, "stack_trace")) return ReadJsonString(value, "stack_trace", out.stack_trace);
    if (EqualFold(key, "unix_millis")) return ReadJsonInt(value, "unix_millis", out.unix_millis);
    return Ok();
  });
}

Status ReadExceptions(od::value v, std::vector<Exception>& out) {
  out.clear();
  if (v.is_null()) return Ok();
  od::array arr;
  if (v.get_array().get(arr) != simdjson::SUCCESS) {
    return std::unexpected(JsonUnmarshalError(v, "exceptions", "array"));
  }
  for (auto element : arr) {
    od::value value;
    if (auto e = element.get(value)) return std::unexpected(JsonError(e));
    Exception ex;
    if (auto st = ReadException(value, ex); !st) return st;
    out.push_back(std::move(ex));
  }
  return Ok();
}

Status ReadField(std::string_view key, od::value value, Message& msg) {
  if (EqualFold(key, "type")) return ReadJsonString(value, "type", msg.type);
  if (EqualFold(key, "id")) return ReadJsonUint(value, "id", msg.id);
  if (EqualFold(key, "protocol_version")) {
    return ReadJsonInt(value, "protocol_version", msg.protocol_version);
  }
  if (EqualFold(key, "version")) return ReadJsonString(value, "version", msg.version);
  if (EqualFold(key, "platform")) return ReadJsonString(value, "platform", msg.platform);
  if (EqualFold(key, "app_package")) return ReadJsonString(value, "app_package", msg.app_package);
  if (EqualFold(key, "snapshots")) return ReadSnapshots(value, msg.snapshots);
  if (EqualFold(key, "exceptions")) return ReadExceptions(value, msg.exceptions);
  if (EqualFold(key, "extractor")) return ReadJsonString(value, "extractor", msg.extractor);
  if (EqualFold(key, "result")) {
    auto raw = RawJsonText(value);
    if (!raw) return std::unexpected(raw.error());
    msg.result = std::string(*raw);
    return Ok();
  }
  if (EqualFold(key, "error")) return ReadJsonString(value, "error", msg.error);
  if (EqualFold(key, "reason")) return ReadJsonString(value, "reason", msg.reason);
  if (EqualFold(key, "token")) return ReadJsonString(value, "token", msg.token);
  return Ok();  // unknown keys are ignored
}

// As deep as the grammar check lets values nest.
constexpr size_t kMaxDepth = 10000;
// Parsers keep their buffers for the next message, which suits the usual
// STATE of a few kilobytes; a bigger one gets parsers of its own, so one
// 16 MiB frame does not pin that much memory (several times over) for the
// rest of the run.
constexpr size_t kReusedParserSize = 1 << 20;

struct Parsers {
  simdjson::dom::parser validator;
  od::parser parser;
  Parsers() {
    // On failure iterate() allocates again, with the default depth.
    [[maybe_unused]] auto e = parser.allocate(64 * 1024, kMaxDepth);
  }
};

// REQUIRES: json is a padded buffer (simdjson reads past its end) of valid
// UTF-8.
marrowtide::Result<Message> DecodePadded(simdjson::padded_string_view json) {
  thread_local Parsers reused;
  std::unique_ptr<Parsers> own;
  if (json.length() > kReusedParserSize) own = std::make_unique<Parsers>();
  Parsers& p = own ? *own : reused;
  // The on-demand parser keeps raw values byte for byte but does not check
  // what it skips, so the whole payload is validated first: by simdjson's
  // DOM parser, which is fast but refuses a few valid texts (integers beyond
  // 64 bits, which an SDK may well send, and nesting deeper than 1024), and
  // for those by the grammar check of base/json, which has no such limits
  // and whose message then names the offset of a real error.
  if (p.validator.parse(json.data(), json.length(), false).error() != simdjson::SUCCESS) {
    if (auto valid = CompactJson(std::string_view(json.data(), json.length())); !valid) {
      return std::unexpected(valid.error());
    }
  }
  Message msg;
  od::document doc;
  if (auto e = p.parser.iterate(json).get(doc)) return std::unexpected(JsonError(e));
  od::json_type type{};
  if (auto e = doc.type().get(type)) return std::unexpected(JsonError(e));
  if (type == od::json_type::null) return msg;  // null decodes to an empty message
  if (type != od::json_type::object) {
    return MakeError(fmt::format("cannot unmarshal {} into a message", JsonTypeName(type)));
  }
  od::object obj;
  if (auto e = doc.get_object().get(obj)) return std::unexpected(JsonError(e));
  auto st = ForEachJsonField(
      obj, [&](std::string_view key, od::value value) { return ReadField(key, value, msg); });
  if (!st) return std::unexpected(st.error());
  return msg;
}

marrowtide::Result<Message> DecodeOwned(simdjson::padded_string& buf) {
  if (!simdjson::validate_utf8(buf.data(), buf.size())) {
    simdjson::padded_string clean(ReplaceInvalidUtf8(std::string_view(buf.data(), buf.size())));
    return DecodePadded(clean);
  }
  return DecodePadded(buf);
}

std::array<char, 4> EncodeHeader(uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
          static_cast<char>(n)};
}

uint32_t DecodeHeader(const std::array<char, 4>& h) {
  auto b = [&](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(h[i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

}  // namespace

marrowtide::Result<std::string> EncodeMessage(const Message& msg) {
  JsonWriter w;
  w.BeginObject();
  w.Key("type").String(msg.type);
  if (msg.id != 0) w.Key("id").Uint(msg.id);
  if (msg.protocol_version != 0) w.Key("protocol_version").Int(msg.protocol_version);
  if (!msg.version.empty()) w.Key("version").String(msg.version);
  if (!msg.platform.empty()) w.Key("platform").String(msg.platform);
  if (!msg.app_package.empty()) w.Key("app_package").String(msg.app_package);
  if (!msg.snapshots.empty()) {
    w.Key("snapshots").BeginObject();
    for (const auto& [name, raw] : msg.snapshots) {
      auto compact = CompactRaw(raw, fmt::format("snapshot \"{}\"", name));
      if (!compact) return std::unexpected(compact.error());
      w.Key(name).Raw(*compact);
    }
    w.EndObject();
  }
  if (!msg.exceptions.empty()) {
    w.Key("exceptions").BeginArray();
    for (const auto& e : msg.exceptions) WriteJson(w, e);
    w.EndArray();
  }
  if (!msg.extractor.empty()) w.Key("extractor").String(msg.extractor);
  if (!msg.result.empty()) {
    auto compact = CompactRaw(msg.result, "result");
    if (!compact) return std::unexpected(compact.error());
    w.Key("result").Raw(*compact);
  }
  if (!msg.error.empty()) w.Key("error").String(msg.error);
  if (!msg.reason.empty()) w.Key("reason").String(msg.reason);
  if (!msg.token.empty()) w.Key("token").String(msg.token);
  w.EndObject();
  return w.Take();
}

marrowtide::Result<Message> DecodeMessage(std::string_view payload) {
  simdjson::padded_string buf(payload);
  return DecodeOwned(buf);
}

Status WriteMessage(const Context& ctx, TcpConn& conn, const Message& msg) {
  auto payload = EncodeMessage(msg);
  if (!payload) return Wrap(payload.error(), "marshal");
  if (payload->size() > kMaxFrameSize) {
    return Errorf("frame of {} bytes exceeds maximum {}", payload->size(), kMaxFrameSize);
  }
  auto header = EncodeHeader(static_cast<uint32_t>(payload->size()));
  if (auto st = conn.WriteAll(ctx, std::string_view(header.data(), header.size())); !st) {
    return Wrap(st.error(), "write header");
  }
  if (auto st = conn.WriteAll(ctx, *payload); !st) return Wrap(st.error(), "write payload");
  return Ok();
}

marrowtide::Result<Message> ReadMessage(const Context& ctx, TcpConn& conn) {
  std::array<char, 4> header{};
  if (auto st = conn.ReadFull(ctx, header.data(), header.size()); !st) {
    return std::unexpected(st.error());
  }
  uint32_t n = DecodeHeader(header);
  // Checked before allocating, so a bad header costs nothing.
  if (n > kMaxFrameSize) return Errorf("frame of {} bytes exceeds maximum {}", n, kMaxFrameSize);
  simdjson::padded_string payload(n);
  if (auto st = conn.ReadFull(ctx, payload.data(), n); !st) {
    return Wrap(st.error(), "read payload");
  }
  auto msg = DecodeOwned(payload);
  if (!msg) return Wrap(msg.error(), "unmarshal");
  if (msg->type.empty()) return MakeError("missing type");
  return msg;
}

marrowtide::Result<Message> ReadWithDeadline(const Context& ctx, TcpConn& conn) {
  auto msg = ReadMessage(ctx, conn);
  if (!msg) {
    if (auto err = ctx.Err()) return std::unexpected(*err);
  }
  return msg;
}

Status WriteWithDeadline(const Context& ctx, TcpConn& conn, const Message& msg) {
  // Only the deadline bounds a write; cancellation does not cut it short, so
  // a run cancelled between PAUSE and RESUME still lets the app go on.
  Context bound = ctx.Deadline() ? Context().WithDeadline(*ctx.Deadline()) : Context();
  auto st = WriteMessage(bound, conn, msg);
  if (!st) {
    if (auto err = ctx.Err()) return std::unexpected(*err);
  }
  return st;
}

}  // namespace marrowtide::agent
