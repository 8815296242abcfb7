// Initialisation and shut-down on real base directories in temporary folders.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/QuillomatCoreApi.h"
#include "core/QuillomatCoreContext.h"
#include "core/QuillomatCoreDirectories.h"
#include "core/QuillomatCoreLifecycle.h"
#include "db/QuillomatDB.h"
#include "model/ModelFixture.h"
#include "quillomat/quillomat.h"
#include "support/LogCapture.h"
#include "support/TestFiles.h"

namespace quillomat {
namespace {

namespace fs = std::filesystem;
using test::uuid_n;

// Calls the getter twice: once with a null buffer to learn the size, then again to fill a buffer
// of that size. The size counts the terminating NUL, which pop_back drops, so a getter passed here
// must answer at least 1 in every state of the core.
std::string fetch(std::size_t (*get)(char*, std::size_t)) {
  std::string text(get(nullptr, 0), '\0');
  get(text.data(), text.size());
  text.pop_back();
  return text;
}

std::string local_host_uuid() {
  // Holds the 36 characters of a UUID and its terminating NUL. A failed call gives an empty
  // string, which can't equal the text of a real host.
  char out[40] = {};
  if (get_local_host_uuid(out) != 0) return {};
  return out;
}

// A fresh base directory per test; the core shut down and its hooks back to their defaults.
class Lifecycle : public test::BaseDirectoryTest {
 protected:
  void TearDown() override {
    // The base class goes first, so hooks installed by the test are still in force while it tears
    // down. They sit in state shared by all tests of the process and would leak into the next one
    // if they weren't put back.
    BaseDirectoryTest::TearDown();
    internal::restore_default_lifecycle_hooks();
  }
  std::string dir() const { return base_.string(); }
  fs::path hosts() const { return base_ / "AppData" / "hosts"; }

