/*
 * Builds a zip archive in memory: the entries go into a temporary table, and one zipfile() query
 * over the table returns the archive as a blob. When preparing or running a statement fails, the
 * database is closed and a std::runtime_error carries SQLite's message.
 */
#pragma once
// Crafted zip archives for tests, written by SQLite's zipfile() aggregate, so any entry name,
// mode and content can be tried.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <sqlite3.h>

extern "C" int sqlite3_zipfile_init(sqlite3*, char**, const sqlite3_api_routines*);

namespace quillomat::test {

struct ZipSpec {
  std::string name;
  std::uint32_t mode = 0100644;
  std::string data;
};

// The archive's bytes.
inline std::string make_zip(const std::vector<ZipSpec>& entries) {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
  sqlite3_zipfile_init(db, nullptr, nullptr);
  // The message is copied first, because its text belongs to the connection. Callers finalize
  // their statement before this, since sqlite3_close refuses a connection with open statements.
  auto fail = [&](const char* what) {
    const std::string message = std::string(what) + ": " + sqlite3_errmsg(db);
    sqlite3_close(db);
    throw std::runtime_error(message);
  };
  if (sqlite3_exec(db, "CREATE TEMP TABLE e(n INTEGER PRIMARY KEY, name, mode, mtime, data)", nullptr, nullptr,
                   nullptr) != SQLITE_OK) {
    fail("create");
  }
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO e(name, mode, mtime, data) VALUES(?1, ?2, 1700000000, ?3)", -1, &insert,
                         nullptr) != SQLITE_OK) {
    fail("prepare");
  }
  for (const ZipSpec& entry : entries) {
    sqlite3_bind_text(insert, 1, entry.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 2, entry.mode);
    // The mask 0170000 keeps the file type bits: 0040755 gives 0040000, a directory, while the
    // default 0100644 gives 0100000, a regular file. A directory gets null data whatever the spec
    // holds.
    if ((entry.mode & 0170000) == 0040000) {
      sqlite3_bind_null(insert, 3);
    } else {
      sqlite3_bind_blob(insert, 3, entry.data.data(), static_cast<int>(entry.data.size()), SQLITE_TRANSIENT);
    }
    if (sqlite3_step(insert) != SQLITE_DONE) {
      sqlite3_finalize(insert);
      fail("insert");
    }
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_stmt* select = nullptr;
  // The key n grows with each insert, so ordering by it keeps the entries in the order of the
  // vector.
  if (sqlite3_prepare_v2(db, "SELECT zipfile(name, mode, mtime, data) FROM (SELECT * FROM e ORDER BY n)", -1,
                         &select, nullptr) != SQLITE_OK) {
    fail("prepare zipfile");
  }
  if (sqlite3_step(select) != SQLITE_ROW) {
    sqlite3_finalize(select);
    fail("zipfile");
  }
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(select, 0));
  // Copied before the statement is finalized, which frees the blob. SQLite returns a null pointer
  // for an empty blob.
  std::string archive(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(select, 0)));
  sqlite3_finalize(select);
  sqlite3_close(db);
  return archive;
}

}  // namespace quillomat::test
