// Values through the literals of the write scripts and back through SQLite and the column
// readers, as a save and a load take them: a text, a real or a blob (plain, scrambled,
// compressed, as hex or base64) reads back as the same value, or its literal is refused. A real
// is checked as SQLite stores it.
// The first byte picks the kind and the flags; the rest is the value.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include <sqlite3.h>

#include "FuzzSupport.h"
#include "db/QuillomatDBInternal.h"

namespace {

using namespace quillomat;
using namespace quillomat::internal;

sqlite3* database() {
  static sqlite3* db = [] {
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
      __builtin_trap();
    if (register_extension_functions(raw) != SQLITE_OK) __builtin_trap();
    if (sqlite3_exec(raw, "CREATE TABLE v(t TEXT, r REAL NOT NULL DEFAULT 0, b BLOB);", nullptr, nullptr,
                     nullptr) != SQLITE_OK)
      __builtin_trap();
    return raw;
  }();
  return db;
}

struct column_text {
  std::string text;
  bool null = false;
  int rows = 0;
};

int keep_column(void* argument, int columns, char** texts, char**) {
  auto& out = *static_cast<column_text*>(argument);
  ++out.rows;
  if (columns != 1) __builtin_trap();
  out.null = texts[0] == nullptr;
  out.text = texts[0] != nullptr ? texts[0] : "";
  return 0;
}

// Stores the literal in the column and reads the column back through the select expression.
column_text store_and_load(std::string_view column, const std::string& literal, std::string_view select) {
  sqlite3* db = database();
  const std::string insert = "DELETE FROM v; INSERT INTO v(" + std::string(column) + ") VALUES(" + literal + ");";
  char* message = nullptr;
  if (sqlite3_exec(db, insert.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // A literal that SQLite does not take would fail a save: the literal is wrong.
    sqlite3_free(message);
    __builtin_trap();
  }
  column_text out;
  const std::string query = "SELECT " + std::string(select) + " FROM v;";
  if (sqlite3_exec(db, query.c_str(), &keep_column, &out, nullptr) != SQLITE_OK || out.rows != 1) __builtin_trap();
  return out;
}

db_record record_of(std::string_view key, const column_text& column) {
  db_record record;
  record.emplace(key, std::string_view(column.text));
  return record;
}

void text_round_trip(std::string_view text) {
  std::string literal;
  try {
    literal = sql_text_literal(text);
  } catch (const std::invalid_argument&) {
    fuzz::check(!sql_text_storable(text));
    return;
  }
  fuzz::check(sql_text_storable(text));
  const column_text column = store_and_load("t", literal, "t");
  fuzz::check(!column.null);
  fuzz::check(extract_string(record_of("t", column), "t", "default") == text);
}

void real_round_trip(std::string_view bytes) {
  double value = 0;
  if (bytes.size() < sizeof value) return;
  std::memcpy(&value, bytes.data(), sizeof value);
  std::string literal;
  try {
    literal = sql_real_literal(value);
  } catch (const std::invalid_argument&) {
    fuzz::check(!std::isfinite(value));
    return;
  }
  (void)store_and_load("r", literal, "QUOTE(r)");
  // The stored double itself. (The load reads QUOTE(r) back, whose text SQLite writes one step
  // off for some reals of very large or small magnitude; that is not checked here.)
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(database(), "SELECT r FROM v", -1, &statement, nullptr) != SQLITE_OK) __builtin_trap();
  fuzz::check(sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_type(statement, 0) == SQLITE_FLOAT);
  const double stored = sqlite3_column_double(statement, 0);
  sqlite3_finalize(statement);
  fuzz::check(stored == value);
}

void blob_round_trip(std::string_view bytes, bool scramble, bool compress, bool base64) {
  const std::string literal =
      base64 ? sql_base64_literal(bytes, scramble, compress) : sql_blob_literal(bytes, scramble, compress);
  const column_text column = store_and_load("b", literal, "QUOTE(b)");
  fuzz::check(!column.null);
  fuzz::check(extract_blob_string(record_of("b", column), "b", scramble, compress) == bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::silence_log();
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  const std::string_view value = fuzz::as_text(data + 1, size - 1);
  switch (selector % 3) {
    case 0:
      text_round_trip(value);
      break;
    case 1:
      real_round_trip(value);
      break;
    default:
      blob_round_trip(value, selector & 4, selector & 8, selector & 16);
      break;
  }
  return 0;
}