 public:
  // A valid empty database of a host below a hosts folder.
  static void make_database(const fs::path& hosts_dir, const interned_uuid& host) {
    // The folder carries the host's UUID as its name, and that name is how the tests tell which
    // host a start has picked. The function is static and public because the lambdas of the
    // parameter table call it without a fixture object.
    const fs::path dir = hosts_dir / to_string(host);
    fs::create_directories(dir);
    // A failed ASSERT returns from this helper only. The calling test is marked as failed but runs
    // on.
    ASSERT_TRUE(setup_database_schema(create_empty_database(dir)));
  }
};

TEST_F(Lifecycle, InitialisesTheLayoutAndKeepsTheHostOnTheSecondInit) {
  ASSERT_EQ(get_quillomat_is_initialized(), 0);
  ASSERT_EQ(set_quillomat_base_dirs(dir().c_str()), 0);
  EXPECT_EQ(get_quillomat_is_initialized(), 1);
  for (const char* sub : {"AppData/logs", "AppData/data", "AppData/cache", "AppData/hosts"})
    EXPECT_TRUE(fs::is_directory(base_ / sub)) << sub;
  const std::string host = local_host_uuid();
  // 32 hex digits and 4 hyphens.
  ASSERT_EQ(host.size(), 36u);
  EXPECT_TRUE(fs::exists(hosts() / host / "sets.qldb"));
  EXPECT_TRUE(fs::exists(base_ / "AppData/logs/quillomat.log"));
  EXPECT_EQ(fetch(get_quillomat_cache_directory), (base_ / "AppData" / "cache").string());
  EXPECT_EQ(is_quillomat_base_directory(dir().c_str()), 1);

  // Held across the second init below, so that its generation can be compared with that of the
  // snapshot published then.
  const auto snapshot = internal::current_snapshot();
  EXPECT_EQ(snapshot->local_directory.label, "Local");
  EXPECT_TRUE(snapshot->model->hosts.contains(snapshot->host_uuid));  // the local host record
  EXPECT_EQ(internal::core_context().preload_level, expansion_preload_option::level_1);

  ASSERT_EQ(set_quillomat_base_dirs(dir().c_str()), 0);
  EXPECT_EQ(local_host_uuid(), host);
  // Initialising the same directory again publishes a new snapshot rather than returning early,
  // although the host stays the same.
  EXPECT_GT(internal::current_snapshot()->generation, snapshot->generation);
}

TEST_F(Lifecycle, BadLocalPathsFailAndLeaveTheCoreReset) {
  std::ofstream(base_ / "file") << "x";
  // A good init comes first, so the first bad path has a running core to reset. The later rows
  // start from the core which the row before left reset.
  ASSERT_EQ(set_quillomat_base_dirs(dir().c_str()), 0);
  struct row {
    std::string path;
    const char* message;
  };
  for (const row& r : {row{"", "the local directory path is empty"},
                       row{(base_ / "missing").string(), "does not exist"},
                       row{(base_ / "file").string(), "is not a directory"}}) {
    // One capture for each row, so a message logged for an earlier row can't satisfy a later
    // check.
    test::LogCapture log;
    EXPECT_EQ(set_quillomat_base_dirs(r.path.c_str()), -1) << r.path;
    EXPECT_TRUE(log.contains(r.message)) << r.path;
    EXPECT_EQ(get_quillomat_is_initialized(), 0);
    EXPECT_TRUE(is_nil(internal::current_snapshot()->host_uuid));
    EXPECT_TRUE(internal::current_snapshot()->local_directory.path.empty());
  }
  EXPECT_EQ(set_quillomat_base_dirs(nullptr), -1);
}

TEST_F(Lifecycle, AHostsFolderWithoutAVerifiableDatabaseIsLeftAlone) {
  fs::create_directories(hosts() / "not-a-database");
  std::ofstream(hosts() / "not-a-database" / "keep.txt") << "data";
  test::LogCapture log;
  EXPECT_EQ(set_quillomat_base_dirs(dir().c_str()), -1);
  EXPECT_TRUE(log.contains("has existing entries but no database could be verified"));
  EXPECT_TRUE(fs::exists(hosts() / "not-a-database" / "keep.txt"));
  // Still one entry: the refused start didn't add a host folder of its own beside the existing
  // one.
  EXPECT_EQ(std::distance(fs::directory_iterator(hosts()), fs::directory_iterator()), 1);
  EXPECT_EQ(get_quillomat_is_initialized(), 0);
}

// A start killed after it made its host folder but before its database left that folder
// behind: the next start carries on as that host instead of refusing to start ever again.
TEST_F(Lifecycle, AnEmptyHostFolderOfAnInterruptedStartIsTakenOver) {
  // One state of the hosts folder and whether a start may take it over. An unfinished database may
  // be passed over, but a foreign file or an unreadable sets.qldb may hold data and must block the
  // start.
  struct hosts_case {
    const char* what;
    std::vector<std::string> files;  // in the UUID-named host folder
    bool starts;
  };
  const std::vector<hosts_case> cases = {
      {"empty host folder", {}, true},
      {"only an unfinished database", {"sets.qldb.new-1234"}, true},
      {"a file of the user", {"keep.txt"}, false},
      {"a database that cannot be read", {"sets.qldb"}, false},
  };
  for (const hosts_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Wipes what the previous case left, so that the one host folder made below is the only entry
    // a start can find.
    fs::remove_all(base_);
    // A random UUID can't be met by chance: if the core reports it after the start, it was taken
    // from the folder's name.
    const interned_uuid host = random_uuid();
    const fs::path folder = hosts() / to_string(host);
    fs::create_directories(folder);
    // Each file gets the same plain text, so a file named sets.qldb exists but can't be opened as
    // a database.
    for (const std::string& name : c.files) std::ofstream(folder / name) << "not a database";
    if (c.starts) {
      ASSERT_EQ(set_quillomat_base_dirs(dir().c_str()), 0);
      EXPECT_EQ(internal::current_snapshot()->host_uuid, host);
      EXPECT_TRUE(open_database(folder, true));
    } else {
      test::LogCapture log;
      EXPECT_EQ(set_quillomat_base_dirs(dir().c_str()), -1);
      EXPECT_TRUE(log.contains("has existing entries but no database could be verified"));
      for (const std::string& name : c.files) EXPECT_TRUE(fs::exists(folder / name)) << name;
    }
    // The next pass deletes the base directory, so the core has to let go of it first.
    shut_down_quillomat();
  }
}

TEST_F(Lifecycle, OfSeveralDatabasesTheNewestWinsThenTheLowestUuid) {
  const interned_uuid older = uuid_n(1), newer = uuid_n(2), tie = uuid_n(3);
  for (const auto& host : {older, newer, tie}) make_database(hosts(), host);
  const auto t = fs::file_time_type::clock::now();
  // Creating the databases leaves them with nearly equal times, so the times are set by hand. Both
  // the file and its folder get the same one, which keeps the outcome independent of which of the
  // two is looked at.
  const auto stamp = [&](const interned_uuid& host, fs::file_time_type when) {
    fs::last_write_time(hosts() / to_string(host) / "sets.qldb", when);
    fs::last_write_time(hosts() / to_string(host), when);
  };
  stamp(older, t - std::chrono::hours(2));
  stamp(newer, t - std::chrono::hours(1));
  // With ages of 2 h, 1 h and 1 h, uuid_n(1) drops out on time and the tie between uuid_n(2) and
  // uuid_n(3) goes to the lower. Comparing UUIDs before times would pick uuid_n(1) instead.
  stamp(tie, t - std::chrono::hours(1));
  test::LogCapture log;
  ASSERT_EQ(set_quillomat_base_dirs_without_synced_dirs(dir().c_str()), 0);
  EXPECT_EQ(local_host_uuid(), to_string(newer));
  EXPECT_TRUE(log.contains("found 3 verified host databases"));
}

// The host's database with one set saved in it, written while the core is shut down.
void save_one_set(const fs::path& host_dir, const interned_uuid& host) {
  // The database must exist already, so callers initialise once and shut down before they come
  // here.
  database_handle db = open_database(host_dir, false);
  ASSERT_TRUE(db);
  QuillomatModel model(host, make_string_pool());
  // The number 1 makes this the set uuid_n(1), which the tests look up afterwards.
  test::add_set(model, 1, "greetings");
  ASSERT_TRUE(save_model_to_database(model, std::move(db)));
}

TEST_F(Lifecycle, LoadsTheRecordsOfTheHostDatabase) {
  ASSERT_EQ(set_quillomat_base_dirs(dir().c_str()), 0);
  const interned_uuid host = internal::current_snapshot()->host_uuid;
  // With the core shut down, the set written next is unknown to any model in memory. The second
  // init can only get it from the file.
  shut_down_quillomat();
  save_one_set(hosts() / to_string(host), host);
  ASSERT_EQ(set_quillomat_base_dirs(dir().c_str()), 0);
  const auto model = internal::current_snapshot()->model;
  ASSERT_TRUE(model->sets.contains(uuid_n(1)));
  EXPECT_EQ(model->sets.at(uuid_n(1)).name, "greetings");
}

TEST_F(Lifecycle, ResetBacksUpThenRecreatesTheDatabaseUnderTheSameHost) {
  ASSERT_EQ(set_quillomat_base_dirs(dir().c_str()), 0);
  const interned_uuid host = internal::current_snapshot()->host_uuid;
  shut_down_quillomat();
  save_one_set(hosts() / to_string(host), host);
  ASSERT_EQ(reset_quillomat_base_dirs(dir().c_str()), 0);
  EXPECT_EQ(local_host_uuid(), to_string(host));
  EXPECT_TRUE(fs::exists(hosts() / to_string(host) / "sets.qldb"));
  // The host survives the reset but its records don't: the set saved above is gone from the new
  // model.
  EXPECT_FALSE(internal::current_snapshot()->model->sets.contains(uuid_n(1)));
  // The data went to a backup first, which still holds the set.
  const fs::path backups = base_ / "AppData" / "backups";
  ASSERT_TRUE(fs::is_directory(backups));
  // Searched recursively by file name, so the test doesn't depend on how folders below backups are
  // named. Exactly one copy is expected from one reset.
  std::vector<fs::path> copies;
  for (const auto& entry : fs::recursive_directory_iterator(backups))
    if (entry.path().filename() == "sets.qldb") copies.push_back(entry.path());
  ASSERT_EQ(copies.size(), 1u);
  database_handle copy = open_database(copies[0].parent_path(), true);
  ASSERT_TRUE(copy);
  // The update is loaded on top of an empty model, so a set found in the result must come from the
  // backup.
  auto loaded = load_model_update_from_database(copy, QuillomatModel(host, make_string_pool()),
                                                expansion_preload_option::level_1);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->sets.contains(uuid_n(1)));
}

TEST_F(Lifecycle, AFailedBackupFailsTheResetAndDeletesNothing) {
  ASSERT_EQ(set_quillomat_base_dirs(dir().c_str()), 0);
  const std::string host = local_host_uuid();
  const fs::path file = hosts() / host / "sets.qldb";
  const auto size = fs::file_size(file);
  // Reports failure without copying anything. The reset must then stop before its first deletion.
  internal::lifecycle_hooks().forced_backup = [](const database_handle&, const fs::path&) { return false; };
  test::LogCapture log;
  EXPECT_EQ(reset_quillomat_base_dirs(dir().c_str()), -1);
  EXPECT_TRUE(log.contains("the reset deletes nothing"));
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), size);
  // A failed reset leaves the core uninitialised, even though the database is untouched.
  EXPECT_EQ(get_quillomat_is_initialized(), 0);
  // Finding the same host again shows that the file is still a usable database and not just one of
  // the same size. The failing backup hook is still installed and doesn't disturb a plain init.
  ASSERT_EQ(set_quillomat_base_dirs(dir().c_str()), 0);
  EXPECT_EQ(local_host_uuid(), host);
}

