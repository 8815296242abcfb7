// What a database from a shared folder may be: regular files only, its tables real tables, and
// every load from it bounded in time. Another host, a teammate or a sync client writes those
// folders; a FIFO there blocks open(2) for ever, and a view over an endless query never returns.

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "db/QuillomatDBInternal.h"

namespace quillomat::internal {

namespace {

constexpr const char* regular_vfs_name = "quillomat-regular-files";

sqlite3_vfs* base_vfs = nullptr;
sqlite3_vfs regular_vfs{};

// The journals are opened by SQLite when it first reads (a hot journal, a WAL), long after
// the open: each is checked where SQLite opens it.
constexpr int checked_kinds = SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL |
                              SQLITE_OPEN_SUPER_JOURNAL;

int open_regular_only(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  if (name != nullptr && (flags & checked_kinds) != 0) {
    std::string reason;
    if (!is_regular_file_or_missing(name, reason)) {
      QLOG_WARN("skipping {}: {}", name, reason);
      file->pMethods = nullptr;
      return SQLITE_CANTOPEN;
    }
  }
  return base_vfs->xOpen(base_vfs, name, file, flags, out_flags);
}

std::atomic<std::int64_t> load_time_limit_ms{30000};

int past_deadline(void* argument) {
  const auto deadline = *static_cast<const std::chrono::steady_clock::time_point*>(argument);
  return std::chrono::steady_clock::now() > deadline ? 1 : 0;
}

}  // namespace

bool is_regular_file_or_missing(const std::filesystem::path& path, std::string& reason) {
  struct stat info {};
  // lstat: neither a link nor a FIFO is opened to look at it.
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return true;
    reason = fmt::format("cannot be looked at ({})", std::strerror(errno));
    return false;
  }
  if (S_ISREG(info.st_mode)) return true;
  reason = S_ISLNK(info.st_mode)   ? "a link, not a regular file"
           : S_ISFIFO(info.st_mode) ? "a FIFO, not a regular file"
           : S_ISDIR(info.st_mode)  ? "a directory, not a regular file"
                                    : "not a regular file";
  return false;
}

bool database_files_are_regular(const std::filesystem::path& file) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    std::filesystem::path path = file;
    path += suffix;
    std::string reason;
    if (!is_regular_file_or_missing(path, reason)) {
      QLOG_WARN("skipping {}: {}", path, reason);
      return false;
    }
  }
  return true;
}

const char* regular_files_vfs() {
  static std::once_flag once;
  std::call_once(once, [] {
    base_vfs = sqlite3_vfs_find(nullptr);
    if (base_vfs == nullptr) return;
    regular_vfs = *base_vfs;
    regular_vfs.pNext = nullptr;
    regular_vfs.zName = regular_vfs_name;
    regular_vfs.xOpen = &open_regular_only;
    if (sqlite3_vfs_register(&regular_vfs, 0) != SQLITE_OK) base_vfs = nullptr;
  });
  return base_vfs != nullptr ? regular_vfs_name : nullptr;
}

bool has_plain_tables(const database_handle& db) {
  // Only ordinary tables under our names, and no trigger anywhere: a view or a virtual table
  // in their place runs whatever its author wrote when we read, a trigger when we write.
  constexpr const char* sql =
      "SELECT type || ' ' || name FROM main.sqlite_schema WHERE type = 'trigger' OR (name IN ('hosts', 'sets', "
      "'rules', 'expansion_blobs', 'expansion_stats', 'subscriptions', 'settings', 'extensions', 'variables') AND "
      "(type <> 'table' OR sql LIKE 'CREATE VIRTUAL%')) LIMIT 1;";
  std::string found;
  const auto callback = [](void* argument, int columns, char** texts, char**) {
    if (columns > 0 && texts[0] != nullptr) *static_cast<std::string*>(argument) = texts[0];
    return 0;
  };
  const int rc = sqlite3_exec(db.get(), sql, callback, &found, nullptr);
  if (rc != SQLITE_OK) {
    QLOG_WARN("{}: its schema cannot be read: {} ({})", database_main_file_name(db), sqlite3_errstr(rc),
              sqlite3_errmsg(db.get()));
    return false;
  }
  if (!found.empty()) {
    QLOG_WARN("{}: refusing a database with the {} in place of a plain table", database_main_file_name(db), found);
    return false;
  }
  return true;
}

std::optional<std::string> database_damage(const database_handle& db) {
  std::string lines;
  const auto callback = [](void* argument, int columns, char** texts, char**) {
    auto& text = *static_cast<std::string*>(argument);
    if (columns > 0 && texts[0] != nullptr && text.size() < 1024) {
      if (!text.empty()) text += "; ";
      text += texts[0];
    }
    return 0;
  };
  const int rc = sqlite3_exec(db.get(), "PRAGMA quick_check;", callback, &lines, nullptr);
  if (rc != SQLITE_OK) return fmt::format("quick_check failed: {} ({})", sqlite3_errstr(rc), sqlite3_errmsg(db.get()));
  if (lines == "ok") return std::nullopt;
  return lines;
}

std::chrono::milliseconds synced_load_time_limit() { return std::chrono::milliseconds(load_time_limit_ms.load()); }

void set_synced_load_time_limit(std::chrono::milliseconds limit) { load_time_limit_ms.store(limit.count()); }

load_time_limit::load_time_limit(const database_handle& db)
    : db_(db.get()), deadline_(std::chrono::steady_clock::now() + synced_load_time_limit()) {
  // Every few thousand virtual machine steps: cheap beside the work, and an interrupted
  // statement fails like any other, so the load reports no result.
  if (db_ != nullptr) sqlite3_progress_handler(db_, 1000, &past_deadline, &deadline_);
}

load_time_limit::~load_time_limit() {
  if (db_ != nullptr) sqlite3_progress_handler(db_, 0, nullptr, nullptr);
}

}  // namespace quillomat::internal
