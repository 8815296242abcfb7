#pragma once
// What a database holds, for the model-update save: the newest stored time of every record,
// remembered per database file while the file is unchanged, so that saving a model the
// database already holds costs a pass over the model rather than a read of every row.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include <boost/unordered/unordered_flat_map.hpp>

#include "foundation/DateUtils.h"
#include "model/QuillomatModel.h"

namespace quillomat::internal {

// Shards shared between the remembered state and the one a save grows from it.
using held_times = shared_shard_map<interned_uuid, time_point, interned_uuid_hash>;

// Per record kind: uuid -> the newest stored time, widened to the end of its millisecond
// (records keep 100 ns time stamps, the tables milliseconds).
struct held_versions {
  held_times hosts, sets, rules, subscriptions, variables, extensions;
};

time_point truncate_to_milliseconds_toward_zero(time_point t);
held_versions held_versions_of(const QuillomatModelMetaData& metadata);
void add_held_versions(held_versions& held, const QuillomatModel& written);
// The records the database does not hold at their time or later, the expansion data those
// rules use, and the statistics.
QuillomatModel model_update_of(const QuillomatModel& model, const held_versions& held);

// Identifies one state of a database file: any commit changes it.
struct database_file_key {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::uint32_t change_counter = 0;
  friend bool operator==(const database_file_key&, const database_file_key&) = default;
};

// Nothing for a file whose state cannot be told this way (unreadable, or in WAL mode, where
// commits leave the main file alone).
std::optional<database_file_key> read_database_file_key(const std::filesystem::path& file);
// True when after is the state right after one more commit on before's file.
bool follows_directly(const database_file_key& before, const database_file_key& after);

std::shared_ptr<const held_versions> find_held_versions(const std::filesystem::path& file,
                                                        const database_file_key& key);
void remember_held_versions(const std::filesystem::path& file, const database_file_key& key,
                            std::shared_ptr<const held_versions> held);
void forget_held_versions(const std::filesystem::path& file);
// Keeps what is remembered for the file across a change that writes no record version (a
// touch, statistics, settings), when before is the remembered state and after follows from it.
void carry_held_versions(const std::filesystem::path& file, const database_file_key& before,
                         const database_file_key& after);

}  // namespace quillomat::internal
