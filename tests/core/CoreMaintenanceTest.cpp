// Backups and the purge through the exports, on real base directories.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/QuillomatCoreContext.h"
#include "core/QuillomatCoreLifecycle.h"
#include "core/QuillomatCoreMaintenance.h"
#include "db/QuillomatDB.h"
#include "db/QuillomatDBInternal.h"
#include "foundation/DateUtils.h"
#include "quillomat/quillomat.h"
#include "support/LogCapture.h"
#include "support/TestFiles.h"

namespace quillomat {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::read_file;

// Fixture that gives each test its own base directory with an empty "local" folder. SetUp() does
// not start the library, so a test can look at the uninitialised state first; the others call
// initialise() themselves.
class Maintenance : public test::BaseDirectoryTest {
 protected:
  void SetUp() override {
    BaseDirectoryTest::SetUp();
    fs::create_directories(base_ / "local");
    // saved_tzdir_ stays empty when TZDIR is not set, and TearDown() then leaves the variable
    // alone.
    if (const char* tzdir = std::getenv("TZDIR")) saved_tzdir_ = tzdir;
  }
  void TearDown() override {
    BaseDirectoryTest::TearDown();
    // The lifecycle hooks and TZDIR belong to the whole process, so a value left behind here would
    // reach the tests that run later.
    internal::restore_default_lifecycle_hooks();
    if (!saved_tzdir_.empty()) setenv("TZDIR", saved_tzdir_.c_str(), 1);
  }

  // A failed ASSERT_EQ in a helper ends only the helper, not the test body that called it.
  void initialise() { ASSERT_EQ(set_quillomat_base_dirs((base_ / "local").c_str()), 0); }
  fs::path root() const { return base_ / "local" / "AppData"; }
  fs::path backups() const { return root() / "backups"; }
  // Call this only after initialise(), since the test reads the UUID from the context as it
  // stands.
  interned_uuid host() const { return internal::core_context().host_uuid; }

  // Collects all entries, plain files too, so a test that plants other names must take them out
  // before it counts. A missing folder reads as no backups.
  std::set<std::string> backup_names() const {
    std::set<std::string> names;
    if (!fs::exists(backups())) return names;
    for (const auto& entry : fs::directory_iterator(backups())) names.insert(entry.path().filename().string());
    return names;
  }

  // Takes the time as an argument, so a rotation over several days runs without waiting.
  static bool backup_at(bool force, time_point t) { return internal::backup_local_quillomat_database(force, t); }

  // Two versions of each of count extensions: the older ones are outdated.
  static void add_versions(database_handle db, int count) {
    ASSERT_TRUE(db);
    std::string sql = "INSERT INTO extensions VALUES\n";
    const std::string owner = internal::sql_blob_literal(to_bytes(random_uuid()), false, false);
    for (int i = 0; i < count; ++i) {
      // Drawn once per extension, outside the inner loop: both rows share this value and differ in
      // the second column, 1 and then 2.
      const std::string u = internal::sql_blob_literal(to_bytes(random_uuid()), false, false);
      for (int v = 0; v < 2; ++v) {
        // The separator is empty only when i + v is 0, which is the first row. With count 2 the
        // rows have (i, v) = (0,0), (0,1), (1,0), (1,1), so three separators join four rows.
        sql += fmt::format("{}({},{},0,{},{},'',X'00',X'{:08x}',X'',1,0)", i + v ? ",\n" : "", u, v + 1, owner, owner,
                           i);
      }
    }
    const std::string statements[] = {sql + ";"};
    ASSERT_TRUE(internal::run_transaction(std::move(db), statements, {}));
  }

  static void make_database_with_versions(const fs::path& directory, int count) {
    fs::create_directories(directory);
    add_versions(setup_database_schema(create_empty_database(directory)), count);
  }

