// A small structured logger: records of a message, a level and ordered
// key-value attributes, handed to a Handler that decides how they look.
//
//   logger.Info("step", {Int("index", 3), Str("screen", "Home")});
//   logger.Warn("hierarchy fetch failed", {Int("step", 4), ErrAttr(err)});
//
// Thread-safe as far as the handler is: Logger itself holds no mutable state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace marrowtide {

// Levels are signed integers; values between the named ones are allowed.
enum : int { kLevelDebug = -4, kLevelInfo = 0, kLevelWarn = 4, kLevelError = 8 };

using AttrValue = std::variant<std::string, int64_t, bool, double, Duration, Error>;

struct Attr {
  std::string key;
  AttrValue value;
};

inline Attr Str(std::string key, std::string v) { return {std::move(key), std::move(v)}; }
inline Attr Int(std::string key, int64_t v) { return {std::move(key), v}; }
inline Attr Bool(std::string key, bool v) { return {std::move(key), v}; }
inline Attr Float(std::string key, double v) { return {std::move(key), v}; }
inline Attr Dur(std::string key, Duration v) { return {std::move(key), v}; }
inline Attr ErrAttr(Error e, std::string key = "err") { return {std::move(key), std::move(e)}; }

struct LogRecord {
  std::string message;
  int level = kLevelInfo;
  std::vector<Attr> attrs;
};

class LogHandler {
 public:
  virtual ~LogHandler() = default;
  virtual bool Enabled(int level) const = 0;
  virtual Status Handle(const LogRecord& record) = 0;
};

class Logger {
 public:
  // A logger that drops everything.
  Logger() = default;
  explicit Logger(std::shared_ptr<LogHandler> handler) : handler_(std::move(handler)) {}

  void Log(int level, std::string message, std::vector<Attr> attrs = {}) const;
  void Debug(std::string m, std::vector<Attr> a = {}) const { Log(kLevelDebug, std::move(m), std::move(a)); }
  void Info(std::string m, std::vector<Attr> a = {}) const { Log(kLevelInfo, std::move(m), std::move(a)); }
  void Warn(std::string m, std::vector<Attr> a = {}) const { Log(kLevelWarn, std::move(m), std::move(a)); }
  void Error(std::string m, std::vector<Attr> a = {}) const { Log(kLevelError, std::move(m), std::move(a)); }

  const std::shared_ptr<LogHandler>& handler() const { return handler_; }

 private:
  std::shared_ptr<LogHandler> handler_;
};

}  // namespace marrowtide
