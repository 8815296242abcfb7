#pragma once
// Real database files in a temporary folder that goes with the fixture, and a few helpers to
// run SQL on them directly.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "db/QuillomatDB.h"
#include "db/QuillomatDBInternal.h"
#include "foundation/BoostUtilsUuid.h"

namespace quillomat::test {

inline std::filesystem::path make_temp_folder() {
  const auto base = std::filesystem::temp_directory_path() / ("quillomat-db-test-" + to_string(random_uuid()));
  std::filesystem::create_directories(base);
  return base;
}

class DBFixture : public ::testing::Test {
 protected:
  void SetUp() override { root_ = make_temp_folder(); }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // A directory named by a new host UUID below the fixture's folder.
  std::filesystem::path host_dir(const std::string& name = {}) {
    const auto dir = root_ / (name.empty() ? to_string(random_uuid()) : name);
    std::filesystem::create_directories(dir);
    return dir;
  }

  // A database at the current version, open read-write.
  database_handle new_database(const std::filesystem::path& dir) {
    database_handle db = setup_database_schema(create_empty_database(dir));
    EXPECT_TRUE(db);
    return db;
  }

  std::filesystem::path root_;
};

// Runs SQL on the connection; the SQLite result code.
inline int exec(const database_handle& db, const std::string& sql) {
  return sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr);
}

// The first column of every row as text ("NULL" for NULL).
inline std::vector<std::string> query_column(const database_handle& db, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3_exec(
      db.get(), sql.c_str(),
      [](void* arg, int, char** texts, char**) {
        static_cast<std::vector<std::string>*>(arg)->push_back(texts[0] ? texts[0] : "NULL");
        return 0;
      },
      &out, nullptr);
  return out;
}

inline std::string query_one(const database_handle& db, const std::string& sql) {
  const auto rows = query_column(db, sql);
  return rows.empty() ? std::string("<no row>") : rows.front();
}

// A plain connection without our set-up, as another program would open the file.
inline database_handle open_plain(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  return database_handle(raw);
}

}  // namespace quillomat::test
