/*
 * Works out which records of a model a save has to write, and caches that knowledge between saves.
 * Metadata read from the tables becomes a held_versions, model_update_of filters a model against
 * it, and add_held_versions folds in what was written. The cache maps a path to such a state and
 * to the database_file_key it was true for; a lookup with another key misses. One mutex guards the
 * map, while the states are shared as const, so a caller can go on reading its own without the
 * lock.
 */
#include "db/QuillomatDBSaveCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <string>
#include <unordered_map>

namespace quillomat::internal {

namespace {

// Keeps the newest time when a uuid turns up more than once. With 10,000 ticks to a millisecond, a
// stored 50,000 is held until 59,999, so a record at 53,000 counts as stored. A negative time was
// truncated up towards zero and already lies at or after the times it stands for.
void hold(held_times& times, const QuillomatMetaData& m) {
  // A stored millisecond covers every finer time stamp that truncates to it.
  const time_point until = to_ticks(m.timestamp) >= 0 ? m.timestamp + ticks(ticks_per_millisecond - 1) : m.timestamp;
  auto [it, inserted] = times.try_emplace(m.uuid, until);
  if (!inserted && until > it->second) it->second = until;
}

void hold_all(held_times& times, const metadata_list& list) {
  times.reserve(times.size() + list.size());
  for (const QuillomatMetaData& m : list) hold(times, m);
}

template <typename Record>
void hold_written(held_times& times, const record_map<Record>& written) {
  for (const auto& [uuid, record] : written) {
    // Truncating first gives the entry that reading the stored row back would give. Widening the
    // raw time would claim times past the end of the stored millisecond.
    hold(times, QuillomatMetaData{uuid, truncate_to_milliseconds_toward_zero(record.timestamp), {}});
  }
}

template <typename Record>
bool is_held(const held_times& times, const Record& record) {
  const auto found = times.find(record.uuid);
  return found != times.end() && found->second >= record.timestamp;
}

template <typename Record>
void copy_unheld(record_map<Record>& into, const record_map<Record>& from, const held_times& times) {
  for (const auto& [uuid, record] : from) {
    if (!is_held(times, record)) into.emplace(uuid, record);
  }
}

struct cache_entry {
  database_file_key key;
  std::shared_ptr<const held_versions> held;
};

std::mutex& cache_mutex() {
  static std::mutex m;
  return m;
}

// Callers lock cache_mutex first and keep it while they use the map. Paths are compared as text,
// so two spellings of one file make two entries.
std::unordered_map<std::string, cache_entry>& cache() {
  static std::unordered_map<std::string, cache_entry> entries;
  return entries;
}

constexpr std::size_t cache_capacity = 16;

}  // namespace

// The milliseconds the tables store for a time stamp (to_epoch_milliseconds_str truncates
// toward zero).
time_point truncate_to_milliseconds_toward_zero(time_point t) {
  // The remainder takes the sign of count: 12,345 becomes 10,000 and -12,345 becomes -10,000.
  const std::int64_t count = to_ticks(t);
  return from_ticks(count - count % ticks_per_millisecond);
}

held_versions held_versions_of(const QuillomatModelMetaData& metadata) {
  held_versions held;
  hold_all(held.hosts, metadata.hosts);
  hold_all(held.sets, metadata.sets);
  hold_all(held.rules, metadata.rules);
  hold_all(held.subscriptions, metadata.subscriptions);
  hold_all(held.variables, metadata.variables);
  hold_all(held.extensions, metadata.extensions);
  return held;
}

void add_held_versions(held_versions& held, const QuillomatModel& written) {
  hold_written(held.hosts, written.hosts);
  hold_written(held.sets, written.sets);
  hold_written(held.rules, written.rules);
  hold_written(held.subscriptions, written.subscriptions);
  hold_written(held.variables, written.variables);
  hold_written(held.extensions, written.extensions);
}

QuillomatModel model_update_of(const QuillomatModel& model, const held_versions& held) {
  QuillomatModel update;
  update.string_pool = model.string_pool;
  update.timestamp = model.timestamp;
  update.host_uuid = model.host_uuid;
  copy_unheld(update.hosts, model.hosts, held.hosts);
  copy_unheld(update.sets, model.sets, held.sets);
  copy_unheld(update.rules, model.rules, held.rules);
  copy_unheld(update.subscriptions, model.subscriptions, held.subscriptions);
  copy_unheld(update.variables, model.variables, held.variables);
  copy_unheld(update.extensions, model.extensions, held.extensions);
  // Needs the rules already filtered, so that expansion data goes along just for rules in the
  // update. Rules that share a sha bring it once, and a sha the model lacks is passed over.
  for (const auto& [uuid, rule] : update.rules) {
    const auto data = model.expansions.find(rule.expansion_sha);
    if (data != model.expansions.end()) update.expansions.try_emplace(data->first, data->second);
  }
  update.stats = model.stats;
  return update;
}

std::optional<database_file_key> read_database_file_key(const std::filesystem::path& file) {
  if (file.empty()) return std::nullopt;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::array<unsigned char, 28> header{};
  // Both calls use one descriptor, so identity and header belong to the same file even if the path
  // is replaced meanwhile. A file shorter than 28 bytes, such as an empty one, gives no key.
  const bool read = ::fstat(fd, &info) == 0 && ::pread(fd, header.data(), header.size(), 0) == 28;
  ::close(fd);
  // Bytes 18 and 19 are 1 for the rollback journal; 2 means WAL, whose commits go elsewhere.
  if (!read || header[18] != 1 || header[19] != 1) return std::nullopt;
  database_file_key key;
  key.device = info.st_dev;
  key.inode = info.st_ino;
  key.size = static_cast<std::uint64_t>(info.st_size);
  key.mtime_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  // SQLite stores the change counter big-endian: bytes 00 00 01 02 read as 258.
  key.change_counter = std::uint32_t{header[24]} << 24 | std::uint32_t{header[25]} << 16 |
                       std::uint32_t{header[26]} << 8 | std::uint32_t{header[27]};
  return key;
}

bool follows_directly(const database_file_key& before, const database_file_key& after) {
  return before.device == after.device && before.inode == after.inode &&
         after.change_counter == before.change_counter + 1;
}

std::shared_ptr<const held_versions> find_held_versions(const std::filesystem::path& file,
                                                        const database_file_key& key) {
  std::lock_guard lock(cache_mutex());
  const auto found = cache().find(file.string());
  if (found == cache().end() || !(found->second.key == key)) return nullptr;
  return found->second.held;
}

void remember_held_versions(const std::filesystem::path& file, const database_file_key& key,
                            std::shared_ptr<const held_versions> held) {
  std::lock_guard lock(cache_mutex());
  auto& entries = cache();
  // A path already present replaces its own entry and evicts nothing. Otherwise begin() picks an
  // arbitrary victim, which then misses at its next lookup.
  if (entries.size() >= cache_capacity && !entries.contains(file.string())) entries.erase(entries.begin());
  entries[file.string()] = cache_entry{key, std::move(held)};
}

void forget_held_versions(const std::filesystem::path& file) {
  std::lock_guard lock(cache_mutex());
  cache().erase(file.string());
}

void carry_held_versions(const std::filesystem::path& file, const database_file_key& before,
                         const database_file_key& after) {
  std::lock_guard lock(cache_mutex());
  const auto found = cache().find(file.string());
  // An entry remembered under a state other than before is left as it is.
  if (found == cache().end() || !(found->second.key == before)) return;
  // Only the same file, unchanged or one commit on.
  const bool same_file = before.device == after.device && before.inode == after.inode;
  const bool one_commit = after.change_counter == before.change_counter ||
                          after.change_counter == before.change_counter + 1;
  if (same_file && one_commit) found->second.key = after;
  else cache().erase(found);
}

}  // namespace quillomat::internal
