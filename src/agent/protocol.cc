#include "agent/protocol.h"

#include <array>
#include <memory>

#include <simdjson.h>

#include "base/json.h"

namespace marrowtide::agent {
namespace {

namespace od = simdjson::ondemand;

// --- encoding --------------------------------------------------------------

marrowtide::Result<std::string> CompactRaw(std::string_view raw, std::string_view what) {
  auto compact = CompactJson(raw);
  if (!compact) return Wrap(compact.error(), "invalid JSON in {}", what);
  return compact;
}

void WriteException(JsonWriter& w, const Exception& e) {
  w.BeginObject();
  w.Key("class").String(e.class_name);
  if (!e.message.empty()) w.Key("message").String(e.message);
  if (!e.stack_trace.empty()) w.Key("stack_trace").String(e.stack_trace);
  if (e.unix_millis != 0) w.Key("unix_millis").Int(e.unix_millis);
  w.EndObject();
}

// --- decoding --------------------------------------------------------------

// Strings of a payload decode as UTF-8; an invalid byte becomes U+FFFD, one
// replacement per byte, as a lenient JSON decoder would read it.
std::string ReplaceInvalidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  size_t i = 0;
  while (i < s.size()) {
    auto b0 = static_cast<unsigned char>(s[i]);
    size_t n = b0 < 0x80 ? 1 : b0 >= 0xC2 && b0 <= 0xDF ? 2 : b0 >= 0xE0 && b0 <= 0xEF ? 3
             : b0 >= 0xF0 && b0 <= 0xF4                  ? 4
                                                          : 0;
    bool ok = n > 0 && i + n <= s.size();
    for (size_t k = 1; ok && k < n; ++k) {
      auto b = static_cast<unsigned char>(s[i + k]);
      unsigned char lo = 0x80, hi = 0xBF;
      if (k == 1 && b0 == 0xE0) lo = 0xA0;  // overlong
      if (k == 1 && b0 == 0xED) hi = 0x9F;  // surrogate
      if (k == 1 && b0 == 0xF0) lo = 0x90;  // overlong
      if (k == 1 && b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
      ok = b >= lo && b <= hi;
    }
    if (ok) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

int HexValue(std::string_view s) {
  int v = 0;
  for (char c : s) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// Hand-written: simdjson has no lenient mode for surrogates in this version,
// and the escapes of an already validated string are few.
std::string UnquoteLenient(std::string_view token) {
  std::string out;
  size_t i = token.find('"') + 1;  // npos + 1 == 0: no quote, nothing skipped
  auto escape_at = [&](size_t at) {  // the \uXXXX value at `at`, or -1
    if (at + 6 > token.size() || token[at] != '\\' || token[at + 1] != 'u') return -1;
    return HexValue(token.substr(at + 2, 4));
  };
  while (i < token.size() && token[i] != '"') {
    char c = token[i];
    if (c != '\\' || i + 1 >= token.size()) {
      out += c;
      ++i;
      continue;
    }
    char e = token[i + 1];
    if (e != 'u') {
      switch (e) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default: out += e;  // \" \\ \/
      }
      i += 2;
      continue;
    }
    int cp = escape_at(i);
    if (cp < 0) {  // not an escape after all; keep the text
      out += c;
      ++i;
      continue;
    }
    i += 6;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      int low = escape_at(i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
        i += 6;
        continue;
      }
    }
    AppendUtf8(out, cp >= 0xD800 && cp <= 0xDFFF ? 0xFFFD : static_cast<char32_t>(cp));
  }
  return out;
}

namespace {

bool KeyIs(std::string_view key, std::string_view name) {
  if (key.size() != name.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    char a = key[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != name[i]) return false;
  }
  return true;
}

std::string_view TypeName(od::json_type t) {
  switch (t) {
    case od::json_type::array: return "array";
    case od::json_type::object: return "object";
    case od::json_type::number: return "number";
    case od::json_type::string: return "string";
    case od::json_type::boolean: return "bool";
    case od::json_type::null: return "null";
  }
  return "value";
}

// Errors of the on-demand pass over already validated text: only limits.
Error JsonError(simdjson::error_code code) {
  std::string text = simdjson::error_message(code);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return Error("invalid JSON: " + text);
}

// "cannot unmarshal string into id of type uint64".
Error TypeError(od::value& v, std::string_view field, std::string_view want) {
  od::json_type t{};
  if (v.type().get(t) != simdjson::SUCCESS) return Error(fmt::format("invalid value for {}", field));
  return Error(fmt::format("cannot unmarshal {} into {} of type {}", TypeName(t), field, want));
}

Status ReadString(od::value v, std::string_view field, std::string& out) {
  if (v.is_null()) return Ok();
  std::string_view s;
  if (v.get_string().get(s) != simdjson::SUCCESS) {
    // simdjson refuses a lone surrogate escape; the text was validated, so
    // a string token here is one of those and is decoded leniently.
    od::json_type t{};
    if (v.type().get(t) == simdjson::SUCCESS && t == od::json_type::string) {
      out = UnquoteLenient(v.raw_json_token());
      return Ok();
    }
    return std::unexpected(TypeError(v, field, "string"));
  }
  out.assign(s);
  return Ok();
}

Status ReadUint(od::value v, std::string_view field, uint64_t& out) {
  if (v.is_null()) return Ok();
  if (v.get_uint64().get(out) != simdjson::SUCCESS) {
    return std::unexpected(TypeError(v, field, "uint64"));
  }
  return Ok();
}

Status ReadInt(od::value v, std::string_view field, int64_t& out) {
  if (v.is_null()) return Ok();
  if (v.get_int64().get(out) != simdjson::SUCCESS) {
    return std::unexpected(TypeError(v, field, "int64"));
  }
  return Ok();
}

// The JSON text of a value exactly as it appears in the payload.
marrowtide::Result<std::string> RawText(od::value v) {
  od::json_type t{};
  if (auto e = v.type().get(t)) return std::unexpected(JsonError(e));
  std::string_view raw;
  simdjson::error_code e = simdjson::SUCCESS;
  if (t == od::json_type::object) {
    od::object o;
    e = v.get_object().get(o);
    if (!e) e = o.raw_json().get(raw);
  } else if (t == od::json_type::array) {
    od::array a;
    e = v.get_array().get(a);
    if (!e) e = a.raw_json().get(raw);
  } else {
    // A scalar's token runs up to the next structural character.
    raw = v.raw_json_token();
  }
  if (e) return std::unexpected(JsonError(e));
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\n' ||
                          raw.back() == '\r')) {
    raw.remove_suffix(1);
  }
  return std::string(raw);
}

Status ReadSnapshots(od::value v, agent::Snapshots& out) {
  if (v.is_null()) return Ok();
  od::object obj;
  if (v.get_object().get(obj) != simdjson::SUCCESS) {
    return std::unexpected(TypeError(v, "snapshots", "object"));
  }
  // Repeated names keep the last value, and a repeated "snapshots" key adds
  // to what the first one held.
  for (auto field : obj) {
    std::string_view key;
    if (auto e = field.unescaped_key().get(key)) return std::unexpected(JsonError(e));
    std::string name(key);
    od::value value;
    if (auto e = field.value().get(value)) return std::unexpected(JsonError(e));
    auto raw = RawText(value);
    if (!raw) return std::unexpected(raw.error());
    out.insert_or_assign(std::move(name), std::move(*raw));
  }
  return Ok();
}

Status ReadException(od::value v, Exception& out) {
  if (v.is_null()) return Ok();
  od::object obj;
  if (v.get_object().get(obj) != simdjson::SUCCESS) {
    return std::unexpected(TypeError(v, "exceptions", "object"));
  }
  for (auto field : obj) {
    std::string_view key;
    if (auto e = field.unescaped_key().get(key)) return std::unexpected(JsonError(e));
    od::value value;
    if (auto e = field.value().get(value)) return std::unexpected(JsonError(e));
    Status st = Ok();
    if (KeyIs(key, "class")) st = ReadString(value, "class", out.class_name);
    else if (KeyIs(key, "message")) st = ReadString(value, "message", out.message);
    else if (KeyIs(key, "stack_trace")) st = ReadString(value, "stack_trace", out.stack_trace);
    else if (KeyIs(key, "unix_millis")) st = ReadInt(value, "unix_millis", out.unix_millis);
    if (!st) return st;
  }
  return Ok();
}

Status ReadExceptions(od::value v, std::vector<Exception>& out) {
  out.clear();
  if (v.is_null()) return Ok();
  od::array arr;
  if (v.get_array().get(arr) != simdjson::SUCCESS) {
    return std::unexpected(TypeError(v, "exceptions", "array"));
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
  if (KeyIs(key, "type")) return ReadString(value, "type", msg.type);
  if (KeyIs(key, "id")) return ReadUint(value, "id", msg.id);
  if (KeyIs(key, "protocol_version")) {
    return ReadInt(value, "protocol_version", msg.protocol_version);
  }
  if (KeyIs(key, "version")) return ReadString(value, "version", msg.version);
  if (KeyIs(key, "platform")) return ReadString(value, "platform", msg.platform);
  if (KeyIs(key, "app_package")) return ReadString(value, "app_package", msg.app_package);
  if (KeyIs(key, "snapshots")) return ReadSnapshots(value, msg.snapshots);
  if (KeyIs(key, "exceptions")) return ReadExceptions(value, msg.exceptions);
  if (KeyIs(key, "extractor")) return ReadString(value, "extractor", msg.extractor);
  if (KeyIs(key, "result")) {
    auto raw = RawText(value);
    if (!raw) return std::unexpected(raw.error());
    msg.result = std::move(*raw);
    return Ok();
  }
  if (KeyIs(key, "error")) return ReadString(value, "error", msg.error);
  if (KeyIs(key, "reason")) return ReadString(value, "reason", msg.reason);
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
    return MakeError(fmt::format("cannot unmarshal {} into a message", TypeName(type)));
  }
  od::object obj;
  if (auto e = doc.get_object().get(obj)) return std::unexpected(JsonError(e));
  for (auto field : obj) {
    std::string_view key;
    if (auto e = field.unescaped_key().get(key)) return std::unexpected(JsonError(e));
    od::value value;
    if (auto e = field.value().get(value)) return std::unexpected(JsonError(e));
    if (auto st = ReadField(key, value, msg); !st) return std::unexpected(st.error());
  }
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
    for (const auto& e : msg.exceptions) WriteException(w, e);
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
