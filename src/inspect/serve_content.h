// Answers a request with a whole file's bytes the way a static file server
// does: content type from the name, Last-Modified and a validator ETag when
// the modification time is known, conditional requests (If-None-Match,
// If-Modified-Since, If-Unmodified-Since, If-Range) and a single byte range
// (206, or 416 when it cannot be satisfied). Several ranges in one request
// get the whole file.
//
// Hand-written because cpp-httplib 0.11 answers no conditional requests and
// its own range handling would slice every route's answer, JSON included.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace marrowtide::inspect {

void ServeContent(const httplib::Request& req, httplib::Response& res, std::string_view name,
                  std::string body, std::optional<timespec> mtime);

// "Mon, 02 Jan 2006 15:04:05 GMT"; and back (nullopt when it does not parse).
std::string FormatHttpDate(time_t t);
std::optional<time_t> ParseHttpDate(std::string_view text);

}  // namespace marrowtide::inspect
