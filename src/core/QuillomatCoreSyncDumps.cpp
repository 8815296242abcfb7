// JSON dumps of what the sync and save were given and made, for diagnosis: written only where
// a "jsons" folder already exists.

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <fmt/std.h>

#include "core/QuillomatCoreSync.h"
#include "db/QuillomatDBCoreServices.h"
#include "foundation/DateUtils.h"
#include "foundation/Logger.h"
#include "platform/TempDirectory.h"

namespace quillomat::internal {

namespace {

bool is_dump_folder(const std::filesystem::path& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

void write_dump(const std::filesystem::path& folder, const std::string& stem, std::string_view text) {
  for (int n = 0; n < 100; ++n) {
    const std::filesystem::path file = folder / (n == 0 ? stem + ".json" : fmt::format("{}_{}.json", stem, n));
    // "x": never into a file (or a link) that is there already.
    std::FILE* out = std::fopen(file.c_str(), "wx");
    if (out == nullptr) {
      if (errno == EEXIST) continue;
      QLOG_ERROR("logging to {} failed: {}", file, std::generic_category().message(errno));
      return;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (std::fclose(out) != 0 || !written) QLOG_ERROR("logging to {} failed: {}", file, std::generic_category().message(errno));
    return;
  }
}

}  // namespace

void dump_json_debug_file(std::string_view name, const std::function<std::string()>& make_text) {
  std::filesystem::path folders[2];
  if (const auto temp = platform::user_temp_directory()) folders[0] = *temp / "jsons";
  if (const auto root = core_local_root(); !root.empty()) folders[1] = root / "jsons";
  std::string stem;
  std::string text;
  for (const auto& folder : folders) {
    if (!is_dump_folder(folder)) continue;
    if (stem.empty()) {
      stem = to_utc_iso_time_stamp_str_us(now());
      std::erase_if(stem, [](char c) { return c == ':' || c == '-' || c == '.' || c == '/'; });
      stem += "_" + std::string(name);
      text = make_text();
    }
    write_dump(folder, stem, text);
  }
}

}  // namespace quillomat::internal
