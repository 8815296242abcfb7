// Maintenance: rotated daily backups of the local database, the purge of superseded versions
// and unused expansion data, clearing the settings, and SQLite's memory figures.

#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "db/QuillomatDBInternal.h"
#include "foundation/DateUtils.h"

namespace quillomat {

namespace internal {

namespace {

constexpr std::int64_t backup_interval_ticks = 863999999999;

bool is_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "2026-03-01T08-15-00Z": only folders named so count as backups.
bool is_backup_name(std::string_view name) {
  if (name.size() != 20 || name[4] != '-' || name[7] != '-' || name[10] != 'T' || name[13] != '-' ||
      name[16] != '-' || name[19] != 'Z') {
    return false;
  }
  return is_digits(name.substr(0, 4)) && is_digits(name.substr(5, 2)) && is_digits(name.substr(8, 2)) &&
         is_digits(name.substr(11, 2)) && is_digits(name.substr(14, 2)) && is_digits(name.substr(17, 2));
}

void remove_failed_backup(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  if (ec) QLOG_WARN("remove_all {} failed with error {}", folder, ec.value());
}

}  // namespace

bool create_backup_database(const database_handle& source, const std::filesystem::path& backups,
                            time_point time) {
  const auto folder = backups / to_utc_backup_time_stamp_str(time);
  std::error_code ec;
  const auto status = std::filesystem::status(folder, ec);
  if (ec && status.type() != std::filesystem::file_type::not_found) {
    throw std::filesystem::filesystem_error("status", folder, ec);
  }
  if (status.type() == std::filesystem::file_type::directory) {
    QLOG_WARN("backup directory {} already exists", folder);
    return false;
  }
  if (!std::filesystem::create_directory(folder, ec) || ec) {
    QLOG_ERROR("create directory {} failed with error {}", folder, ec.value());
    return false;
  }
  const auto file = database_file_path(folder);
  bool ok = false;
  {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXRESCODE,
                                   nullptr);
    database_handle destination(raw);
    if (rc != SQLITE_OK) {
      QLOG_ERROR("sqlite3_open {} failed with error: {}", file, sqlite3_errstr(rc));
    } else if (sqlite3_backup* backup = sqlite3_backup_init(destination.get(), "main", source.get(), "main");
               backup == nullptr) {
      QLOG_ERROR("sqlite3_backup_init {} failed with error: {}", file, sqlite3_errmsg(destination.get()));
    } else {
      const int step = sqlite3_backup_step(backup, -1);
      const int finish = sqlite3_backup_finish(backup);
      if (step != SQLITE_DONE) {
        QLOG_ERROR("sqlite3_backup_step {} failed with error: {}", file, sqlite3_errstr(step));
      } else if (finish != SQLITE_OK) {
        QLOG_ERROR("sqlite3_backup_finish {} failed with error: {}", file, sqlite3_errstr(finish));
      } else {
        ok = true;
      }
    }
  }
  // A partial copy would count as the newest backup and hold off the next real one.
  if (!ok) remove_failed_backup(folder);
  return ok;
}

bool cleanup_and_create_backup_database(const database_handle& source, bool force,
                                        const std::filesystem::path& backups, time_point now) {
  std::error_code ec;
  // A fresh installation has no folder yet; its first backup makes it. Backups go into real
  // folders only: a link in the place of "backups" (or of a folder below it) would lead the
  // copies of the database elsewhere.
  std::vector<std::filesystem::path> steps{backups};
  if (backups.parent_path().filename() == "backups") steps.insert(steps.begin(), backups.parent_path());
  for (const auto& step : steps) {
    auto type = std::filesystem::symlink_status(step, ec).type();
    if (type == std::filesystem::file_type::not_found) {
      std::filesystem::create_directories(step, ec);
      if (ec) {
        QLOG_ERROR("create directory {} failed with error {}", step, ec.value());
        return false;
      }
      type = std::filesystem::symlink_status(step, ec).type();
    }
    if (type != std::filesystem::file_type::directory) {
      QLOG_ERROR("refusing to use {}: not a real directory", step);
      return false;
    }
  }
  std::set<std::filesystem::path, std::greater<>> folders;
  std::filesystem::directory_iterator it(backups, ec);
  if (ec) {
    QLOG_WARN("directory_iterator {} failed with error {}", backups, ec.value());
    return false;
  }
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) throw std::filesystem::filesystem_error("directory_iterator::operator++", backups, ec);
    const bool is_directory = it->symlink_status(ec).type() == std::filesystem::file_type::directory;
    if (ec) throw std::filesystem::filesystem_error("directory_entry::status", it->path(), ec);
    // Folders of other names are not ours to count, remove or read as times.
    if (is_directory && is_backup_name(it->path().filename().string())) folders.insert(it->path());
  }
  if (ec) throw std::filesystem::filesystem_error("directory_iterator::operator++", backups, ec);

  const std::size_t keep = force ? 3 : 4;
  bool removal_failed = false;
  std::size_t index = 0;
  for (const auto& folder : folders) {
    if (index++ < keep) continue;
    std::filesystem::remove_all(folder, ec);
    if (ec) {
      QLOG_WARN("remove_all {} failed with error {}", folder, ec.value());
      removal_failed = true;
    }
  }
  bool due = force || folders.empty();
  if (!due) {
    const time_point newest = from_utc_backup_time_stamp_str(folders.begin()->filename().string());
    due = to_ticks(now) - to_ticks(newest) > backup_interval_ticks;
  }
  if (removal_failed) return false;
  if (!due) return true;
  return create_backup_database(source, backups, now);
}

