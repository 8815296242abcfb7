#pragma once
// The "quillomat" logger. Usable from the first call, before the core is initialised:
// it starts with a colour console sink; the core adds its rotating file sink later.

#include <memory>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

namespace quillomat {

// The logger, built on first use and never destroyed, so statics may log while they go.
spdlog::logger& logger();
std::shared_ptr<spdlog::logger> logger_ptr();
// The logger's one sink: it forwards to the sinks it holds, which are added and removed
// under its lock, so sinks can change while other threads log.
spdlog::sinks::dist_sink_mt& log_sinks();
// The console sink the logger starts with, until the core replaces it with its own.
std::shared_ptr<spdlog::sinks::sink> startup_console_sink();

// Sinks are added and removed here, and the logger's level follows the lowest level a sink
// takes: a record no sink takes is not even formatted (typed text in a debug line stays in
// the caller's memory unless some sink asked for debug).
void add_log_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_log_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);
// Call after changing the level of a sink the logger holds.
void update_logger_level();

// The console sink's pattern; the file sink uses the same one.
inline constexpr const char* log_pattern = "[%Y-%m-%dT%H:%M:%S.%f%z] %^[%l] [%P:%t] [%s:%#] %v%$";

}  // namespace quillomat

#define QLOG_TRACE(...) SPDLOG_LOGGER_TRACE(&::quillomat::logger(), __VA_ARGS__)
#define QLOG_DEBUG(...) SPDLOG_LOGGER_DEBUG(&::quillomat::logger(), __VA_ARGS__)
#define QLOG_INFO(...) SPDLOG_LOGGER_INFO(&::quillomat::logger(), __VA_ARGS__)
#define QLOG_WARN(...) SPDLOG_LOGGER_WARN(&::quillomat::logger(), __VA_ARGS__)
#define QLOG_ERROR(...) SPDLOG_LOGGER_ERROR(&::quillomat::logger(), __VA_ARGS__)
#define QLOG_CRITICAL(...) SPDLOG_LOGGER_CRITICAL(&::quillomat::logger(), __VA_ARGS__)
