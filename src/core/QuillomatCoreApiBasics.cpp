// Exports that need no initialisation or only read the core's state: constants, UUIDs,
// the local host, diagnostics and log levels.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <fmt/std.h>

#include "core/QuillomatCoreApi.h"
#include "core/QuillomatCoreLogging.h"
#include "foundation/Logger.h"
#include "model/QuillomatModelFlags.h"
#include "quillomat/quillomat.h"

namespace quillomat::internal {

namespace {

constexpr const char* not_initialized_text = "QuillomatCore not initialized";

std::string_view diagnostic_prefix(directory_kind kind) {
  switch (kind) {
    case directory_kind::personal_synced:
      return "PSD\t";
    case directory_kind::team_synced:
      return "TSD\t";
    default:
      return {};
  }
}

void append_directory_line(std::string& out, std::string_view prefix, const QuillomatDirectory& directory) {
  fmt::format_to(std::back_inserter(out), "{}{}\t{}\t{}\n", prefix, access_mode_to_string(directory.access),
                 directory.label, directory.path.string());
}

}  // namespace

std::string get_diagnostic_info() {
  if (!is_initialized()) {
    QLOG_WARN("{}", not_initialized_text);
    return not_initialized_text;
  }
  const auto snapshot = current_snapshot();
  std::string out = fmt::format("HOST {}\n", to_string(snapshot->host_uuid));
  append_directory_line(out, "LD\t", snapshot->local_directory);
  // Synced directories in UUID order, so the text is the same from call to call.
  std::vector<const QuillomatDirectory*> synced;
  for (const auto& [uuid, directory] : snapshot->synced_directories) synced.push_back(&directory);
  std::sort(synced.begin(), synced.end(),
            [](const QuillomatDirectory* a, const QuillomatDirectory* b) { return uuid_less{}(a->uuid, b->uuid); });
  for (const QuillomatDirectory* directory : synced) {
    const std::string_view prefix = diagnostic_prefix(directory->kind);
    if (!prefix.empty()) append_directory_line(out, prefix, *directory);
  }
  return out;
}

}  // namespace quillomat::internal

using namespace quillomat::internal;

extern "C" {

QUILLOMAT_API int get_quillomat_api_version(void) { return api_version; }
QUILLOMAT_API int get_uuid_buffer_size(void) { return static_cast<int>(uuid_buffer_size); }
QUILLOMAT_API int get_sha_buffer_size(void) { return static_cast<int>(sha_buffer_size); }
QUILLOMAT_API int get_mime_type_buffer_size(void) { return static_cast<int>(mime_type_buffer_size); }

QUILLOMAT_API int create_uuid(char* out) {
  return uuid_output_export(out, [] { return quillomat::random_uuid(); });
}

QUILLOMAT_API int create_uuid_from_key(const char* key, char* out) {
  return uuid_output_export(out, [key] { return quillomat::name_based_uuid(text_arg(key)); });
}

QUILLOMAT_API int get_local_host_uuid(char* out) {
  return uuid_output_export(out, [] {
    if (!is_initialized()) {
      QLOG_WARN("QuillomatCore not initialized");
      return quillomat::nil_uuid();
    }
    return current_snapshot()->host_uuid;
  });
}

QUILLOMAT_API size_t get_quillomat_diagnostic_info(char* buf, size_t size) {
  return sized_text_export(buf, size, [] { return get_diagnostic_info(); });
}

QUILLOMAT_API int set_log_level(const char* console_level, const char* file_level) {
  return status_export([&] {
    if (!set_log_levels(text_arg(console_level), text_arg(file_level))) {
      QLOG_WARN("unknown log level {} or {}", text_arg(console_level), text_arg(file_level));
      return 0;
    }
    return 1;
  });
}

QUILLOMAT_API void force_quillomat_crash(void) {
  std::fputs("QuillomatCore forced crash requested\n", stderr);
  std::fflush(stderr);
  std::abort();
}

}  // extern "C"
