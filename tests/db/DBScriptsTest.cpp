/*
 * Runs scripts through run_transaction on database files and checks both the returned handle and
 * the rows left behind, then checks the text built for SQL literals and attach URIs. The script
 * tests share one path: scratch opens a database with the table t, run moves its handle into the
 * transaction, and the handle that comes back is empty when the script failed. A test that goes on
 * after a failure therefore has to open the folder again. The literal tests need no database file;
 * real numbers are read back through an in-memory one.
 */
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DBFixture.h"
#include "support/LogCapture.h"

namespace quillomat {
namespace {

using internal::run_transaction;
using test::exec;
using test::query_one;

class DBScripts : public test::DBFixture {
 protected:
  // IF NOT EXISTS lets a test call this twice on one folder, as the limits test does after its
  // first run has used up the handle. The check is an EXPECT because an ASSERT can't be used in a
  // function that returns a value.
  database_handle scratch(const std::filesystem::path& dir) {
    database_handle db = create_empty_database(dir);
    EXPECT_EQ(exec(db, "CREATE TABLE IF NOT EXISTS t(x TEXT);"), SQLITE_OK);
    return db;
  }
  // The handle is moved in and comes back as the result, so callers assign it to their variable
  // again. The span refers to the by-value parameter, which lives until run_transaction has
  // returned.
  database_handle run(database_handle db, std::vector<std::string> statements,
                      std::vector<std::filesystem::path> attachments = {}) {
    return run_transaction(std::move(db), std::span<const std::string>(statements), attachments);
  }
};

// With no statements, only the transaction frame is left to run; a handle that is still set means
// this counted as success.
TEST_F(DBScripts, EmptyListStillCommits) {
  database_handle db = scratch(host_dir());
  db = run(std::move(db), {});
  EXPECT_TRUE(db);
}

TEST_F(DBScripts, FailedScriptWritesNothingAndClosesTheConnection) {
  const auto dir = host_dir();
  database_handle db = scratch(dir);
  // The first insert is valid and the second names a table that doesn't exist, so there is a row
  // to roll back when the script fails.
  db = run(std::move(db), {"INSERT INTO t VALUES('a');", "INSERT INTO missing VALUES(1);"});
  EXPECT_FALSE(db);
  // Opens the same file through a new connection. A count of "0", not a failed query, shows that
  // the table is still there and the row 'a' is not.
  database_handle check = create_empty_database(dir);
  EXPECT_EQ(query_one(check, "SELECT count(*) FROM t"), "0");
}

TEST_F(DBScripts, MissingAttachmentKeepsTheNumbersOfTheOthers) {
  const auto source = host_dir();
  {
    // The inner scope ends this handle before the script attaches the same file.
    database_handle db = scratch(source);
    ASSERT_EQ(exec(db, "INSERT INTO t VALUES('from source');"), SQLITE_OK);
  }
  database_handle db = scratch(host_dir());
  // The schema number is the position in the attachment list: the missing path holds 0, so the
  // source at position 1 is still qldb1. Numbering just the files that exist would make it qldb0
  // and break the statement.
  db = run(std::move(db), {"INSERT INTO t SELECT x FROM qldb1.t;"},
           {root_ / "nowhere" / "sets.qldb", internal::database_file_path(source)});
  ASSERT_TRUE(db);
  EXPECT_EQ(query_one(db, "SELECT x FROM t"), "from source");
  // Attachments are read-only and gone after the script.
  EXPECT_EQ(query_one(db, "SELECT count(*) FROM pragma_database_list"), "1");
}

TEST_F(DBScripts, LimitsAreCheckedBeforeAnythingRuns) {
  const auto dir = host_dir();
  // None of these paths exists, yet the error expected is the one about their number, so the count
  // covers the list as given.
  std::vector<std::filesystem::path> eleven(11, root_ / "none.qldb");
  test::LogCapture log;
  database_handle db = run(scratch(dir), {"INSERT INTO t VALUES('a');"}, eleven);
  EXPECT_FALSE(db);
  EXPECT_TRUE(log.contains("number of attached databases too big: 11 > 10"));

  db = scratch(dir);
  // "BEGIN IMMEDIATE;\n" + "COMMIT;\n" frame the statement and its line feed.
  const std::string statement = "INSERT INTO t VALUES('b');";
  // 17 + 26 + 1 + 8 = 52 bytes. With the limit at 52 the script runs, with 51 it is refused, which
  // pins the size check to the exact byte.
  const int length = static_cast<int>(17 + statement.size() + 1 + 8);
  sqlite3_limit(db.get(), SQLITE_LIMIT_SQL_LENGTH, length);
  db = run(std::move(db), {statement});
  ASSERT_TRUE(db);
  sqlite3_limit(db.get(), SQLITE_LIMIT_SQL_LENGTH, length - 1);
  db = run(std::move(db), {statement});
  EXPECT_FALSE(db);
  EXPECT_TRUE(log.contains("statement too large"));
}

// Another connection holds the write lock at BEGIN, or a read lock that blocks COMMIT, for
// longer than one busy wait; the retry must start clean and succeed once it lets go.
TEST_F(DBScripts, BusyRunIsRetriedFromACleanConnection) {
  // The run attaches this file, so a retry has to attach it again; an attachment left from the
  // first try would still occupy the schema name.
  const auto source = host_dir();
  { database_handle db = scratch(source); }
  for (const bool block_commit : {false, true}) {
    SCOPED_TRACE(block_commit ? "busy at COMMIT" : "busy at BEGIN");
    const auto dir = host_dir();
    database_handle db = scratch(dir);
    database_handle other = test::open_plain(internal::database_file_path(dir));
    if (block_commit) {
      // A plain BEGIN takes no lock. The SELECT takes a read lock that lasts until COMMIT, so the
      // script can begin and insert but can't finish its own COMMIT.
      ASSERT_EQ(exec(other, "BEGIN; SELECT count(*) FROM t;"), SQLITE_OK);
    } else {
      ASSERT_EQ(exec(other, "BEGIN IMMEDIATE;"), SQLITE_OK);
    }
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      exec(other, block_commit ? "COMMIT;" : "ROLLBACK;");
    });
    test::LogCapture log;
    db = run(std::move(db), {"INSERT INTO t VALUES('kept');"}, {internal::database_file_path(source)});
    // Join before the ASSERT below: it returns on failure, and destroying a thread that is still
    // joinable ends the process.
    release.join();
    ASSERT_TRUE(db);
    // One warning stands for one retry, and one row shows that the insert of the abandoned try was
    // not kept beside the second.
    EXPECT_EQ(log.count(spdlog::level::warn), 1u);
    EXPECT_EQ(query_one(db, "SELECT count(*) FROM t"), "1");
  }
}

