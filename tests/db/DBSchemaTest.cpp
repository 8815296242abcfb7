/*
 * Follows a database file through its life: creating, setting up the schema, migrating, opening,
 * listing, touching and deleting. Two numbers in the file header steer this: the application id
 * tells our files from foreign ones, and the packed version says which schema the file has and who
 * may read or write it. Set-up and version functions take the handle by move and return it, or an
 * empty one on failure. Connections from test::open_plain play the outsider that holds a lock or
 * leaves a foreign header.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "DBFixture.h"
#include "support/LogCapture.h"

namespace quillomat {
namespace {

using test::exec;
using test::query_one;

class DBSchema : public test::DBFixture {};

TEST_F(DBSchema, VersionsPackAsSchemaWriteRead) {
  // The members are listed as schema, read, write, but packed with the schema in the lowest byte,
  // then write, then read. {1, 3, 2} thus becomes 0x030201: read 3, write 2, schema 1.
  EXPECT_EQ(pack_database_version({2, 1, 1}), 0x010102u);
  EXPECT_EQ(pack_database_version({1, 3, 2}), 0x030201u);
  const database_version v = unpack_database_version(0x030201u);
  EXPECT_EQ(v.schema, 1);
  EXPECT_EQ(v.read, 3);
  EXPECT_EQ(v.write, 2);
}

TEST_F(DBSchema, NewFileGoesThroughBothVersionsToTheCurrentSchema) {
  const auto dir = host_dir();
  database_handle db = create_empty_database(dir);
  ASSERT_TRUE(db);
  EXPECT_EQ(static_cast<std::uint32_t>(internal::get_database_id(db)), database_application_id);
  // The id is written at creation while the version stays 0.0.0, which marks a file whose tables
  // are still to come.
  EXPECT_EQ(internal::get_database_version(db), (database_version{0, 0, 0}));
  test::LogCapture log;
  db = setup_database_schema(std::move(db));
  ASSERT_TRUE(db);
  EXPECT_EQ(internal::get_database_version(db), database_version_current);
  EXPECT_TRUE(log.contains("schema version updated to 2.1.1"));
  EXPECT_EQ(query_one(db, "SELECT count(*) FROM sqlite_schema WHERE type = 'table'"), "9");
  // SQLite also lists the indexes it creates itself for UNIQUE and PRIMARY KEY constraints, so a
  // changed constraint can alter this number too.
  EXPECT_EQ(query_one(db, "SELECT count(*) FROM sqlite_schema WHERE type = 'index'"), "9");
  // The column that only the second schema step adds, which proves that the migration ran after
  // the tables were made.
  EXPECT_EQ(query_one(db, "SELECT count(*) FROM pragma_table_info('sets') WHERE name = 'owner_id'"), "1");
  // A second set-up finds it current and changes nothing.
  test::LogCapture again;
  db = setup_database_schema(std::move(db));
  ASSERT_TRUE(db);
  EXPECT_TRUE(again.contains("schema 2 is up-to-date (expected 2)"));
}

TEST_F(DBSchema, CreateDatabaseMakesTheFileWholeBeforeItAppears) {
  const auto dir = host_dir();
  database_handle db = create_database(dir);
  ASSERT_TRUE(db);
  EXPECT_EQ(internal::get_database_version(db), database_version_current);
  EXPECT_EQ(query_one(db, "SELECT count(*) FROM sqlite_schema WHERE type = 'table'"), "9");
  // Closed before the folder is listed, so that files SQLite keeps beside an open database cannot
  // show up in the names.
  db.reset();
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"sets.qldb"}) << "no temporary file stays behind";
  // An existing file is opened and brought to the current version in place.
  const auto older = host_dir();
  // The returned handle is a temporary and closes at once, leaving a file with an id, version
  // 0.0.0 and no tables.
  ASSERT_TRUE(create_empty_database(older));
  db = create_database(older);
  ASSERT_TRUE(db);
  EXPECT_EQ(internal::get_database_version(db), database_version_current);
}

TEST_F(DBSchema, SchemaOneFileIsMigratedAndItsSetsGetANullOwner) {
  const auto dir = host_dir();
  database_handle db = create_empty_database(dir);
  // These statements make the tables of schema 1, without owner_id. Running them by hand and
  // setting the version gives a file as it is before the migration.
  std::vector<std::string_view> statements(internal::schema_statements().begin(), internal::schema_statements().end());
  db = internal::run_transaction(std::move(db), std::span<const std::string_view>(statements), {});
  db = internal::set_database_version(std::move(db), database_version_tables);
  ASSERT_TRUE(db);
  // There is no column list, so the values must match the columns of schema 1 in number and order;
  // this statement has to follow any change to that table.
  ASSERT_EQ(exec(db, "INSERT INTO sets VALUES(zeroblob(16),1,1,'',zeroblob(16),X'',"
                     "'','','','','',X'',0,0,0,'[]','{}','{}','','','',0.0,'[]',1,0)"),
            SQLITE_OK);
  db = setup_database_schema(std::move(db));
  ASSERT_TRUE(db);
  EXPECT_EQ(internal::get_database_version(db), database_version_current);
  // QUOTE turns a NULL into the text NULL, which tells it from an empty owner.
  EXPECT_EQ(query_one(db, "SELECT QUOTE(owner_id) FROM sets"), "NULL");
}

TEST_F(DBSchema, FailedMigrationLeavesTheVersionItHadSoSetUpCanCarryOn) {
  const auto dir = host_dir();
  database_handle db = create_empty_database(dir);
  std::vector<std::string_view> statements(internal::schema_statements().begin(), internal::schema_statements().end());
  db = internal::run_transaction(std::move(db), std::span<const std::string_view>(statements), {});
  db = internal::set_database_version(std::move(db), database_version_tables);
  // The column exists already, so the migration's ALTER fails: the version must stay 1.1.1.
  ASSERT_EQ(exec(db, "ALTER TABLE sets ADD COLUMN owner_id BLOB DEFAULT NULL;"), SQLITE_OK);
  db = setup_database_schema(std::move(db));
  EXPECT_FALSE(db);
  // The handle is gone after the failure, so the version is read through the path. Had it moved on
  // without its migration, a later set-up would take the file for current and skip the step.
  EXPECT_EQ(internal::get_database_version(internal::database_file_path(dir)), database_version_tables);
}

TEST_F(DBSchema, UntrustedSchemaStillCreatesInsertsAndReads) {
  // Connections never trust the schema; the JSON checks of the tables must work all the same.
  const auto dir = host_dir();
  database_handle db = new_database(dir);
  ASSERT_TRUE(db);
  ASSERT_EQ(exec(db, "INSERT INTO settings VALUES(1,'k','{\"a\":[1,2]}')"), SQLITE_OK);
  // The table's own check refuses the value, so it works although the schema is not trusted.
  EXPECT_NE(exec(db, "INSERT INTO settings VALUES(2,'k','{bad')"), SQLITE_OK);
  db.reset();
  database_handle reopened = open_database(dir, true);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(query_one(reopened, "SELECT value FROM settings"), "{\"a\":[1,2]}");
  // The answer compared is the first column: '[1,' is an unfinished array, so json_valid gives 0.
  EXPECT_EQ(query_one(reopened, "SELECT json_valid('[1,'), json_valid(NULL) IS NULL"), "0");
}

TEST_F(DBSchema, OpenChecksIdentityAndVersionBytes) {
  struct version_case {
    database_version version;
    bool opens_read_only;
    bool opens_read_write;
  };
  // Each way of opening looks at its own byte: read 2 stops the read-only open, write 2 the
  // read-write one. A higher schema number alone, as in 3.1.1, stops neither, while 0.0.0 stops
  // both.
  const version_case cases[] = {
      {{2, 1, 1}, true, true}, {{3, 1, 1}, true, true}, {{1, 2, 1}, false, true},
      {{1, 1, 2}, true, false}, {{0, 0, 0}, false, false},
  };
  for (const auto& c : cases) {
    const auto dir = host_dir();
    database_handle db = new_database(dir);
    db = internal::set_database_version(std::move(db), c.version);
    ASSERT_TRUE(db);
    db.reset();
    EXPECT_EQ(static_cast<bool>(open_database(dir, true)), c.opens_read_only) << int(c.version.read);
    EXPECT_EQ(static_cast<bool>(open_database(dir, false)), c.opens_read_write) << int(c.version.write);
  }
  const auto foreign = host_dir();
  {
    database_handle db = test::open_plain(internal::database_file_path(foreign));
    // 66050 is 0x010202: schema 2, write 2, read 1. The log must still complain about the id, not
    // about the version.
    ASSERT_EQ(exec(db, "PRAGMA application_id = 7; PRAGMA user_version = 66050; CREATE TABLE t(x);"), SQLITE_OK);
  }
  test::LogCapture log;
  EXPECT_FALSE(open_database(foreign, false));
  EXPECT_TRUE(log.contains("unsupported application_id 7 (expected 1366060404)"));
  EXPECT_FALSE(open_database(host_dir(), true));  // no file: never created
}

TEST_F(DBSchema, CreateEmptyDatabaseLeavesAMatchingHeaderAlone) {
  const auto dir = host_dir();
  { database_handle db = new_database(dir); }
  // Another connection holds the write lock: re-creating must neither fail nor write.
  database_handle other = test::open_plain(internal::database_file_path(dir));
  // BEGIN IMMEDIATE lets others read but not write, so a second creation that only compares the
  // header succeeds, and one that writes it would meet the lock.
  ASSERT_EQ(exec(other, "BEGIN IMMEDIATE;"), SQLITE_OK);
  database_handle again = create_empty_database(dir);
  EXPECT_TRUE(again);
  ASSERT_EQ(exec(other, "COMMIT;"), SQLITE_OK);
  // A file without our id gets it written.
  const auto plain = host_dir();
  { database_handle db = test::open_plain(internal::database_file_path(plain)); }
  database_handle created = create_empty_database(plain);
  ASSERT_TRUE(created);
  EXPECT_EQ(static_cast<std::uint32_t>(internal::get_database_id(created)), database_application_id);
}

TEST_F(DBSchema, InfoAndEnumerationAcceptOnlyValidDatabasesInUuidFolders) {
  const auto good = host_dir();
  { database_handle db = new_database(good); }
  host_dir("not-a-uuid");
  host_dir();  // named by a UUID, no file
  const auto fresh = host_dir();
  { database_handle db = create_empty_database(fresh); }  // id but no tables: schema 0
  std::filesystem::create_directories(root_ / "plain");
  { std::ofstream(root_ / "file.txt") << "x"; }

  test::LogCapture log;
  // The four skipped are the folder without a UUID name, the UUID folder without a file, the one
  // without tables, and "plain". The text file is no directory and is not counted.
  const auto found = enumerate_quillomat_databases(root_);
  ASSERT_EQ(found.size(), 1u);
  const database_info& info = *found.begin();
  EXPECT_EQ(to_string(info.uuid), good.filename().string());
  EXPECT_EQ(info.path, std::filesystem::canonical(good));
  EXPECT_EQ(info.version, database_version_current);
  EXPECT_TRUE(log.contains("skipped 4 missing or invalid database(s)"));
  EXPECT_TRUE(log.contains("ignoring directory"));

  auto not_uuid = get_database_info(root_ / "not-a-uuid");
  ASSERT_FALSE(not_uuid);
  // The two errors differ: a folder not named by a UUID is unavailable, while a file with our id
  // but no schema yet counts as missing.
  EXPECT_EQ(not_uuid.error(), db_error::unavailable);
  auto missing = get_database_info(fresh);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), db_error::missing);
}

// Another process writing the file holds its lock for a moment: the open and the scan wait
// for it, and a lock that stays is reported as a lock, not as a foreign file.
TEST_F(DBSchema, ALockedFileIsWaitedForAndNeverTakenForAForeignOne) {
  const auto dir = host_dir();
  { database_handle db = new_database(dir); }
  database_handle other = test::open_plain(internal::database_file_path(dir));
  ASSERT_EQ(exec(other, "BEGIN EXCLUSIVE;"), SQLITE_OK);
  {
    test::LogCapture log;
    // Cleared first, so the message found below must come from this open.
    clear_storage_error();
    // Nobody releases the lock here, so the open waits in vain and has to name the lock as the
    // cause.
    EXPECT_FALSE(open_database(dir, true));
    EXPECT_TRUE(log.contains("is locked by another connection"));
    EXPECT_FALSE(log.contains("application_id"));
    EXPECT_NE(last_storage_error().find("is locked by another connection"), std::string::npos);
  }
  // The lock is held for another 300 ms while the main thread already asks for the info, so the
  // call succeeds only if it waits longer than that.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    exec(other, "COMMIT;");
  });
  const auto info = get_database_info(dir);
  // Joined before the ASSERT: a failing ASSERT leaves the function, and destroying a thread not
  // yet joined ends the process. It also keeps both threads from using "other" at the same time.
  release.join();
  ASSERT_TRUE(info) << "released within the wait";
  EXPECT_EQ(info->version, database_version_current);
  ASSERT_EQ(exec(other, "BEGIN EXCLUSIVE;"), SQLITE_OK);
  std::thread release_again([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    exec(other, "COMMIT;");
  });
  // EXPECT, not ASSERT, so that the join below is reached even on failure.
  EXPECT_TRUE(open_database(dir, false));
  release_again.join();
}

TEST_F(DBSchema, PathsAreCanonicalThroughLinks) {
  const auto dir = host_dir();
  { database_handle db = new_database(dir); }
  const auto link_parent = root_ / "link";
  std::filesystem::create_directories(link_parent);
  // The link keeps the folder's UUID name, since a folder named otherwise is rejected.
  const auto link = link_parent / dir.filename();
  std::filesystem::create_directory_symlink(dir, link);
  auto info = get_database_info(link);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->path, std::filesystem::canonical(dir));
  database_handle db = open_database(link, true);
  ASSERT_TRUE(db);
  // The connection itself must be on the real path, not only the info, so that a file has one name
  // however it was reached.
  EXPECT_EQ(internal::database_main_file_name(db).parent_path(), info->path);
  // The folder part is resolved as well, and the true argument becomes mode=ro.
  EXPECT_EQ(internal::attach_uri(link / "sets.qldb", true),
            "file://" + internal::path_to_generic_utf8(std::filesystem::canonical(dir)) + "/sets.qldb?mode=ro");
}

TEST_F(DBSchema, DeleteAndTouch) {
  const auto dir = host_dir();
  // Deleting what does not exist counts as success.
  EXPECT_TRUE(delete_database(dir));  // nothing there
  { database_handle db = new_database(dir); }
  const auto file = internal::database_file_path(dir);
  const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
  // Set two days back, so the touch makes a jump that no coarse file clock can blur; the check
  // asks for more than one of these days.
  std::filesystem::last_write_time(file, old_time);
  EXPECT_TRUE(touch_database(dir));
  EXPECT_GT(std::filesystem::last_write_time(file), old_time + std::chrono::hours(24));
  EXPECT_TRUE(delete_database(dir));
  EXPECT_FALSE(std::filesystem::exists(file));
  // Only the file goes; its folder stays.
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  test::LogCapture log;
  EXPECT_FALSE(touch_database(root_ / "gone"));
  EXPECT_TRUE(log.contains("touch database directory"));
}

}  // namespace
}  // namespace quillomat
