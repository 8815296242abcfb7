/*
 * Keeps log records in memory through a sink that is attached to the logger when the object is
 * built and detached when it ends. Logging threads append to the sink's list and the query methods
 * read it, so both sides take records_mutex.
 */
#include "support/LogCapture.h"

#include <algorithm>

#include <spdlog/sinks/base_sink.h>

#include "foundation/Logger.h"

namespace quillomat::test {

struct LogCapture::Sink : spdlog::sinks::base_sink<std::mutex> {
  std::vector<std::pair<spdlog::level::level_enum, std::string>> records;
  // Separate from the mutex of base_sink, which covers the calls coming in through the logger but
  // not the queries from outside.
  mutable std::mutex records_mutex;

  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::lock_guard lock(records_mutex);
    // The payload is a view that is valid only during this call, so the text is copied.
    records.emplace_back(msg.level, std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}
};

LogCapture::LogCapture(spdlog::level::level_enum level) : sink_(std::make_shared<Sink>()) {
  // Set before the sink is attached, so no record below the level slips in.
  sink_->set_level(level);
  add_log_sink(sink_);
}

LogCapture::~LogCapture() { remove_log_sink(sink_); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(sink_->records_mutex);
  std::vector<std::string> out;
  for (const auto& [level, text] : sink_->records) {
    auto name = spdlog::level::to_string_view(level);
    out.push_back(std::string(name.data(), name.size()) + " " + text);
  }
  return out;
}

bool LogCapture::contains(const std::string& text) const {
  std::lock_guard lock(sink_->records_mutex);
  return std::any_of(sink_->records.begin(), sink_->records.end(),
                     [&](const auto& r) { return r.second.find(text) != std::string::npos; });
}

std::size_t LogCapture::count(spdlog::level::level_enum level) const {
  std::lock_guard lock(sink_->records_mutex);
  return static_cast<std::size_t>(std::count_if(sink_->records.begin(), sink_->records.end(),
                                                [&](const auto& r) { return r.first == level; }));
}

}  // namespace quillomat::test
