#pragma once
// Collects what the "quillomat" logger writes while the object lives, one line per record
// as "<level> <message>", so tests can check what an operation logged.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/common.h>

#include "foundation/Logger.h"

namespace quillomat::test {

class LogCapture {
 public:
  explicit LogCapture(spdlog::level::level_enum level = spdlog::level::trace);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  // True when some record holds the text.
  bool contains(const std::string& text) const;
  std::size_t count(spdlog::level::level_enum level) const;

 private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
};

// Turns the logger off while the object lives: for tests that fail thousands of inputs on
// purpose, where every refusal's line says nothing.
class QuietLog {
 public:
  QuietLog() { logger().set_level(spdlog::level::off); }
  ~QuietLog() { logger().set_level(before_); }
  QuietLog(const QuietLog&) = delete;
  QuietLog& operator=(const QuietLog&) = delete;

 private:
  spdlog::level::level_enum before_ = logger().level();
};

}  // namespace quillomat::test