  // Answers -1 when the database does not open or the query yields no row, which keeps a failure
  // apart from an empty table's 0.
  static int extension_rows(const fs::path& directory) {
    database_handle db = open_database(directory, true);
    if (!db) return -1;
    int rows = -1;
    sqlite3_exec(
        db.get(), "SELECT count(*) FROM extensions",
        [](void* out, int, char** values, char**) {
          *static_cast<int*>(out) = std::atoi(values[0]);
          // Any other value would make sqlite3_exec stop with SQLITE_ABORT.
          return 0;
        },
        &rows, nullptr);
    return rows;
  }

  // A personal synced directory record in the context, as the synced-directory set-up makes it.
  fs::path add_synced_directory(const std::string& name) {
    QuillomatDirectory record;
    record.uuid = random_uuid();
    record.path = base_ / name;
    record.synced_dir = record.path.string();
    record.kind = internal::directory_kind::personal_synced;
    record.access = internal::access_mode::read_write;
    // The folders must exist before the tests put host databases or links in them.
    fs::create_directories(record.path / "QuillomatSync" / "hosts");
    QuillomatCoreContext& context = internal::core_context();
    // synced_directories is shared with the exports that run on other threads, so it changes only
    // under the core mutex.
    std::lock_guard lock(context.core_mutex);
    context.synced_directories[record.uuid] = record;
    return record.path / "QuillomatSync" / "hosts";
  }

