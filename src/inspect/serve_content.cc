/*
 * Answers an HTTP request for an in-memory body, covering conditional headers and single byte
 * ranges. ServeContent sets the validators first, then lets preconditions end the request early
 * with 304 or 412, and only after that considers the Range header. Without a modification time
 * there are no validators, so the precondition stage is skipped. The range outcome then picks
 * between a 200, 206 or 416 reply.
 */
#include "inspect/serve_content.h"

#include <httplib.h>

#include <charconv>

#include <fmt/format.h>

#include "inspect/assets.h"

namespace marrowtide::inspect {

namespace {

// Only filled in when ParseRange returns kPart; for other answers it keeps its zeros.
struct ByteRange {
  size_t start = 0, length = 0;
};

enum class RangeAnswer { kWhole, kPart, kUnsatisfiable };

// Accepts plain decimal digits that fill the whole input. Empty text, a sign, trailing characters
// such as "12x" and values beyond 64 bits all give nullopt.
std::optional<uint64_t> ParseNumber(std::string_view s) {
  uint64_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "bytes=0-99", "bytes=100-", "bytes=-50". Malformed headers are ignored
// (the whole file), ranges that start past the end are unsatisfiable.
RangeAnswer ParseRange(std::string_view header, size_t size, ByteRange& out) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return RangeAnswer::kWhole;
  std::string_view spec = Trim(header.substr(kUnit.size()));
  // Multi-range requests get the whole body, since only one part can be sent.
  if (spec.find(',') != std::string_view::npos) return RangeAnswer::kWhole;
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return RangeAnswer::kWhole;
  std::string_view first = Trim(spec.substr(0, dash));
  std::string_view last = Trim(spec.substr(dash + 1));
  if (first.empty()) {  // suffix: the last N bytes
    auto n = ParseNumber(last);
    if (!n) return RangeAnswer::kWhole;
    if (*n == 0 || size == 0) return RangeAnswer::kUnsatisfiable;
    // Clamping keeps the subtraction below from wrapping: with size 200, "-50" gives start 150 and
    // length 50, while "-500" gives start 0 and length 200.
    size_t len = std::min<uint64_t>(*n, size);
    out = {size - len, len};
    return RangeAnswer::kPart;
  }
  auto start = ParseNumber(first);
  if (!start) return RangeAnswer::kWhole;
  // Also catches an empty body, so size - 1 below cannot underflow.
  if (*start >= size) return RangeAnswer::kUnsatisfiable;
  uint64_t end = size - 1;
  if (!last.empty()) {
    auto e = ParseNumber(last);
    if (!e || *e < *start) return RangeAnswer::kWhole;
    end = std::min<uint64_t>(*e, size - 1);
  }
  // Both ends are inclusive, hence the + 1: "100-999" on 200 bytes has its end cut to 199, giving
  // start 100 and length 100.
  out = {static_cast<size_t>(*start), static_cast<size_t>(end - *start + 1)};
  return RangeAnswer::kPart;
}

// Walks a comma-separated tag list, where "*" matches whatever the etag is. With weak_ok a "W/"
// prefix is dropped from both sides before comparing; without it, a weak tag in the header fails
// to match a strong one.
bool EtagMatches(std::string_view header, std::string_view etag, bool weak_ok) {
  size_t i = 0;
  while (i <= header.size()) {
    size_t j = header.find(',', i);
    if (j == std::string_view::npos) j = header.size();
    std::string_view tag = Trim(header.substr(i, j - i));
    if (tag == "*") return true;
    if (weak_ok && tag.starts_with("W/")) tag.remove_prefix(2);
    std::string_view ours = etag;
    if (weak_ok && ours.starts_with("W/")) ours.remove_prefix(2);
    if (tag == ours) return true;
    // At the last tag j equals header.size(), so this step moves i past the end and stops the
    // loop.
    i = j + 1;
  }
  return false;
}

}  // namespace

std::string FormatHttpDate(time_t t) {
  struct tm tm;
  gmtime_r(&t, &tm);
  char buf[64];
  size_t n = strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(buf, n);
}

std::optional<time_t> ParseHttpDate(std::string_view text) {
  struct tm tm = {};
  std::string s(text);
  const char* end = strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  // Leftover text after the date makes it invalid, not just a failed parse.
  if (end == nullptr || *end != '\0') return std::nullopt;
  return timegm(&tm);
}

void ServeContent(const httplib::Request& req, httplib::Response& res, std::string_view name,
                  std::string body, std::optional<timespec> mtime) {
  // This function answers ranges itself; keep the library from slicing again.
  const_cast<httplib::Request&>(req).ranges.clear();
  std::string etag;
  if (mtime) {
    // Hex seconds, nanoseconds and size: 255 s, 16 ns and 4096 bytes give "ff-10-1000", quotes
    // included. A change in any of them changes the tag.
    etag = fmt::format("\"{:x}-{:x}-{:x}\"", mtime->tv_sec, mtime->tv_nsec, body.size());
    res.set_header("Last-Modified", FormatHttpDate(mtime->tv_sec));
    res.set_header("ETag", etag);
  }
  res.set_header("Accept-Ranges", "bytes");
  const bool read_only = req.method == "GET" || req.method == "HEAD";

  if (mtime) {
    if (auto h = req.get_header_value("If-Match"); !h.empty() && !EtagMatches(h, etag, false)) {
      res.status = 412;
      return;
    }
    if (auto h = req.get_header_value("If-Unmodified-Since"); !h.empty()) {
      auto t = ParseHttpDate(h);
      // An unparsable date is ignored instead of failing the request.
      if (t && mtime->tv_sec > *t) {
        res.status = 412;
        return;
      }
    }
    bool not_modified = false;
    if (auto h = req.get_header_value("If-None-Match"); !h.empty()) {
      not_modified = EtagMatches(h, etag, true);
    } else if (auto h2 = req.get_header_value("If-Modified-Since"); !h2.empty() && read_only) {
      auto t = ParseHttpDate(h2);
      not_modified = t && mtime->tv_sec <= *t;
    }
    if (not_modified) {
      // For other methods a matching tag means the precondition failed, so they get 412.
      res.status = read_only ? 304 : 412;
      return;
    }
  }

  std::string content_type = ContentTypeFor(name);
  std::string range = req.get_header_value("Range");
  if (!range.empty() && mtime) {
    if (auto h = req.get_header_value("If-Range"); !h.empty()) {
      // A leading quote marks a strong tag; anything else is read as a date that must equal the
      // modification second exactly. A weak tag fails to parse as a date, so it drops the range
      // and the whole body is sent.
      bool current = h.starts_with("\"") ? h == etag
                                         : ParseHttpDate(h) == std::optional(mtime->tv_sec);
      if (!current) range.clear();
    }
  }
  ByteRange part;
  switch (range.empty() ? RangeAnswer::kWhole : ParseRange(range, body.size(), part)) {
    case RangeAnswer::kWhole:
      res.status = 200;
      res.set_content(std::move(body), content_type);
      return;
    case RangeAnswer::kUnsatisfiable:
      res.status = 416;
      res.set_header("Content-Range", fmt::format("bytes */{}", body.size()));
      res.set_content("invalid range: failed to overlap\n", "text/plain; charset=utf-8");
      return;
    case RangeAnswer::kPart:
      res.status = 206;
      // The last position is inclusive: start 100 and length 100 of 200 bytes gives "bytes
      // 100-199/200".
      res.set_header("Content-Range", fmt::format("bytes {}-{}/{}", part.start,
                                                  part.start + part.length - 1, body.size()));
      res.set_content(body.substr(part.start, part.length), content_type);
      return;
  }
}

}  // namespace marrowtide::inspect
