// Zip archives through SQLite's zipfile table on a connection of their own. The path or the
// archive's bytes are bound as the query's parameter, so no text of theirs becomes SQL.

#include "db/QuillomatDBZip.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include <sqlite3.h>

#include "foundation/Logger.h"

extern "C" int sqlite3_zipfile_init(sqlite3* db, char** error, const sqlite3_api_routines* api);

namespace quillomat {

namespace {

constexpr std::string_view entries_query = "SELECT name, mode, mtime, sz, data FROM zipfile(?1)";

struct connection_closer {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct statement_finalizer {
  void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};

std::optional<std::uint32_t> column_u32(sqlite3_stmt* statement, int column) {
  if (sqlite3_column_type(statement, column) != SQLITE_INTEGER) return std::nullopt;
  const sqlite3_int64 value = sqlite3_column_int64(statement, column);
  if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::string column_bytes(sqlite3_stmt* statement, int column) {
  const void* data = sqlite3_column_blob(statement, column);
  const int size = sqlite3_column_bytes(statement, column);
  if (data == nullptr || size <= 0) return {};
  return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

int bind_argument(sqlite3_stmt* statement, const zip_query_argument& argument) {
  if (argument.type == zip_query_argument::kind::blob) {
    // zipfile() takes a zero-length blob for an empty archive as well.
    return sqlite3_bind_blob64(statement, 1, argument.value.empty() ? "" : argument.value.data(),
                               argument.value.size(), SQLITE_STATIC);
  }
  return sqlite3_bind_text64(statement, 1, argument.value.data(), argument.value.size(), SQLITE_STATIC,
                             SQLITE_UTF8);
}

// zipfile() reads an archive held in memory wherever its offsets and sizes point, without
// checking them against the blob (it checks only the reads from a file). So every record it
// will touch is checked here, in the order it reads them: the end record, found as it finds it
// (the last signature in the final 64 KiB), each central directory entry with its name, extra
// field and comment, the local header it points to and the stored data behind that header. It
// also reads the name's last byte from a copy that ends at the first NUL, so a name that is
// empty or holds a NUL byte is refused; it scans the extra field's records without checking
// them against the field, so each must fit in it; and it reads a directory entry of a file
// into a buffer of 64 KiB, so an entry must fit in that.
// The records of an extra field: a 2-byte id, a 2-byte size and that many bytes; a time stamp
// record (0x5455) is read as a flags byte and, when its lowest bit is set, 4 bytes of time.
bool extra_records_fit(std::string_view extra) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(extra.data());
  std::size_t at = 0;
  while (at < extra.size()) {
    if (at + 4 > extra.size()) return false;
    const std::uint32_t id = bytes[at] | std::uint32_t{bytes[at + 1]} << 8;
    const std::size_t size = bytes[at + 2] | std::size_t{bytes[at + 3]} << 8;
    if (at + 4 + size > extra.size()) return false;
    if (id == 0x5455 && (size < 1 || ((bytes[at + 4] & 1) != 0 && size < 5))) return false;
    at += 4 + size;
  }
  return true;
}

bool archive_records_inside(std::string_view archive) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(archive.data());
  const std::uint64_t size = archive.size();
  const auto u16 = [&](std::uint64_t at) { return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8; };
  const auto u32 = [&](std::uint64_t at) { return u16(at) | u16(at + 2) << 16; };
  constexpr std::uint64_t end_search_window = 64 * 1024;
  constexpr std::uint64_t directory_entry_size = 46;
  constexpr std::uint64_t local_header_size = 30;

  const std::uint64_t window = std::min(size, end_search_window);
  const std::uint64_t window_begin = size - window;
  std::optional<std::uint64_t> end_record;
  for (std::uint64_t i = window; i >= 20 && !end_record; --i) {
    const std::uint64_t at = window_begin + i - 20;
    if (u32(at) == 0x06054b50) end_record = at;
  }
  if (!end_record) return true;  // zipfile() reports that itself

  const std::uint32_t entry_count = u16(*end_record + 8);
  std::uint64_t entry = u32(*end_record + 16);
  for (std::uint32_t i = 0; i < entry_count; ++i) {
    if (entry + directory_entry_size > size || u32(entry) != 0x02014b50) return false;
    const std::uint64_t compressed_size = u32(entry + 20);
    const std::uint64_t uncompressed_size = u32(entry + 24);
    const std::uint64_t variable_size = std::uint64_t{u16(entry + 28)} + u16(entry + 30) + u16(entry + 32);
    const std::uint64_t local_header = u32(entry + 42);
    const std::uint64_t name_size = u16(entry + 28);
    if (name_size == 0 || entry + directory_entry_size + variable_size > size) return false;
    if (directory_entry_size + variable_size > end_search_window) return false;
    if (archive.substr(entry + directory_entry_size, name_size).find('\0') != std::string_view::npos) return false;
    if (!extra_records_fit(archive.substr(entry + directory_entry_size + name_size, u16(entry + 30)))) return false;
    if (uncompressed_size > max_zip_entry_size) return false;
    if (local_header + local_header_size > size || u32(local_header) != 0x04034b50) return false;
    const std::uint64_t data = local_header + local_header_size + u16(local_header + 26) + u16(local_header + 28);
    if (data + compressed_size > size) return false;
    entry += directory_entry_size + variable_size;
  }
  return true;
}

// zipfile() checks what it reads from a file against the file's end, but not the name's length:
// the archive file is checked as an archive in memory is. A file that cannot be read is left
// to zipfile() to report.
bool archive_file_records_inside(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return true;
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return file.bad() || archive_records_inside(bytes);
}

}  // namespace

zip_entry_list get_zip_file_entries(std::string_view query, zip_query_argument argument) {
  const bool records_inside = argument.type == zip_query_argument::kind::blob
                                  ? archive_records_inside(argument.value)
                                  : archive_file_records_inside(std::string(argument.value));
  if (!records_inside) {
    QLOG_ERROR("sqlite3_exec {} failed with error: a record of the archive lies outside it or is malformed, "
               "or an entry is larger than {} bytes",
               query, max_zip_entry_size);
    return {};
  }
  sqlite3* raw = nullptr;
  const int open_rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  std::unique_ptr<sqlite3, connection_closer> db(raw);
  if (open_rc != SQLITE_OK) {
    QLOG_ERROR("sqlite3_open :memory: failed with error: {}", sqlite3_errstr(open_rc));
    return {};
  }
  if (const int rc = sqlite3_zipfile_init(db.get(), nullptr, nullptr); rc != SQLITE_OK) {
    QLOG_ERROR("sqlite3_zipfile_init failed with error: {}", sqlite3_errstr(rc));
    return {};
  }

  sqlite3_stmt* raw_statement = nullptr;
  int rc = sqlite3_prepare_v2(db.get(), query.data(), static_cast<int>(query.size()), &raw_statement, nullptr);
  std::unique_ptr<sqlite3_stmt, statement_finalizer> statement(raw_statement);
  if (rc == SQLITE_OK && statement == nullptr) {
    QLOG_ERROR("sqlite3_exec {} failed with error: the query holds no statement", query);
    return {};
  }
  if (rc == SQLITE_OK) rc = bind_argument(statement.get(), argument);
  if (rc != SQLITE_OK) {
    QLOG_ERROR("sqlite3_exec {} failed with error: {}", query, sqlite3_errmsg(db.get()));
    return {};
  }

  zip_entry_list entries;
  while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
    QuillomatZipEntry entry;
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
    entry.name = name != nullptr ? name : "";
    const auto mode = column_u32(statement.get(), 1);
    const auto mtime = column_u32(statement.get(), 2);
    const auto sz = column_u32(statement.get(), 3);
    if (!mode || !mtime || !sz) {
      QLOG_ERROR("sqlite3_exec {} failed with error: entry '{}' has a mode, time or size beyond 32 bits", query,
                 entry.name);
      return {};
    }
    entry.mode = *mode;
    entry.mtime = *mtime;
    entry.sz = *sz;
    entry.data = column_bytes(statement.get(), 4);
    entries.push_back(std::move(entry));
  }
  if (rc != SQLITE_DONE) {
    QLOG_ERROR("sqlite3_exec {} failed with error: {}", query, sqlite3_errmsg(db.get()));
    return {};
  }
  return entries;
}

namespace internal {

zip_entry_list list_zip_file_entries(const std::filesystem::path& path) {
  const std::string text = path.string();
  return get_zip_file_entries(entries_query, {zip_query_argument::kind::text, text});
}

zip_entry_list list_zip_data_entries(std::string_view archive) {
  return get_zip_file_entries(entries_query, {zip_query_argument::kind::blob, archive});
}

}  // namespace internal

}  // namespace quillomat