TEST_F(Lifecycle, SyncedDirectoriesAreSetUpUnlessLeftOut) {
  int calls = 0;
  // Stands in for the real set-up: it counts its calls, adds two directories and then reports an
  // error. That covers a partial failure, where init still returns 0, logs the text and keeps the
  // directories added so far.
  internal::lifecycle_hooks().set_up_synced_directories = [&](QuillomatCoreContext& context, const database_handle&,
                                                              bool) -> std::optional<std::string> {
    ++calls;
    QuillomatDirectory personal;
    personal.uuid = uuid_n(20);
    personal.label = "Mine";
    personal.path = "/sync/me";
    personal.kind = internal::directory_kind::personal_synced;
    personal.access = internal::access_mode::read_write;
    // Starts as a copy of the personal directory, so each field that differs has to be overwritten
    // before both are stored under their own UUIDs.
    QuillomatDirectory team = personal;
    team.uuid = uuid_n(21);
    team.label = "Team";
    team.path = "/sync/team";
    team.kind = internal::directory_kind::team_synced;
    team.access = internal::access_mode::read_only;
    context.synced_directories.emplace(personal.uuid, personal);
    context.synced_directories.emplace(team.uuid, team);
    return "path state not_found";
  };
  test::LogCapture log;
  ASSERT_EQ(set_quillomat_base_dirs(dir().c_str()), 0);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(log.contains("QuillomatCore updating synced directories failed with error: path state not_found"));
  const std::string host = local_host_uuid();
  // After the host line comes one line for each directory, with kind, access, label and path
  // separated by tabs. Access read_write is shown as rw and read_only as r.
  EXPECT_EQ(fetch(get_quillomat_diagnostic_info), "HOST " + host + "\nLD\trw\tLocal\t" + dir() +
                                                      "\nPSD\trw\tMine\t/sync/me\nTSD\tr\tTeam\t/sync/team\n");

  ASSERT_EQ(set_quillomat_base_dirs_without_synced_dirs(dir().c_str()), 0);
  // Still 1, since this way of initialising skips the hook. The two directories of the previous
  // init must not linger in the new snapshot either.
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(internal::current_snapshot()->synced_directories.empty());
}

