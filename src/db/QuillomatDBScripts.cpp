// Write scripts: one sqlite3_exec of BEGIN IMMEDIATE .. COMMIT per change, with the databases
// it reads from attached read-only, and the text and real literals the scripts are made of.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <fmt/std.h>

#include "db/QuillomatDBInternal.h"
#include "foundation/StringUtilsUrl.h"
#include "foundation/StringUtilsUtf8.h"

namespace quillomat {

void database_closer::operator()(sqlite3* db) const noexcept { sqlite3_close(db); }

namespace {
thread_local std::string storage_error;
}  // namespace

const std::string& last_storage_error() { return storage_error; }
void clear_storage_error() { storage_error.clear(); }

namespace internal {

void note_storage_error(std::string message) { storage_error = std::move(message); }

std::filesystem::path database_main_file_name(const database_handle& db) {
  if (!db) return {};
  const char* name = sqlite3_db_filename(db.get(), "main");
  return name != nullptr ? std::filesystem::path(name) : std::filesystem::path();
}

std::string attach_uri(const std::filesystem::path& file, bool read_only) {
  // SQLite names its files with links resolved, so attachments do the same: a file reached
  // through a link is then recognised as the one already open.
  std::error_code ec;
  std::filesystem::path full = std::filesystem::weakly_canonical(file, ec);
  if (ec) full = std::filesystem::absolute(file, ec);
  std::string text = path_to_generic_utf8(full);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  if (!text.empty() && text.front() != '/') text.insert(text.begin(), '/');
  std::string collapsed;
  collapsed.reserve(text.size());
  for (char c : text) {
    if (c == '/' && !collapsed.empty() && collapsed.back() == '/') continue;
    collapsed.push_back(c);
  }
  return "file://" + percent_encode(collapsed) + (read_only ? "?mode=ro" : "?mode=rw");
}

namespace {

// Leaves the connection as a new one would be: no open transaction, nothing attached.
void reset_connection_state(sqlite3* db, std::size_t attachments) {
  if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
  for (std::size_t n = 0; n < attachments; ++n) {
    const std::string detach = fmt::format("DETACH DATABASE qldb{};", n);
    sqlite3_exec(db, detach.c_str(), nullptr, nullptr, nullptr);
  }
}

template <typename Statement>
database_handle run_transaction_impl(database_handle db, std::span<const Statement> statements,
                                     std::span<const std::filesystem::path> attachments) {
  std::size_t capacity = 256 + 320 * attachments.size();
  for (const auto& statement : statements) capacity += statement.size() + 1;
  std::string script;
  script.reserve(capacity);
  for (std::size_t n = 0; n < attachments.size(); ++n) {
    std::error_code ec;
    const auto status = std::filesystem::status(attachments[n], ec);
    if (ec && status.type() != std::filesystem::file_type::not_found) {
      throw std::filesystem::filesystem_error("exists", attachments[n], ec);
    }
    if (status.type() == std::filesystem::file_type::not_found) continue;
    script += "ATTACH DATABASE '";
    script += attach_uri(attachments[n], true);
    script += "' AS qldb";
    script += std::to_string(n);
    script += ";\n";
  }
  script += "BEGIN IMMEDIATE;\n";
  for (const auto& statement : statements) {
    if (statement.empty()) continue;
    script += statement;
    script += '\n';
  }
  script += "COMMIT;\n";
  dump_sql_debug_file("run_transaction", script);

  const auto name = database_main_file_name(db);
  const int max_length = std::max(sqlite3_limit(db.get(), SQLITE_LIMIT_SQL_LENGTH, -1), 0);
  if (script.size() > static_cast<std::size_t>(max_length)) {
    QLOG_ERROR("sqlite3_exec {} statement too large: {} > {}", name, script.size(), max_length);
    note_storage_error(fmt::format("statement too large: {} > {}", script.size(), max_length));
    return {};
  }
  const int max_attached = std::max(sqlite3_limit(db.get(), SQLITE_LIMIT_ATTACHED, -1), 0);
  if (attachments.size() > static_cast<std::size_t>(max_attached)) {
    QLOG_ERROR("sqlite3_exec {} number of attached databases too big: {} > {}", name, attachments.size(),
               max_attached);
    return {};
  }
  sqlite3_busy_timeout(db.get(), 1000);
  int rc = SQLITE_OK;
  for (int attempt = 0; attempt < 4; ++attempt) {
    rc = sqlite3_exec(db.get(), script.c_str(), nullptr, nullptr, nullptr);
    if (!is_busy_or_locked(rc)) break;
    QLOG_WARN("sqlite3_exec {} transaction failed with error: {} ({})", name, sqlite3_errstr(rc),
              sqlite3_errmsg(db.get()));
    // A run that stopped at COMMIT keeps its transaction open and its files attached; the next
    // run must start from scratch or its ATTACH and BEGIN fail.
    reset_connection_state(db.get(), attachments.size());
  }
  if (rc != SQLITE_OK) {
    QLOG_ERROR("sqlite3_exec {} transaction failed with error: {} ({})", name, sqlite3_errstr(rc),
               sqlite3_errmsg(db.get()));
    note_storage_error(fmt::format("{} ({})", sqlite3_errstr(rc), sqlite3_errmsg(db.get())));
    return {};
  }
  // The sources are attached for this script only; left attached, the next script's ATTACH of
  // the same alias would fail.
  reset_connection_state(db.get(), attachments.size());
  return db;
}

}  // namespace

database_handle run_transaction(database_handle db, std::span<const std::string_view> statements,
                                std::span<const std::filesystem::path> attachments) {
  return run_transaction_impl(std::move(db), statements, attachments);
}

database_handle run_transaction(database_handle db, std::span<const std::string> statements,
                                std::span<const std::filesystem::path> attachments) {
  return run_transaction_impl(std::move(db), statements, attachments);
}

bool sql_text_storable(std::string_view text) {
  return text.find('\0') == std::string_view::npos && is_valid_utf8(text);
}

std::string sql_text_literal(std::string_view text) {
  // sqlite3_exec reads the script as a C string: a NUL would end it inside the literal.
  if (!sql_text_storable(text)) {
    throw std::invalid_argument(fmt::format("text {} holds a NUL byte or invalid UTF-8 and cannot be stored",
                                            quote_for_log(text.substr(0, 64))));
  }
  std::size_t quotes = 0;
  for (char c : text) quotes += c == '\'';
  std::string literal;
  literal.reserve(text.size() + 2 + quotes);
  literal.push_back('\'');
  for (char c : text) {
    literal.push_back(c);
    if (c == '\'') literal.push_back('\'');
  }
  literal.push_back('\'');
  return literal;
}

std::string sql_real_literal(double value) {
  if (!std::isfinite(value)) throw std::invalid_argument(fmt::format("real {} cannot be stored", value));
  // An integer below 2^53 reads back exactly as an integer literal.
  constexpr double exact_integer_bound = 9007199254740992.0;
  if (value == std::trunc(value) && std::fabs(value) < exact_integer_bound)
    return std::to_string(static_cast<std::int64_t>(value));
  // SQLite does not read every decimal text to the nearest double, so any other real is
  // written as its exact binary value: an integer mantissa scaled by powers of two, each step
  // of which is exact.
  int exponent = 0;
  const double fraction = std::frexp(value, &exponent);
  auto mantissa = static_cast<std::int64_t>(std::ldexp(fraction, 53));
  exponent -= 53;
  while (mantissa % 2 == 0) {
    mantissa /= 2;
    ++exponent;
  }
  std::string literal = "(CAST(" + std::to_string(mantissa) + " AS REAL)";
  for (int left = std::abs(exponent); left > 0;) {
    const int step = std::min(left, 62);
    literal += exponent < 0 ? '/' : '*';
    literal += std::to_string(std::uint64_t{1} << step);
    left -= step;
  }
  literal += ')';
  return literal;
}

}  // namespace internal
}  // namespace quillomat
