/*
 * Exercises load_records and the integer callback with hand-written SQL. load_records takes an
 * optional count query, a select, a reader that turns one row into a value, and an optional
 * outcome. It returns either the rows in order or, after a failure, an empty vector, so the
 * outcome and the log level are what tell an empty table from a missing one or an error.
 */
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "DBFixture.h"
#include "support/LogCapture.h"

namespace quillomat {
namespace {

using internal::db_record;
using internal::load_records;
using test::exec;

// Works on a small table of its own in a database without the schema; the second row has a NULL in
// b.
class DBQuery : public test::DBFixture {
 protected:
  void SetUp() override {
    DBFixture::SetUp();
    dir_ = host_dir();
    db_ = create_empty_database(dir_);
    ASSERT_EQ(exec(db_, "CREATE TABLE t(a TEXT, b TEXT); INSERT INTO t VALUES('1','x'),('2',NULL),('3','z');"),
              SQLITE_OK);
  }
  // Joins both columns, so a single string shows the row order and the value of b. at() throws
  // when a column is missing from the record.
  static std::function<std::string(const db_record&)> first_a() {
    return [](const db_record& r) { return std::string(r.at("a")) + "/" + std::string(r.at("b")); };
  }
  std::filesystem::path dir_;
  database_handle db_;
};

TEST_F(DBQuery, RowsArriveInOrderWithLeftmostColumnAndEmptyNull) {
  // The select returns two columns named b, and the record keeps the leftmost, 'left'. The tables'
  // readers rely on this when they put QUOTE(x) AS x before the star.
  const auto rows = load_records<std::string>(db_, "SELECT count(*) FROM t;", "SELECT a, 'left' AS b, b FROM t;",
                                              first_a());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], "1/left");
  // The count query may be empty, the select may not: without it there are no rows. A NULL arrives
  // as empty text.
  const auto nulls = load_records<std::string>(db_, "", "SELECT a, b FROM t WHERE a = '2';", first_a());
  ASSERT_EQ(nulls.size(), 1u);
  EXPECT_EQ(nulls[0], "2/");
  EXPECT_TRUE(load_records<std::string>(db_, "SELECT count(*) FROM t;", "", first_a()).empty());
}

TEST_F(DBQuery, MissingTableIsEmptyAtDebugLevel) {
  test::LogCapture log;
  internal::query_outcome outcome{};
  // The count query fails first, so nothing is loaded although the select names a table that
  // exists.
  EXPECT_TRUE(load_records<std::string>(db_, "SELECT count(*) FROM nope;", "SELECT * FROM t;", first_a(), &outcome)
                  .empty());
  EXPECT_EQ(outcome, internal::query_outcome::no_table);
  EXPECT_TRUE(load_records<std::string>(db_, "", "SELECT * FROM nope;", first_a()).empty());
  EXPECT_EQ(log.count(spdlog::level::debug), 2u);
  EXPECT_EQ(log.count(spdlog::level::err), 0u);
}

TEST_F(DBQuery, ReaderThatThrowsFailsTheWholeLoad) {
  int calls = 0;
  test::LogCapture log;
  internal::query_outcome outcome{};
  const auto rows = load_records<std::string>(
      db_, "", "SELECT * FROM t;",
      [&calls](const db_record&) -> std::string {
        // The third row throws, and the two rows already read are dropped with it.
        if (++calls == 3) throw std::runtime_error("third");
        return "ok";
      },
      &outcome);
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(outcome, internal::query_outcome::failed);
  EXPECT_TRUE(log.contains("sqlite_select_records_callback failed with error: third"));
  // 4 is SQLITE_ABORT, which sqlite3_exec returns when its callback asks to stop. The exception is
  // caught before it could pass through SQLite's C code, and the call count of 3 shows that the
  // select was not tried again.
  EXPECT_TRUE(log.contains("failed with error 4"));
}

TEST_F(DBQuery, BusySelectIsRetried) {
  // An exclusive lock held past the first busy wait: the first attempt fails, a later one reads.
  database_handle other = test::open_plain(internal::database_file_path(dir_));
  ASSERT_EQ(exec(other, "BEGIN EXCLUSIVE;"), SQLITE_OK);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    exec(other, "COMMIT;");
  });
  test::LogCapture log;
  const auto rows = load_records<std::string>(db_, "", "SELECT * FROM t;", first_a());
  // The thread uses other by reference, so it is joined before the checks and before other goes
  // out of scope.
  release.join();
  EXPECT_EQ(rows.size(), 3u);
  EXPECT_TRUE(log.contains("trial 0 failed"));
  EXPECT_EQ(log.count(spdlog::level::err), 0u);
}

TEST_F(DBQuery, IntegerCallback) {
  struct int_case {
    const char* sql;
    std::uint32_t expected;
    bool logs;
  };
  // Numbers follow the same rules as in the codecs: leading digits count, signs and spaces are
  // refused, and 4294967296 is one too many for 32 bits. A row with two columns gives 0 as well,
  // but without a message.
  const int_case cases[] = {
      {"SELECT '42'", 42, false},      {"SELECT '0042'", 42, false},   {"SELECT '12abc'", 12, false},
      {"SELECT ''", 0, true},          {"SELECT NULL", 0, true},       {"SELECT '-1'", 0, true},
      {"SELECT '+1'", 0, true},        {"SELECT ' 1'", 0, true},       {"SELECT '4294967296'", 0, true},
      {"SELECT 1, 2", 0, false},
  };
  for (const auto& c : cases) {
    test::LogCapture log;
    // A start value that no case expects, so a 0 afterwards was really written by the callback.
    std::uint32_t value = 77;
    ASSERT_EQ(sqlite3_exec(db_.get(), c.sql, &internal::sqlite_to_integer_callback<std::uint32_t>, &value, nullptr),
              SQLITE_OK);
    EXPECT_EQ(value, c.expected) << c.sql;
    EXPECT_EQ(log.contains("conversion error"), c.logs) << c.sql;
  }
  std::uint32_t untouched = 77;
  sqlite3_exec(db_.get(), "SELECT 1 WHERE 0", &internal::sqlite_to_integer_callback<std::uint32_t>, &untouched,
               nullptr);
  // Without a row SQLite does not call the callback, so the caller's start value remains.
  EXPECT_EQ(untouched, 77u);
}

}  // namespace
}  // namespace quillomat
