// The storage code's dump folders and path helpers, and the slot of the core's services.

#include <atomic>
#include <string>

#include <fmt/format.h>
#include <fmt/std.h>

#include "db/QuillomatDBCoreServices.h"
#include "foundation/DateUtils.h"
#include "foundation/Logger.h"
#include "platform/PrivateFiles.h"
#include "platform/TempDirectory.h"

namespace quillomat::internal {

namespace {

// "20261223T192021123456Z": the UTC time with microseconds, without separators.
std::string dump_time_stamp() {
  std::string text = to_utc_iso_time_stamp_str_us(now());
  std::erase_if(text, [](char c) { return c == ':' || c == '-' || c == '.' || c == '/'; });
  return text;
}

// Only a folder of the user's own that nobody else can write to: a dump holds the user's texts,
// and in a shared temporary folder another user could have made the folder to receive them.
bool is_dump_folder(const std::filesystem::path& path) { return platform::is_private_directory(path); }

// A new file, never one that is there already (two dumps within one microsecond both stay),
// never through a link, readable by the user only.
void write_dump(const std::filesystem::path& folder, const std::string& stem, std::string_view extension,
                std::string_view text) {
  for (int n = 0; n < 100; ++n) {
    const std::string name =
        n == 0 ? fmt::format("{}.{}", stem, extension) : fmt::format("{}_{}.{}", stem, n, extension);
    std::string error;
    switch (platform::write_new_private_file(folder, name, text, &error)) {
      case platform::private_write_status::written:
      case platform::private_write_status::no_folder:
        return;
      case platform::private_write_status::exists:
        continue;
      case platform::private_write_status::unsafe_folder:
        QLOG_WARN("dump folder {} is not the user's own, nothing written", folder);
        return;
      case platform::private_write_status::failed:
        QLOG_ERROR("logging to {} failed: {}", folder / name, error);
        return;
    }
  }
}

}  // namespace

void dump_debug_file(std::string_view folder_name, std::string_view extension, std::string_view name,
                     const std::function<std::string()>& make_text) {
  std::filesystem::path folders[2];
  if (const auto temp = platform::user_temp_directory()) folders[0] = *temp / folder_name;
  if (const auto root = core_local_root(); !root.empty()) folders[1] = root / folder_name;
  std::string stem;
  std::string text;
  for (const auto& folder : folders) {
    if (!is_dump_folder(folder)) continue;
    if (stem.empty()) {
      stem = dump_time_stamp() + "_" + std::string(name);
      text = make_text();
    }
    write_dump(folder, stem, extension, text);
  }
}

void dump_sql_debug_file(std::string_view name, std::string_view sql) {
  dump_debug_file("sqls", "sql", name, [sql] { return std::string(sql); });
}

std::string path_to_generic_utf8(const std::filesystem::path& path) {
  std::string text = path.generic_string();
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

std::filesystem::path backups_directory(const std::filesystem::path& root) { return root / "backups"; }

namespace {

std::atomic<const db_core_services*>& db_services_slot() {
  static std::atomic<const db_core_services*> slot{nullptr};
  return slot;
}

}  // namespace

void register_db_core_services(const db_core_services* services) {
  db_services_slot().store(services, std::memory_order_release);
}

std::filesystem::path core_local_root() {
  const db_core_services* services = db_services_slot().load(std::memory_order_acquire);
  return services != nullptr && services->local_root != nullptr ? services->local_root() : std::filesystem::path();
}

}  // namespace quillomat::internal
