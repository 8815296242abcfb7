#pragma once
// Collects what the "quillomat" logger writes while the object lives, one line per record
// as "<level> <message>", so tests can check what an operation logged.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/common.h>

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

}  // namespace quillomat::test