TEST(DBLiterals, Text) {
  struct text_case {
    std::string text;
    std::string literal;
  };
  // Quotes are doubled and everything else stays as it is, backslashes and line feeds included.
  // Two quotes thus become four, plus the two that enclose the literal: six.
  const text_case cases[] = {
      {"", "''"},
      {"it's", "'it''s'"},
      {"''", "''''''"},
      {"line\nbreak \\ back", "'line\nbreak \\ back'"},
      {"\xF0\x9F\x98\x80", "'\xF0\x9F\x98\x80'"},
  };
  for (const auto& c : cases) EXPECT_EQ(internal::sql_text_literal(c.text), c.literal);
  // The explicit length keeps the NUL in the string; without it the text would end after "a" and
  // be valid.
  EXPECT_THROW(internal::sql_text_literal(std::string("a\0b", 3)), std::invalid_argument);
  // 0xC3 starts a two-byte UTF-8 sequence, but 0x28 can't continue one.
  EXPECT_THROW(internal::sql_text_literal("\xC3\x28"), std::invalid_argument);
}

TEST(DBLiterals, RealRoundTripsThroughSQLite) {
  database_handle db;
  {
    sqlite3* raw = nullptr;
    sqlite3_open(":memory:", &raw);
    db.reset(raw);
  }
  // The last ones SQLite read one step off from their shortest decimal text (found by fuzzing).
  const double values[] = {0.0,
                           0.5,
                           1234.0,
                           0.1234567,
                           1e-9,
                           123456789.123456789,
                           1e300,
                           -2.5,
                           0.1,
                           9007199254740993.0 * 2,
                           std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::min(),
                           std::bit_cast<double>(std::uint64_t{0x00F80000967A0000})};
  for (const double v : values) {
    const std::string literal = internal::sql_real_literal(v);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.get(), ("SELECT " + literal).c_str(), -1, &statement, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    // Compared exactly, with no tolerance: the literal must give back the same double, down to the
    // smallest denormal.
    EXPECT_EQ(sqlite3_column_double(statement, 0), v) << literal;
    sqlite3_finalize(statement);
  }
  EXPECT_EQ(internal::sql_real_literal(1234.0), "1234");
  // A fraction is written as a whole number divided by a power of two, here -5/2, so SQLite never
  // has to parse a decimal. The CAST keeps the division from being an integer one, which would
  // give -2.
  EXPECT_EQ(internal::sql_real_literal(-2.5), "(CAST(-5 AS REAL)/2)");
  // 2^70 is split into 2^62 * 2^8, since a single factor of 2^70 would not fit SQLite's signed
  // 64-bit integers.
  EXPECT_EQ(internal::sql_real_literal(0x1p70), "(CAST(1 AS REAL)*4611686018427387904*256)");
  EXPECT_THROW(internal::sql_real_literal(std::nan("")), std::invalid_argument);
  EXPECT_THROW(internal::sql_real_literal(std::numeric_limits<double>::infinity()), std::invalid_argument);
}

TEST(DBLiterals, AttachUri) {
  // An unescaped "#" would start the URI's fragment and cut the file name short. The flag selects
  // mode=ro or mode=rw, and neither creates a missing file.
  EXPECT_EQ(internal::attach_uri("/tmp//a b/x#y.qldb", true), "file:///tmp/a%20b/x%23y.qldb?mode=ro");
  EXPECT_EQ(internal::attach_uri("/tmp/x.qldb", false), "file:///tmp/x.qldb?mode=rw");
}

}  // namespace
}  // namespace quillomat
