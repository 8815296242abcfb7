/*
 * Keeps the console and rotating-file sinks that the core adds to the shared logger in one
 * mutex-guarded state. The chosen levels are stored apart from the sinks, so a level set before a
 * sink exists is applied when set_up_logger or add_log_file makes that sink. Shut-down drops the
 * sinks and the file path but keeps the levels, so a later set-up starts with them again.
 */
#include "core/QuillomatCoreLogging.h"

#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "foundation/Logger.h"

namespace quillomat::internal {

namespace {

// A null pointer means that sink is not attached. The pointers are kept because removal needs the
// same sink object that was handed to add_log_sink. file_path belongs to file: it is set and
// cleared together with it.
struct core_sinks {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::sink> console;
  std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> file;
  std::filesystem::path file_path;
  spdlog::level::level_enum console_level = spdlog::level::info;
  spdlog::level::level_enum file_level = spdlog::level::info;
};

core_sinks& sinks() {
  static auto* state = new core_sinks;  // leaked: statics may log while they go
  return *state;
}

}  // namespace

void set_up_logger() {
  auto made = logger_ptr();
  if (auto current = spdlog::default_logger(); current != made) spdlog::set_default_logger(made);
  core_sinks& state = sinks();
  std::lock_guard lock(state.mutex);
  auto console = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
  console->set_pattern(log_pattern);
  console->set_level(state.console_level);
  // The core's console sink replaces the one the logger starts with, and its own earlier one.
  remove_log_sink(startup_console_sink());
  if (state.console) remove_log_sink(state.console);
  add_log_sink(console);
  state.console = std::move(console);
  made->flush_on(spdlog::level::debug);
}

bool add_log_file(const std::filesystem::path& logs_directory, std::string& error) {
  core_sinks& state = sinks();
  const std::filesystem::path path = logs_directory / log_file_name;
  std::lock_guard lock(state.mutex);
  if (state.file && state.file_path == path) return true;
  // The log goes into a real folder and a real file only: a link planted in their place
  // would append our lines to a file elsewhere, a FIFO would block every log line.
  std::error_code ec;
  // symlink_status does not follow links, so a link to a folder is refused here. A missing folder
  // is refused as well: it must exist before the call.
  if (std::filesystem::symlink_status(logs_directory, ec).type() != std::filesystem::file_type::directory) {
    error = fmt::format("refusing to use {}: not a real directory", logs_directory.string());
    return false;
  }
  // Covers the current file and the names rotation moves it to: with a log_file_count of 3,
  // quillomat.log and then quillomat.1.log to quillomat.3.log. Names that do not exist yet pass.
  for (std::size_t n = 0; n <= log_file_count; ++n) {
    const auto file = n == 0 ? path : logs_directory / fmt::format("quillomat.{}.log", n);
    const auto type = std::filesystem::symlink_status(file, ec).type();
    if (type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::regular) {
      error = fmt::format("refusing to use {}: not a regular file", file.string());
      return false;
    }
  }
  try {
    auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path.string(), log_file_size, log_file_count);
    file->set_pattern(log_pattern);
    file->set_level(state.file_level);
    // Reached only once the new sink is open. If its constructor throws, an earlier file sink
    // stays attached and file_path still names its file.
    if (state.file) remove_log_sink(state.file);
    add_log_sink(file);
    state.file = std::move(file);
    state.file_path = path;
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

void shut_down_logger() {
  core_sinks& state = sinks();
  // Flushing comes first, while the sinks are still attached; afterwards the logger no longer
  // reaches them.
  logger().flush();
  std::lock_guard lock(state.mutex);
  // The exchange leaves null behind, so a second shut-down finds nothing to remove and the next
  // set-up does not try to drop an old sink.
  if (state.console) remove_log_sink(std::exchange(state.console, nullptr));
  if (state.file) remove_log_sink(std::exchange(state.file, nullptr));
  state.file_path.clear();
}

std::filesystem::path log_file_path() {
  core_sinks& state = sinks();
  std::lock_guard lock(state.mutex);
  return state.file_path;
}

std::optional<spdlog::level::level_enum> log_level_from_name(std::string_view name) {
  // spdlog's own parser turns every unknown name into "off".
  static constexpr std::pair<std::string_view, spdlog::level::level_enum> names[] = {
      {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug},
      {"info", spdlog::level::info},   {"warning", spdlog::level::warn},
      {"warn", spdlog::level::warn},   {"error", spdlog::level::err},
      {"err", spdlog::level::err},     {"critical", spdlog::level::critical},
      {"off", spdlog::level::off},
  };
  // The comparison is exact and case-sensitive: "warn" and "warning" both give warn, while
  // "Warning" gives nothing.
  for (const auto& [text, level] : names)
    if (text == name) return level;
  return std::nullopt;
}

bool set_log_levels(std::string_view console_level, std::string_view file_level) {
  const auto console = log_level_from_name(console_level);
  const auto file = log_level_from_name(file_level);
  if (!console || !file) return false;
  core_sinks& state = sinks();
  std::lock_guard lock(state.mutex);
  state.console_level = *console;
  state.file_level = *file;
  // Before the first initialisation the logger still writes through its start-up sink.
  startup_console_sink()->set_level(*console);
  if (state.console) state.console->set_level(*console);
  if (state.file) state.file->set_level(*file);
  // The logger drops a message below its own level before a sink sees it, so that level has to
  // follow once the sinks have theirs.
  update_logger_level();
  return true;
}

spdlog::level::level_enum console_log_level() {
  core_sinks& state = sinks();
  std::lock_guard lock(state.mutex);
  return state.console_level;
}

spdlog::level::level_enum file_log_level() {
  core_sinks& state = sinks();
  std::lock_guard lock(state.mutex);
  return state.file_level;
}

}  // namespace quillomat::internal