TEST_F(Lifecycle, AfterShutDownEveryGetterAnswersNotInitialised) {
  ASSERT_EQ(set_quillomat_base_dirs(dir().c_str()), 0);
  shut_down_quillomat();
  EXPECT_EQ(get_quillomat_is_initialized(), 0);
  // The text getters answer with a message instead of an error code, so the size query in fetch
  // works here too.
  EXPECT_EQ(fetch(get_quillomat_cache_directory), "QuillomatCore not initialized");
  EXPECT_EQ(fetch(get_quillomat_diagnostic_info), "QuillomatCore not initialized");
  // Filled beforehand to show that a failing call doesn't write to the caller's buffer.
  char out[40] = "untouched";
  EXPECT_EQ(get_local_host_uuid(out), -1);
  EXPECT_STREQ(out, "untouched");
  EXPECT_EQ(flush_quillomat_expansion_stats(), 0);
  shut_down_quillomat();  // twice is harmless
}

TEST_F(Lifecycle, AnExceptionDuringInitialisationLeavesTheCoreReset) {
  internal::lifecycle_hooks().install_time_zone_database = [](const fs::path&) {
    throw std::runtime_error("time zones exploded");
  };
  // An exception is answered with -2 and doesn't cross the C interface. Paths that are checked and
  // refused give -1.
  EXPECT_EQ(set_quillomat_base_dirs(dir().c_str()), -2);
  EXPECT_EQ(get_quillomat_is_initialized(), 0);
  EXPECT_TRUE(is_nil(internal::current_snapshot()->host_uuid));
  // The core's mutex was released: the next call goes through.
  internal::restore_default_lifecycle_hooks();
  EXPECT_EQ(set_quillomat_base_dirs(dir().c_str()), 0);
}