  std::string saved_tzdir_;
};

TEST_F(Maintenance, BeforeInitialisationEveryExportFails) {
  // The leading :: selects the C exports, not functions of the same name in namespace quillomat.
  for (int (*call)() : {&::backup_local_quillomat_database, &::force_backup_local_quillomat_database,
                         &::delete_all_outdated_entries}) {
    // A new capture for each call, so the message of one export cannot satisfy the check of the
    // next.
    test::LogCapture log;
    EXPECT_EQ(call(), 0);
    EXPECT_TRUE(log.contains("QuillomatCore not initialized"));
  }
  EXPECT_FALSE(fs::exists(backups()));
}

TEST_F(Maintenance, AFreshBaseDirectoryMakesItsFirstBackup) {
  initialise();
  ASSERT_EQ(::backup_local_quillomat_database(), 1);
  const auto names = backup_names();
  ASSERT_EQ(names.size(), 1u);
  // A complete copy: the application id, the version and the tables come along.
  const database_handle copy = open_database(backups() / *names.begin(), true);
  ASSERT_TRUE(copy);
  EXPECT_EQ(static_cast<std::uint32_t>(internal::get_database_id(copy)), database_application_id);
  EXPECT_EQ(internal::get_database_version(copy), database_version_current);
  // Called again the same day: nothing new, still a success.
  EXPECT_EQ(::backup_local_quillomat_database(), 1);
  EXPECT_EQ(backup_names(), names);
}

TEST_F(Maintenance, DailyRotationWithAGivenClock) {
  initialise();
  const time_point t0 = from_utc_backup_time_stamp_str("2026-03-01T08-15-00Z");
  ASSERT_TRUE(backup_at(false, t0));
  // One second short of 24 hours still counts as the same day: the call succeeds without a new
  // folder. Exactly 24 hours later a second one appears.
  EXPECT_TRUE(backup_at(false, t0 + 23h + 59min + 59s));
  EXPECT_EQ(backup_names(), (std::set<std::string>{"2026-03-01T08-15-00Z"}));
  EXPECT_TRUE(backup_at(false, t0 + 24h));
  EXPECT_EQ(backup_names().size(), 2u);
  // Days 2 to 6 bring the total to seven backups, from March 1 to March 7; the two oldest must be
  // gone afterwards.
  for (int day = 2; day <= 6; ++day) ASSERT_TRUE(backup_at(false, t0 + day * 24h));
  // Four kept and the new one.
  EXPECT_EQ(backup_names(), (std::set<std::string>{"2026-03-03T08-15-00Z", "2026-03-04T08-15-00Z",
                                                   "2026-03-05T08-15-00Z", "2026-03-06T08-15-00Z",
                                                   "2026-03-07T08-15-00Z"}));
  // Forced right after: a new copy, three kept before it.
  EXPECT_TRUE(backup_at(true, t0 + 6 * 24h + 1s));
  // Four folders, not five: the forced copy at 08-15-01 leaves March 5, 6 and 7 and removes March
  // 3 and 4.
  EXPECT_EQ(backup_names(), (std::set<std::string>{"2026-03-05T08-15-00Z", "2026-03-06T08-15-00Z",
                                                   "2026-03-07T08-15-00Z", "2026-03-07T08-15-01Z"}));
  // Forced twice within one second: the folder exists, the second fails.
  test::LogCapture log;
  // Folder names have a resolution of one second, so the same time asks for the same folder again.
  EXPECT_FALSE(backup_at(true, t0 + 6 * 24h + 1s));
  EXPECT_TRUE(log.contains("already exists"));
  EXPECT_EQ(::force_backup_local_quillomat_database(), 1);
}

TEST_F(Maintenance, OtherNamesInTheBackupsFolderChangeNothing) {
  initialise();
  fs::create_directories(backups() / "notes");
  std::ofstream(backups() / "readme.txt") << "mine";
  const time_point t0 = from_utc_backup_time_stamp_str("2026-03-01T08-15-00Z");
  for (int day = 0; day < 6; ++day) ASSERT_TRUE(backup_at(false, t0 + day * 24h));
  // The export uses its own clock. Whether it adds a copy or finds the newest one recent enough,
  // five backups remain.
  EXPECT_EQ(::backup_local_quillomat_database(), 1);
  EXPECT_TRUE(fs::is_directory(backups() / "notes"));
  EXPECT_TRUE(fs::exists(backups() / "readme.txt"));
  auto names = backup_names();
  names.erase("notes");
  names.erase("readme.txt");
  // Six daily runs leave five, so the two foreign names neither take a backup's place nor get
  // removed.
  EXPECT_EQ(names.size(), 5u);
}

TEST_F(Maintenance, AResetBacksUpFirst) {
  initialise();
  const interned_uuid before = host();
  ASSERT_EQ(reset_quillomat_base_dirs((base_ / "local").c_str()), 0);
  EXPECT_EQ(host(), before);
  // The test never asks for a backup itself, so this one comes from the reset.
  EXPECT_EQ(backup_names().size(), 1u);
}

TEST_F(Maintenance, PurgeWithoutSyncedDirectoriesOpensNothing) {
  initialise();
  test::LogCapture log;
  EXPECT_EQ(::delete_all_outdated_entries(), 1);
  EXPECT_FALSE(log.contains("deleting outdated entries"));
}

TEST_F(Maintenance, PurgeCleansThisHostsSyncedDatabasesOnly) {
  initialise();
  const std::string me = to_string(host());
  const std::string other = to_string(random_uuid());
  // The local database holds outdated versions too; they stay.
  add_versions(open_database(root() / "hosts" / me, false), 1);
  const fs::path hosts_a = add_synced_directory("team-a");
  const fs::path hosts_b = add_synced_directory("personal-b");
  const fs::path hosts_empty = add_synced_directory("empty");
  const fs::path hosts_linked = add_synced_directory("linked");
  for (const fs::path& hosts : {hosts_a, hosts_b}) {
    // 50 extensions in two versions make 100 rows; a purge has to leave 50.
    make_database_with_versions(hosts / me, 50);
    make_database_with_versions(hosts / other, 50);
  }
  // This host's folder in one shared directory is a link to another host's database.
  fs::create_directory_symlink(hosts_a / other, hosts_linked / me);
  // One that holds no database at all.
  fs::create_directories(hosts_empty / me);
  // The files are compared byte by byte, so any write to another host's database shows, even one
  // that leaves the row count as it was.
  const std::string other_a = read_file(hosts_a / other / "sets.qldb");
  const std::string other_b = read_file(hosts_b / other / "sets.qldb");

  test::LogCapture log;
  // The empty folder and the linked one do not turn the result into a failure.
  EXPECT_EQ(::delete_all_outdated_entries(), 1);
  EXPECT_EQ(extension_rows(hosts_a / me), 50);
  EXPECT_EQ(extension_rows(hosts_b / me), 50);
  // This is also the target of the link in "linked", so equal bytes show that the purge did not
  // write through it.
  EXPECT_EQ(read_file(hosts_a / other / "sets.qldb"), other_a);
  EXPECT_EQ(read_file(hosts_b / other / "sets.qldb"), other_b);
  EXPECT_EQ(extension_rows(root() / "hosts" / me), 2);
  EXPECT_TRUE(log.contains(fmt::format("deleting outdated entries owned synced {}", (hosts_a / me).generic_string())));
}

TEST_F(Maintenance, AFailedPurgeFailsTheResultAndTheOthersStillRun) {
  initialise();
  const std::string me = to_string(host());
  const fs::path hosts_a = add_synced_directory("a");
  const fs::path hosts_b = add_synced_directory("b");
  make_database_with_versions(hosts_a / me, 10);
  make_database_with_versions(hosts_b / me, 10);
  // A reader holding a lock on one of them keeps its purge from writing.
  database_handle blocker = open_database(hosts_a / me, true);
  ASSERT_EQ(sqlite3_exec(blocker.get(), "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  // Kept in a variable so that the lock is released before anything is checked: extension_rows()
  // could not count the locked database.
  const int result = ::delete_all_outdated_entries();
  sqlite3_exec(blocker.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  blocker.reset();
  EXPECT_EQ(result, 0);
  // Still both versions of 10 extensions, while the other directory went from 20 rows to 10.
  EXPECT_EQ(extension_rows(hosts_a / me), 20);
  EXPECT_EQ(extension_rows(hosts_b / me), 10);
}

TEST_F(Maintenance, BesideReinitialisationAndDirectoryChangesOnThreads) {
  initialise();
  const std::string me = to_string(host());
  const fs::path hosts = add_synced_directory("shared");
  make_database_with_versions(hosts / me, 10);
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < 15; ++i) {
      // Failures on the threads are counted in bad and checked after the join.
      if (set_quillomat_base_dirs_without_synced_dirs((base_ / "local").c_str()) != 0) ++bad;
      QuillomatCoreContext& context = internal::core_context();
      std::lock_guard lock(context.core_mutex);
      // Each pass registers the same folder under a new UUID, so the purging threads meet a
      // directory map that keeps changing.
      QuillomatDirectory record;
      record.uuid = random_uuid();
      record.path = base_ / "shared";
      record.kind = internal::directory_kind::team_synced;
      context.synced_directories[record.uuid] = record;
    }
    // Ends the loops of the other threads; without it the joins below would never return.
    done = true;
  });
  for (int t = 0; t < 3; ++t) {
    // t is captured by value because the loop variable changes while the threads start. What is
    // captured by reference lives until after the joins.
    threads.emplace_back([&, t] {
      while (!done) {
        // Thread 0 makes backups, threads 1 and 2 purge.
        const int rc = t == 0 ? ::backup_local_quillomat_database() : ::delete_all_outdated_entries();
        // Both 0 and 1 are accepted, as a call may fall into a re-initialisation; only other
        // values count as bad.
        if (rc < 0 || rc > 1) ++bad;
        // The core mutex is not fair: callers that never pause can starve the re-initialising thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(::delete_all_outdated_entries(), 1);
  // Whatever the threads did in between, one version of each of the 10 extensions is left.
  EXPECT_EQ(extension_rows(hosts / me), 10);
}

}  // namespace
}  // namespace quillomat
