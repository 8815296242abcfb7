#pragma once
// The host's SQLite database: files and their identity, the schema and its versions, loading
// record versions into models and saving new versions in one write transaction each.
//
// Values travel as SQL literals inside one script per change; nothing is prepared or bound.
// Failures are logged and reported by an empty handle, an empty result or false.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/container/small_vector.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "foundation/BoostUtilsUuid.h"
#include "foundation/DateUtilsTimePoint.h"
#include "foundation/StringUtilsBytes.h"
#include "foundation/ValueOrError.h"
#include "model/QuillomatModel.h"
#include "model/QuillomatModelFlags.h"
#include "model/QuillomatModelRecords.h"

struct sqlite3;

namespace quillomat {

// ---- connections, versions, errors ----

struct database_closer {
  void operator()(sqlite3* db) const noexcept;
};
// Owns one connection and closes it when it goes. Operations that write take it by value and
// hand it back; an empty handle means the operation failed and the connection is closed.
using database_handle = std::unique_ptr<sqlite3, database_closer>;

enum class db_error : std::uint8_t {
  // No such row, or a file that is missing or no database of ours.
  missing = 0,
  // A directory name that is no UUID, or a rule whose database cannot be reached.
  unavailable = 1,
  // A column text that is no blob literal.
  invalid_literal = 2,
};

// A value or the error that kept it from being made.
template <typename T>
using db_result = value_or_error<T, db_error>;

// The packed user version of a database file: schema | write << 8 | read << 16.
struct database_version {
  std::uint8_t schema = 0;
  std::uint8_t read = 0;
  std::uint8_t write = 0;
  friend bool operator==(const database_version&, const database_version&) = default;
};

inline constexpr std::uint32_t database_application_id = 0x516C6D74;  // "Qlmt"
inline constexpr database_version database_version_tables{1, 1, 1};
inline constexpr database_version database_version_current{2, 1, 1};
inline constexpr const char* database_file_name = "sets.qldb";

std::uint32_t pack_database_version(const database_version& version);
database_version unpack_database_version(std::uint32_t packed);

// What a directory scan learns about one database.
struct database_info {
  interned_uuid uuid = nil_uuid();
  std::filesystem::path path;
  std::filesystem::file_time_type last_write_time{};
  database_version version{};
  friend bool operator==(const database_info& a, const database_info& b) {
    return a.uuid == b.uuid && a.path == b.path;
  }
};

struct database_info_hash {
  std::size_t operator()(const database_info& info) const noexcept;
};

using database_info_set = boost::unordered_flat_set<database_info, database_info_hash>;

// ---- files and schema ----

// Opens or creates the file and sets its application id; creates no table.
database_handle create_empty_database(const std::filesystem::path& directory);
// Creates the tables or migrates them to the current version.
database_handle setup_database_schema(database_handle handle);
// A database at the current version, open read-write: a missing file is made whole under a
// temporary name and then linked into place, so no reader ever sees it half-made.
database_handle create_database(const std::filesystem::path& directory);
// An existing database of ours whose read (or write) version this library supports.
database_handle open_database(const std::filesystem::path& directory, bool read_only);
db_result<database_info> get_database_info(const std::filesystem::path& directory);
// The valid databases in the direct subdirectories (named by host UUIDs).
database_info_set enumerate_quillomat_databases(const std::filesystem::path& directory);
// Removes the directory's "sets.qldb" (nothing else); true when it is gone.
bool delete_database(const std::filesystem::path& directory);
// Sets the last write time of the directory and of its database file to now.
bool touch_database(const std::filesystem::path& directory);

// ---- loading ----

using host_list = boost::container::small_vector<QuillomatHost, 4>;
using set_list = boost::container::small_vector<QuillomatSet, 4>;
using rule_list = boost::container::small_vector<QuillomatRule, 4>;
using subscription_list = boost::container::small_vector<QuillomatSetSubscription, 4>;
using variable_list = boost::container::small_vector<QuillomatVariable, 4>;
using extension_list = boost::container::small_vector<QuillomatDataExtension, 4>;
using db_setting_list = boost::container::small_vector<QuillomatSetting, 4>;
using db_stats_list = boost::container::small_vector<QuillomatStats, 4>;
using blob_metadata_list = boost::container::small_vector<QuillomatBlobMetaData, 4>;
using digest_set = boost::unordered_flat_set<sha256_digest, sha256_digest_hash>;

// The latest versions the model lacks or holds older (every latest version when the model
// holds none of the kind).
host_list load_hosts_from_database(const database_handle& db, const QuillomatModel& model, metadata_list versions);
set_list load_sets_from_database(const database_handle& db, const QuillomatModel& model, metadata_list versions);
rule_list load_rules_from_database(const database_handle& db, const QuillomatModel& model, metadata_list versions);
subscription_list load_subscriptions_from_database(const database_handle& db, const QuillomatModel& model,
                                                   metadata_list versions);
variable_list load_variables_from_database(const database_handle& db, const QuillomatModel& model,
                                           metadata_list versions);
extension_list load_extensions_from_database(const database_handle& db, const QuillomatModel& model,
                                             metadata_list versions);
// Every settings row, or the rows of one key, oldest first.
db_setting_list load_settings_from_database(const database_handle& db, const QuillomatModel& model,
                                            std::string_view key);
db_stats_list load_stats_from_database(const database_handle& db, const QuillomatModel& model);
QuillomatModelMetaData load_model_metadata(const database_handle& db, const QuillomatModel& model, bool latest_only);
// Everything newer than the model holds, within the preload limit for expansion data.
std::optional<QuillomatModel> load_model_update_from_database(const database_handle& db, const QuillomatModel& model,
                                                              expansion_preload_option option);

db_result<std::string> load_blob_data_from_database(const database_handle& db, const sha256_digest& sha,
                                                    bool decompress);
blob_metadata_list load_blob_metadata_from_database(const database_handle& db,
                                                    std::span<const sha256_digest> digests);
digest_set load_blob_shas_from_database(const database_handle& db);
// The expansion data of the digests within the preload limit; digests the model holds are
// removed from the set first.
expansion_map load_expansion_data_from_database(const database_handle& db, const QuillomatModel& model,
                                                digest_set& digests, expansion_preload_option option);
expansion_map load_expansion_data_from_database(const database_handle& db, const QuillomatModel& model,
                                                expansion_preload_option option);
// The stored frames of the digests whose stored data take at most max_stored_size bytes; the
// larger ones and those the database lacks are left out.
expansion_map load_expansion_frames_from_database(const database_handle& db, std::span<const sha256_digest> digests,
                                                  std::size_t max_stored_size);
// A rule's expansion data as stored (one zstd frame), from the model or the rule's database.
db_result<std::string> load_compressed_expansion_data_from_database(const QuillomatRule& rule,
                                                                     const QuillomatModel& model);

// ---- saving ----

database_handle save_model_to_database(const QuillomatModel& model, database_handle db);
// Only what the database lacks: nothing at all when it holds everything.
database_handle save_model_update_to_database(const QuillomatModel& model, database_handle db);
database_handle save_blob_data_to_database(database_handle db, const sha256_digest& sha, time_point timestamp,
                                           std::uint64_t size, std::string_view data);
database_handle save_settings_to_database(std::span<const QuillomatSetting> settings, database_handle db);
database_handle save_stats_to_database(std::span<const QuillomatStats> stats, database_handle db);

// ---- maintenance ----

// Keeps the newest version of every record and the expansion data live rules use.
database_handle delete_all_outdated_entries(database_handle db);
database_handle delete_settings_from_database(database_handle db);
// SQLite's memory use, at debug level.
void log_database_stats();

}  // namespace quillomat
