#pragma once
// Opening a connection to a database file, shared by creation, opening, the version read and
// the directory scan.

#include <filesystem>

#include <sqlite3.h>

#include "db/QuillomatDB.h"

namespace quillomat::internal {

constexpr int open_create_flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_EXRESCODE;
constexpr int open_read_only_plain_flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_EXRESCODE;

// A connection through the regular-files VFS; empty when a file is not regular or the open
// failed (logged).
database_handle open_connection(const std::filesystem::path& file, int flags);

}  // namespace quillomat::internal
