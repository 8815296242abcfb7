#include "foundation/Logger.h"

#include <spdlog/sinks/stdout_color_sinks.h>

namespace quillomat {

namespace {

std::shared_ptr<spdlog::logger>& logger_holder() {
  // Deliberately leaked: destructors of other statics may still log at exit.
  static auto* holder = [] {
    auto console = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    console->set_pattern(log_pattern);
    auto made = std::make_shared<spdlog::logger>("quillomat", console);
    made->set_level(spdlog::level::trace);
    console->set_level(spdlog::level::info);
    return new std::shared_ptr<spdlog::logger>(std::move(made));
  }();
  return *holder;
}

}  // namespace

spdlog::logger& logger() { return *logger_holder(); }

std::shared_ptr<spdlog::logger> logger_ptr() { return logger_holder(); }

}  // namespace quillomat