QuillomatStats one_expansion(int rule) {
  QuillomatStats s;
  s.host_uuid = uuid_n(1);
  s.rule_uuid = uuid_n(rule);
  s.expansion_count = 1;
  return s;
}

TEST_F(Lifecycle, FlushedStatisticsLandInTheHostDatabase) {
  ASSERT_EQ(set_quillomat_base_dirs(dir().c_str()), 0);
  const auto snapshot = internal::current_snapshot();
  QuillomatStats stats = one_expansion(10);
  // Replaces the placeholder host of one_expansion with the real one, as the row is read back
  // below against this host's model.
  stats.host_uuid = snapshot->host_uuid;
  stats.begin_timestamp = stats.end_timestamp = test::ms(1000);
  internal::core_context().expansion_stats.count(stats);
  ASSERT_EQ(flush_quillomat_expansion_stats(), 1);
  database_handle db = open_database(hosts() / to_string(snapshot->host_uuid), true);
  ASSERT_TRUE(db);
  const auto rows = load_stats_from_database(db, *snapshot->model);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].rule_uuid, uuid_n(10));
  EXPECT_EQ(rows[0].expansion_count, 1u);
}

TEST_F(Lifecycle, StatisticsAreWrittenBeforeAReInitAndKeptWhenTheWriteFails) {
  std::size_t written = 0;
  bool fail = false;
  // Replaces the database write, so the test can count the entries handed over and make the write
  // fail on demand. The host folder must already exist whenever statistics are written.
  internal::lifecycle_hooks().save_stats = [&](const fs::path& host_dir, std::span<const QuillomatStats> stats) {
    EXPECT_TRUE(fs::is_directory(host_dir));
    if (fail) return false;
    written += stats.size();
    return true;
  };
  ASSERT_EQ(set_quillomat_base_dirs(dir().c_str()), 0);
  // The reference is used across later inits and shut-downs, which reset this one context instead
  // of replacing it.
  QuillomatCoreContext& context = internal::core_context();
  EXPECT_EQ(flush_quillomat_expansion_stats(), 1);  // nothing cached
  context.expansion_stats.count(one_expansion(10));
  // The pending entry is written as part of the re-init, without a flush: written goes from 0 to 1
  // and the cache is empty again.
  ASSERT_EQ(set_quillomat_base_dirs(dir().c_str()), 0);
  EXPECT_EQ(written, 1u);
  EXPECT_EQ(context.expansion_stats.size(), 0u);

  fail = true;
  context.expansion_stats.count(one_expansion(11));
  EXPECT_EQ(flush_quillomat_expansion_stats(), 0);
  EXPECT_EQ(context.expansion_stats.size(), 1u);
  // A failed write of statistics doesn't fail the init. The entry stays cached through this
  // re-init and through the shut-down after it.
  ASSERT_EQ(set_quillomat_base_dirs(dir().c_str()), 0);
  shut_down_quillomat();
  EXPECT_EQ(context.expansion_stats.size(), 1u);
  fail = false;
  ASSERT_EQ(set_quillomat_base_dirs(dir().c_str()), 0);
  EXPECT_EQ(flush_quillomat_expansion_stats(), 1);
  // Goes from 1 to 2: the entry kept through the failures is written once, whether by the init or
  // by the flush.
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(context.expansion_stats.size(), 0u);
}

