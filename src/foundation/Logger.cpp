#include "foundation/Logger.h"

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
    made->set_level(spdlog::level::trace);
    return new logger_parts{std::move(console), std::move(sinks), std::move(made)};
  }();
  return *holder;
}

}  // namespace

spdlog::logger& logger() { return *parts().logger; }

std::shared_ptr<spdlog::logger> logger_ptr() { return parts().logger; }

spdlog::sinks::dist_sink_mt& log_sinks() { return *parts().sinks; }

std::shared_ptr<spdlog::sinks::sink> startup_console_sink() { return parts().console; }

}  // namespace quillomat
