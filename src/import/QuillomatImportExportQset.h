#pragma once
// Set packages of the core's model: export of chosen sets with their rules and data, and
// import under a conflict policy. Both take UTF-8 texts and return the result JSON, or a
// plain message on failure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/DateUtilsTimePoint.h"

#include "import/QuillomatImportLanding.h"

namespace quillomat {

// What a package import does with a set or rule the core already holds.
enum class qset_conflict_policy : std::uint8_t {
  // A set that exists locally is left alone as a whole.
  skip_existing = 0,
  // A rule that exists locally is replaced only by a strictly newer package version.
  overwrite_older = 1,
  // The package's versions replace the local ones.
  overwrite_always = 2,
  // The sets and rules are imported under new UUIDs, as copies.
  always_new = 3,
};

// The policy of its exact name; the empty name is overwrite-older.
std::optional<qset_conflict_policy> qset_conflict_policy_from_name(std::string_view name);
std::string_view qset_conflict_policy_name(qset_conflict_policy policy);

// set_uuids_json: a JSON array of set UUID texts.
std::string export_qset(std::string_view set_uuids_json, std::string_view export_options_json,
                        std::string_view file_path);
std::string import_qset(std::string_view file_path, std::string_view import_options_json);

namespace internal {

// When the content of a set or rule version was made: a version no later than its set's
// import_timestamp was written by a package import and keeps the package's stamp of its
// content in base_timestamp; any other version was made at its own timestamp.
// set_import_timestamp: the import_timestamp of the set the version belongs to.
time_point content_time(time_point timestamp, time_point base_timestamp, time_point set_import_timestamp);

// The same on a given core. Every set and rule version the import writes is stamped with
// the import time (at least 1 ms after the local version it replaces), so it outlives the
// next load and sync on every host; its base_timestamp keeps the time its content was made,
// and the sets it writes to get import_timestamp = the latest of those stamps. The policies
// compare the content times of both sides.
std::string export_qset(QuillomatImportCore& core, std::string_view set_uuids_json,
                        std::string_view export_options_json, std::string_view file_path);
std::string import_qset(QuillomatImportCore& core, std::string_view file_path,
                        std::string_view import_options_json);

}  // namespace internal
}  // namespace quillomat