struct base_case {
  // Also becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  friend void PrintTo(const base_case& c, std::ostream* os) { *os << c.name; }
  // Builds the layout when the test runs, because the table is set up before any base directory
  // exists. Returns the path to ask about.
  std::function<std::string(const fs::path& base)> prepare;
  // 1 for a base directory, 0 for anything else and -2 when the path can't be examined, as with a
  // component of 300 characters where common file systems allow 255.
  int expected;
};

class IsBaseDirectory : public Lifecycle, public ::testing::WithParamInterface<base_case> {};

TEST_P(IsBaseDirectory, AnswersFromTheFoldersAndDatabasesThere) {
  EXPECT_EQ(is_quillomat_base_directory(GetParam().prepare(base_).c_str()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IsBaseDirectory,
    ::testing::Values(
        base_case{"empty_path", [](const fs::path&) { return std::string(); }, 0},
        base_case{"missing", [](const fs::path& b) { return (b / "missing").string(); }, 0},
        base_case{"file",
                  [](const fs::path& b) {
                    std::ofstream(b / "f") << "x";
                    return (b / "f").string();
                  },
                  0},
        base_case{"empty_folder", [](const fs::path& b) { return b.string(); }, 0},
        base_case{"hosts_without_database",
                  [](const fs::path& b) {
                    fs::create_directories(b / "AppData/hosts/x");
                    return b.string();
                  },
                  0},
        base_case{"local_database",
                  [](const fs::path& b) {
                    Lifecycle::make_database(b / "AppData/hosts", uuid_n(5));
                    return b.string();
                  },
                  1},
        base_case{"synced_database",
                  [](const fs::path& b) {
                    Lifecycle::make_database(b / "QuillomatSync/hosts", uuid_n(5));
                    return b.string();
                  },
                  1},
        base_case{"appdata_hides_quillomatsync",
                  [](const fs::path& b) {
                    // An AppData folder decides the answer even when it's empty: the valid
                    // database below QuillomatSync is then not considered.
                    fs::create_directories(b / "AppData");
                    Lifecycle::make_database(b / "QuillomatSync/hosts", uuid_n(5));
                    return b.string();
                  },
                  0},
        base_case{"path_component_too_long",
                  [](const fs::path& b) { return (b / std::string(300, 'x') / "y").string(); }, -2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QuillomatTempdir, AnEmptyTmpFallsBackToTemp) {
  // Copies the value, because the pointer from getenv may become invalid once the variable is
  // changed. An unset variable is kept apart from an empty one.
  const auto saved = [](const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  const auto tmpdir = saved("TMPDIR"), tmp = saved("TMP"), temp = saved("TEMP");
  // Worked out before the variables are changed, since temp_directory_path reads them as well. The
  // process id keeps parallel runs apart.
  const fs::path below = fs::temp_directory_path() / ("quillomat-temp-" + std::to_string(::getpid()));
  fs::create_directories(below);
  ::unsetenv("TMPDIR");
  ::setenv("TMP", "", 1);
  ::setenv("TEMP", below.c_str(), 1);
  const fs::path dir = internal::quillomat_tempdir();
  // These checks are EXPECT and not ASSERT, so a failure still reaches the code that restores the
  // environment.
  EXPECT_EQ(dir.parent_path(), below);
  EXPECT_EQ(dir.filename(), "Quillomat-" + std::to_string(::getuid()));
  const auto restore = [](const char* name, const std::optional<std::string>& v) {
    if (v) ::setenv(name, v->c_str(), 1);
    else ::unsetenv(name);
  };
  restore("TMPDIR", tmpdir);
  restore("TMP", tmp);
  restore("TEMP", temp);
  fs::remove_all(below);
}

}  // namespace
}  // namespace quillomat
