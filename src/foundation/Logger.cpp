/*
 * Builds one process-wide logger on first use and keeps its level equal to the lowest level among
 * its sinks. Records pass from the logger to a distributing sink and on to the sinks it holds. A
 * second list of those sinks, under its own mutex, serves to compute the level, so sinks have to
 * be added and removed through the functions here to be counted.
 */
#include "foundation/Logger.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include <spdlog/sinks/stdout_color_sinks.h>

namespace quillomat {

namespace {

struct logger_parts {
  std::shared_ptr<spdlog::sinks::sink> console;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks;
  std::shared_ptr<spdlog::logger> logger;
};

logger_parts& parts() {
  // Deliberately leaked: destructors of other statics may still log at exit.
  static auto* holder = [] {
    auto console = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    console->set_pattern(log_pattern);
    console->set_level(spdlog::level::info);
    auto sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
    sinks->add_sink(console);
    auto made = std::make_shared<spdlog::logger>("quillomat", sinks);
    made->set_level(spdlog::level::info);
    return new logger_parts{std::move(console), std::move(sinks), std::move(made)};
  }();
  return *holder;
}

}  // namespace

spdlog::logger& logger() { return *parts().logger; }

std::shared_ptr<spdlog::logger> logger_ptr() { return parts().logger; }

spdlog::sinks::dist_sink_mt& log_sinks() { return *parts().sinks; }

std::shared_ptr<spdlog::sinks::sink> startup_console_sink() { return parts().console; }

namespace {

// The sinks of the dist sink, kept beside it: the dist sink gives no locked view of its own.
struct sink_levels {
  std::mutex mutex;
  std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;
};

sink_levels& levels() {
  static auto* state = [] {
    auto* made = new sink_levels;  // leaked with the logger
    // The distributing sink already holds the console, so the list must start with it too.
    made->sinks.push_back(parts().console);
    return made;
  }();
  return *state;
}

// The caller holds the mutex of `state`. Sinks at info and debug give debug; an empty list leaves
// the level at off, which silences the logger.
void update_level_locked(sink_levels& state) {
  auto lowest = spdlog::level::off;
  for (const auto& sink : state.sinks) lowest = std::min(lowest, sink->level());
  parts().logger->set_level(lowest);
}

}  // namespace

void add_log_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
  sink_levels& state = levels();
  std::lock_guard lock(state.mutex);
  // One lock spans both additions and the level update, so concurrent changes cannot leave the two
  // lists different.
  log_sinks().add_sink(sink);
  state.sinks.push_back(std::move(sink));
  update_level_locked(state);
}

void remove_log_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
  sink_levels& state = levels();
  std::lock_guard lock(state.mutex);
  log_sinks().remove_sink(sink);
  std::erase(state.sinks, sink);
  update_level_locked(state);
}

void update_logger_level() {
  sink_levels& state = levels();
  // A sink does not report a change of its level, so the levels are read again here.
  std::lock_guard lock(state.mutex);
  update_level_locked(state);
}

}  // namespace quillomat