bool cleanup_and_create_backup_database(const database_handle& source, bool force,
                                        const std::filesystem::path& local_root) {
  if (local_root.empty()) {
    QLOG_ERROR("no local root for the backups of {}", database_main_file_name(source));
    return false;
  }
  return cleanup_and_create_backup_database(source, force, backups_directory(local_root), now());
}

}  // namespace internal

using namespace internal;

database_handle delete_all_outdated_entries(database_handle db) { return delete_all_outdated_entries(std::move(db), now()); }

database_handle delete_all_outdated_entries(database_handle db, time_point now) {
  const auto name = database_main_file_name(db);
  QLOG_DEBUG("deleting outdated entries from {}", name);
  // One pass over each table ordered by uuid instead of a lookup per row: the extensions
  // table has no index on uuid, and tens of thousands of rows would hold the write lock for
  // many seconds.
  std::vector<std::string> statements;
  for (const char* table : {"sets", "rules", "hosts", "subscriptions", "variables", "extensions"}) {
    statements.push_back(fmt::format(
        "\nDELETE FROM {0}\nWHERE rowid IN (SELECT rowid FROM (SELECT rowid, timestamp, max(timestamp) OVER "
        "(PARTITION BY uuid) AS newest FROM {0}) WHERE timestamp < newest);\n",
        table));
  }
  db = run_transaction(std::move(db), statements, {});
  if (!db) return {};
  // A blob saved lately may belong to a rule the host is about to save. Its save time comes
  // from the clock of the host that owns this database, as does now; the rules' own times are
  // those of documents and imports and say nothing of when the data were saved.
  const std::string blobs[] = {fmt::format(
      "\nDELETE FROM expansion_blobs\nWHERE sha NOT IN (SELECT expansion_sha FROM rules WHERE deleted == 0)\n"
      "AND timestamp < {};\n",
      to_epoch_milliseconds_str(now - std::chrono::hours(24)))};
  db = run_transaction(std::move(db), blobs, {});
  if (!db) return {};
  QLOG_DEBUG("deleted outdated entries from {}", name);
  return db;
}

database_handle delete_settings_from_database(database_handle db) {
  const auto name = database_main_file_name(db);
  QLOG_DEBUG("deleting settings from {}", name);
  const std::string statements[] = {"\nDELETE FROM settings;\n"};
  db = run_transaction(std::move(db), statements, {});
  if (db) QLOG_DEBUG("deleted settings from {}", name);
  return db;
}

void log_database_stats() {
  sqlite3_int64 current = 0;
  sqlite3_int64 highest = 0;
  const int rc = sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &highest, 0);
  if (rc == SQLITE_OK) {
    QLOG_DEBUG("sqlite3 memory usage {:.2f} MiB, memory peak {:.2f} MiB", current / 1048576.0, highest / 1048576.0);
  } else {
    QLOG_ERROR("sqlite3_status64 failed with error: {}", sqlite3_errstr(rc));
  }
}

}  // namespace quillomat
