/*
 * Tests the upkeep of a database: dated backup folders, and the purge of outdated rows and unused
 * expansion data. The backup tests hand the current time to the function, so that ages and folder
 * names are exact without waiting. The purge tests save several versions of records, shift their
 * times by hours, and count what is left after delete_all_outdated_entries. The functions that
 * change a database take the handle by move and return it, so each result has to be assigned back
 * before the next query.
 */
#include <chrono>
#include <fstream>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "DBFixture.h"
#include "foundation/DateUtils.h"
#include "foundation/StringUtilsBytes.h"
#include "support/LogCapture.h"

namespace quillomat {
namespace {

using internal::cleanup_and_create_backup_database;
using test::exec;
using test::query_one;

// Holds a saved database with one rule and the path of a backups folder that SetUp only names. The
// first backup has to create that folder itself.
class DBBackups : public test::DBFixture {
 protected:
  void SetUp() override {
    DBFixture::SetUp();
    db_ = save_model_to_database(test::full_model(), new_database(host_dir()));
    backups_ = root_ / "AppData" / "backups";
  }
  // Throws while the backups folder does not exist, so call it only after a backup attempt or
  // make_backup_folder(). The time stamps have a fixed width, so the set lists them from oldest to
  // newest.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(backups_)) out.insert(e.path().filename().string());
    return out;
  }
  // Times count from a fixed morning, which makes the folder names predictable: day(5, -1) is
  // 2026-03-06T07:59:59Z, one second short of five days.
  static time_point day(int n, int seconds = 0) {
    return from_utc_iso_time_stamp_str("2026-03-01T08:00:00Z") + std::chrono::hours(24 * n) +
           std::chrono::seconds(seconds);
  }
  // An empty folder is enough, since the clean-up goes by the name.
  void make_backup_folder(time_point t) {
    std::filesystem::create_directories(backups_ / to_utc_backup_time_stamp_str(t));
  }
  database_handle db_;
  std::filesystem::path backups_;
};

TEST_F(DBBackups, FirstBackupCreatesTheFolderAndCopiesTheDatabase) {
  ASSERT_TRUE(cleanup_and_create_backup_database(db_, false, backups_, day(0)));
  EXPECT_EQ(names(), std::set<std::string>{"2026-03-01T08-00-00Z"});
  // Opening the copy and counting its rule shows that the folder holds a usable database and not
  // just a file.
  database_handle copy = open_database(backups_ / "2026-03-01T08-00-00Z", true);
  ASSERT_TRUE(copy);
  EXPECT_EQ(query_one(copy, "SELECT count(*) FROM rules"), "1");
  EXPECT_EQ(internal::get_database_version(copy), database_version_current);
}

TEST_F(DBBackups, TheLocalRootGivesTheBackupsFolderAndAnEmptyOneNothing) {
  {
    test::LogCapture log;
    // Without a time argument the path is the local root, to which the function adds "backups"
    // itself; with one, the path is the backups folder. An empty root must end the call before
    // anything is created.
    EXPECT_FALSE(cleanup_and_create_backup_database(db_, true, std::filesystem::path()));
    EXPECT_TRUE(log.contains("no local root for the backups of"));
    EXPECT_FALSE(std::filesystem::exists(backups_));
  }
  ASSERT_TRUE(cleanup_and_create_backup_database(db_, true, root_ / "AppData"));
  ASSERT_EQ(names().size(), 1u);
  database_handle copy = open_database(backups_ / *names().begin(), true);
  ASSERT_TRUE(copy);
  EXPECT_EQ(query_one(copy, "SELECT count(*) FROM rules"), "1");
}

TEST_F(DBBackups, OneBackupADayKeepingFourOrThreeWhenForced) {
  // Folders for 1 to 5 March, all at 08:00.
  for (int d = 0; d < 5; ++d) make_backup_folder(day(d));
  // Unforced, the newest is less than a day old: the oldest goes, no new one.
  ASSERT_TRUE(cleanup_and_create_backup_database(db_, false, backups_, day(5, -1)));
  // The newest folder is 24 hours less one second old. Of the five, the four newest stay and 1
  // March goes.
  EXPECT_EQ(names().size(), 4u);
  EXPECT_FALSE(names().contains("2026-03-01T08-00-00Z"));
  // Exactly a day: a new one.
  ASSERT_TRUE(cleanup_and_create_backup_database(db_, false, backups_, day(5)));
  // Four were there, none had to go, and 6 March came on top.
  EXPECT_EQ(names().size(), 5u);
  EXPECT_TRUE(names().contains("2026-03-06T08-00-00Z"));
  // Forced: three stay and a new one is made.
  ASSERT_TRUE(cleanup_and_create_backup_database(db_, true, backups_, day(5, 30)));
  // Of 2 to 6 March the last three stay, and the forced backup at 08:00:30 makes four; 2 and 3
  // March are gone.
  EXPECT_EQ(names().size(), 4u);
  EXPECT_FALSE(names().contains("2026-03-03T08-00-00Z"));
  // Twice within the same second: the second finds its folder.
  test::LogCapture log;
  // Folder names have a resolution of one second, so the same time gives the same name and the
  // call fails instead of writing into the existing backup.
  EXPECT_FALSE(cleanup_and_create_backup_database(db_, true, backups_, day(5, 30)));
  EXPECT_TRUE(log.contains("already exists"));
}

TEST_F(DBBackups, OtherEntriesAreNeitherCountedNorRemoved) {
  // Sorted by name, "zzz" would come last and pass for the newest backup, and the text file below
  // would come first and be removed as the oldest. Neither is a folder named by a time stamp.
  std::filesystem::create_directories(backups_ / "notes");
  std::filesystem::create_directories(backups_ / "zzz");
  { std::ofstream(backups_ / "2026-01-01T00-00-00Z.txt") << "x"; }
  for (int d = 0; d < 4; ++d) make_backup_folder(day(d));
  test::LogCapture log;
  ASSERT_TRUE(cleanup_and_create_backup_database(db_, false, backups_, day(3, 60)));
  EXPECT_EQ(log.count(spdlog::level::err), 0u);
  EXPECT_TRUE(names().contains("notes"));
  EXPECT_TRUE(names().contains("zzz"));
  EXPECT_TRUE(names().contains("2026-01-01T00-00-00Z.txt"));
  // Three foreign entries and four backups. The newest backup is 60 seconds old, so no new one was
  // made.
  EXPECT_EQ(names().size(), 7u);
}

TEST_F(DBBackups, FailedBackupLeavesNoFolderBehind) {
  // Another connection holds the source exclusively: the one-step copy cannot read it.
  database_handle other = test::open_plain(internal::database_main_file_name(db_));
  // Blocks readers too, and db_ is the source that the backup has to read.
  ASSERT_EQ(exec(other, "BEGIN EXCLUSIVE;"), SQLITE_OK);
  test::LogCapture log;
  EXPECT_FALSE(cleanup_and_create_backup_database(db_, false, backups_, day(0)));
  EXPECT_TRUE(log.contains("sqlite3_backup_step"));
  // The backups folder itself stays, or names() would throw; only the dated folder inside it was
  // taken away again.
  EXPECT_TRUE(names().empty());
  ASSERT_EQ(exec(other, "COMMIT;"), SQLITE_OK);
  // The failed attempt does not count as the newest backup.
  EXPECT_TRUE(cleanup_and_create_backup_database(db_, false, backups_, day(0, 10)));
  EXPECT_EQ(names(), std::set<std::string>{"2026-03-01T08-00-10Z"});
}

class DBPurge : public test::DBFixture {};

TEST_F(DBPurge, KeepsTheNewestVersionsAndTheBlobsLiveRulesUse) {
  const auto dir = host_dir();
  // Three saves into one database follow: the model, a copy of it with another rule, and a later
  // model in which that rule is deleted and the set is an hour newer.
  QuillomatModel model = test::full_model();
  database_handle db = save_model_to_database(model, new_database(dir));
  // A second rule, then a newer deleted version of it whose data nothing else uses.
  QuillomatModel second = model;
  QuillomatRule gone = second.rules.writable().begin()->second;
  second.rules.clear();
  gone.uuid = random_uuid();
  // The rule needs data of its own, so that its deletion leaves one blob without a user.
  gone.expansion_sha = sha256("only the second rule");
  second.expansions.clear();
  second.expansions.emplace(gone.expansion_sha, QuillomatExpansion{zstd_compress("only the second rule")});
  second.rules.emplace(gone.uuid, gone);
  db = save_model_to_database(second, std::move(db));
  QuillomatModel newer = test::full_model();
  newer.rules.clear();
  newer.expansions.clear();
  // Newer than the data rows the saves wrote, which carry the time of the save.
  gone.timestamp = now_ms() + std::chrono::hours(1);
  gone.deleted = true;
  newer.rules.emplace(gone.uuid, gone);
  newer.sets = model.sets;
  for (auto& [uuid, set] : newer.sets.writable()) set.timestamp += std::chrono::hours(1);
  db = save_model_to_database(newer, std::move(db));
  ASSERT_TRUE(db);
  // A blob saved through the blob API for a rule that is not saved yet, within a day of the purge.
  const time_point purge_time = now_ms() + std::chrono::hours(25);
  // The 8 is the length of "upcoming" before compression.
  db = save_blob_data_to_database(std::move(db), sha256("upcoming"), now_ms() + std::chrono::hours(2), 8,
                                  zstd_compress("upcoming"));
  // The first rule once and the second rule in two versions. The sets are three as well, because
  // each of the three saves wrote a row for the same set.
  ASSERT_EQ(query_one(db, "SELECT count(*) FROM rules"), "3");
  ASSERT_EQ(query_one(db, "SELECT count(*) FROM sets"), "3");
  ASSERT_EQ(query_one(db, "SELECT count(*) FROM expansion_blobs"), "3");

  db = delete_all_outdated_entries(std::move(db), purge_time);
  ASSERT_TRUE(db);
  // The first rule and the deleted version of the second. The deleted row stays as the newest of
  // its rule, but it no longer keeps the expansion data alive.
  EXPECT_EQ(query_one(db, "SELECT count(*) FROM rules"), "2");
  EXPECT_EQ(query_one(db, "SELECT count(*) FROM sets"), "1");
  EXPECT_EQ(query_one(db, "SELECT count(*) FROM hosts"), "3");  // two rows of one time stamp both stay
  EXPECT_TRUE(load_blob_data_from_database(db, model.rules.writable().begin()->second.expansion_sha, true));
  EXPECT_FALSE(load_blob_data_from_database(db, sha256("only the second rule"), true));
  EXPECT_TRUE(load_blob_data_from_database(db, sha256("upcoming"), true));
  EXPECT_EQ(query_one(db, "SELECT count(*) FROM settings"), "0");
}

TEST_F(DBPurge, UnusedDataGoWhateverTimesTheRecordsCarry) {
  // Records of documents and imports carry times long before the data were saved.
  QuillomatModel model = test::full_model();
  // If the purge compared blobs with the times of rules, these old rules would mislead it. What
  // counts is whether a rule uses the data and when the blob was saved.
  for (auto& [uuid, rule] : model.rules.writable()) rule.timestamp = rule.base_timestamp = from_utc_iso_time_stamp_str("2020-01-01T00:00:00Z");
  database_handle db = save_model_to_database(model, new_database(host_dir()));
  const time_point saved = now_ms();
  // 48 hours is beyond the one-day grace for unused data; the one hour of the next blob is within
  // it.
  db = save_blob_data_to_database(std::move(db), sha256("old"), saved - std::chrono::hours(48), 3, zstd_compress("old"));
  db = save_blob_data_to_database(std::move(db), sha256("fresh"), saved - std::chrono::hours(1), 5, zstd_compress("fresh"));
  db = delete_all_outdated_entries(std::move(db), saved);
  ASSERT_TRUE(db);
  EXPECT_FALSE(load_blob_data_from_database(db, sha256("old"), true)) << "unused and saved two days ago";
  EXPECT_TRUE(load_blob_data_from_database(db, sha256("fresh"), true)) << "saved an hour ago, its rule may follow";
  EXPECT_TRUE(load_blob_data_from_database(db, model.rules.writable().begin()->second.expansion_sha, true)) << "in use";
}

TEST_F(DBPurge, ManyExtensionVersionsPurgeInOnePass) {
  database_handle db = new_database(host_dir());
  // 32k rows, two versions each of 16k extensions.
  std::string sql = "INSERT INTO extensions VALUES\n";
  const std::string host = internal::sql_blob_literal(to_bytes(random_uuid()), false, false);
  // The two versions of an extension share their UUID and differ in the timestamp, 1 and 2. The
  // first row alone gets no comma in front, as i + v is 0 only there.
  for (int i = 0; i < 16384; ++i) {
    const std::string u = internal::sql_blob_literal(to_bytes(random_uuid()), false, false);
    for (int v = 0; v < 2; ++v) {
      sql += fmt::format("{}({},{},0,{},{},'',X'00',X'{:08x}',X'',1,0)", i + v ? ",\n" : "", u, v + 1, host, host, i);
    }
  }
  const std::string statements[] = {sql + ";"};
  db = internal::run_transaction(std::move(db), statements, {});
  ASSERT_TRUE(db);
  // The clock starts after the insert, so only the purge is measured.
  const auto start = std::chrono::steady_clock::now();
  db = delete_all_outdated_entries(std::move(db));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(db);
  EXPECT_EQ(query_one(db, "SELECT count(*) FROM extensions"), "16384");
  // The count alone would also fit if the older versions had been kept; the smallest timestamp
  // proves that the ones with 2 survived.
  EXPECT_EQ(query_one(db, "SELECT min(timestamp) FROM extensions"), "2");
  // The correlated form took about 40 s here.
  EXPECT_LT(elapsed, std::chrono::seconds(1));
}

TEST_F(DBPurge, SettingsAreCleared) {
  database_handle db = new_database(host_dir());
  const QuillomatSetting settings[] = {{test::at_ms(1), "a", "1"}, {test::at_ms(2), "b", "2"}};
  db = save_settings_to_database(settings, std::move(db));
  db = delete_settings_from_database(std::move(db));
  ASSERT_TRUE(db);
  EXPECT_EQ(query_one(db, "SELECT count(*) FROM settings"), "0");
  test::LogCapture log;
  log_database_stats();
  EXPECT_TRUE(log.contains("sqlite3 memory usage"));
}

}  // namespace
}  // namespace quillomat
