// Files and folders planted from outside: FIFOs in the place of databases, journals and the
// time-zone version file, views over endless queries in the place of tables, links in the
// place of the log file and the backups folder. Each case runs in a child process under an
// alarm, so that a stall shows as a failure instead of a test that never ends; each must end
// with the other databases synced, the host answering, and nothing outside written.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/QuillomatCoreContext.h"
#include "db/QuillomatDB.h"
#include "db/QuillomatDBInternal.h"
#include "foundation/StringUtilsBytes.h"
#include "model/ModelFixture.h"
#include "model/QuillomatJSONModel.h"
#include "model/QuillomatModelOrder.h"
#include "quillomat/quillomat.h"
#include "support/ExportCalls.h"
#include "support/LogCapture.h"
#include "support/TestFiles.h"

namespace quillomat {
namespace {

namespace fs = std::filesystem;

using test::call_text;
using test::read_file;

constexpr unsigned hang_limit_seconds = 20;

interned_uuid core_host() { return internal::current_snapshot()->host_uuid; }

bool is_planted_fifo(const fs::path& path) { return fs::symlink_status(path).type() == fs::file_type::fifo; }

void make_fifo(const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; }

void run_sql(const fs::path& file, const char* sql) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  database_handle db(raw);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db.get(), sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
}

// A database of another host with one rule.
void make_other_host_database(const fs::path& dir, const interned_uuid& host, int rule, const std::string& name) {
  fs::create_directories(dir);
  QuillomatModel model(host, make_string_pool());
  test::add_set(model, rule - 1, "Other " + name, 1.0, 10).purpose = model.intern("shortcut_expansion");
  QuillomatRule& r = test::add_rule(model, rule, rule - 1, name, 0.0, 10);
  r.expansion_sha = sha256("text of " + name);
  model.expansions[r.expansion_sha] = QuillomatExpansion{zstd_compress("text of " + name)};
  ASSERT_TRUE(save_model_to_database(model, create_database(dir)));
}

// Saves rule n into set 10 through the C API; true when the save answered with a model.
bool save_local_rule(int n) {
  QuillomatModel model(core_host(), make_string_pool());
  model.timestamp = now();
  test::add_set(model, 10, "Mine", 1.0, 100 + n).purpose = model.intern("shortcut_expansion");
  QuillomatRule& rule = test::add_rule(model, 1000 + n, 10, "mine" + std::to_string(n), 0.0, 100 + n);
  rule.expansion_sha = sha256("my text");
  model.expansions[rule.expansion_sha] = QuillomatExpansion{zstd_compress("my text")};
  model.grouped_rules = rules_grouped_by_set_uuid_and_ordered_by_rank(model);
  return call_text(::save_quillomat_model, internal::model_to_json_string(model)).starts_with("{");
}

bool model_has_rule(const std::string& abbreviation) {
  const auto& rules = internal::current_snapshot()->model->rules;
  return std::any_of(rules.begin(), rules.end(), [&](const auto& r) { return r.second.abbreviation == abbreviation; });
}

class PlantedFiles : public test::BaseDirectoryTest {
 protected:
  void SetUp() override {
    BaseDirectoryTest::SetUp();
    fs::create_directories(base_ / "local");
    fs::create_directories(cloud());
  }
  fs::path local() const { return base_ / "local"; }
  fs::path cloud() const { return base_ / "cloud"; }
  fs::path cloud_hosts() const { return cloud() / "QuillomatSync" / "hosts"; }
  std::string synced_settings() const {
    return R"({"personal_synced_directories":[{"uuid":")" + to_string(test::uuid_n(1)) +
           R"(","timestamp":"2026-01-01T00:00:00.000Z","label":"P","synced_dir":")" + cloud().string() +
           R"(","synced_dir_mode":"rw","sets":[]}],"team_synced_directories":[]})";
  }
  // Runs the body in a child process that the alarm ends when it stalls; its exit status, or
  // 100 + the signal that ended it (114: the alarm).
  static int in_child(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(hang_limit_seconds);
      _exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
  }
};

// Another host's files in a synced folder, beside a good database of a third host: the sync
// ends, takes the good one, skips the planted one with a warning and writes nothing to it.
TEST_F(PlantedFiles, PlantedFilesInAnotherHostsSyncedFolderAreSkipped) {
  constexpr const char* endless_view =
      "WITH RECURSIVE forever(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM forever) SELECT n FROM forever";
  struct planted_case {
    const char* what;
    std::function<void(const fs::path& dir)> plant;
    const char* log;
  };
  const std::vector<planted_case> cases = {
      {"a FIFO as sets.qldb", [](const fs::path& dir) { make_fifo(dir / "sets.qldb"); }, "a FIFO, not a regular file"},
      {"a FIFO as sets.qldb-journal",
       [](const fs::path& dir) {
         make_other_host_database(dir, test::uuid_n(700), 701, "journaled");
         make_fifo(dir / "sets.qldb-journal");
       },
       "a FIFO, not a regular file"},
      {"a FIFO as sets.qldb-wal",
       [](const fs::path& dir) {
         make_other_host_database(dir, test::uuid_n(700), 701, "walled");
         make_fifo(dir / "sets.qldb-wal");
       },
       "a FIFO, not a regular file"},
      {"a link as sets.qldb",
       [this](const fs::path& dir) {
         make_other_host_database(base_ / "elsewhere", test::uuid_n(700), 701, "linked");
         fs::create_directories(dir);
         fs::create_symlink(base_ / "elsewhere" / "sets.qldb", dir / "sets.qldb");
       },
       "a link, not a regular file"},
      {"a view over an endless query as rules",
       [&](const fs::path& dir) {
         make_other_host_database(dir, test::uuid_n(700), 701, "viewed");
         run_sql(dir / "sets.qldb",
                 ("ALTER TABLE rules RENAME TO old_rules; CREATE VIEW rules AS SELECT old_rules.* FROM old_rules, (" +
                  std::string(endless_view) + ");")
                     .c_str());
       },
       "refusing a database with the view rules in place of a plain table"},
      {"a view over an endless query as expansion_blobs",
       [&](const fs::path& dir) {
         make_other_host_database(dir, test::uuid_n(700), 701, "viewed");
         run_sql(dir / "sets.qldb", ("DROP TABLE expansion_blobs; CREATE VIEW expansion_blobs AS SELECT n AS sha, n "
                                     "AS timestamp, n AS size, n AS data FROM (" +
                                     std::string(endless_view) + ");")
                                        .c_str());
       },
       "refusing a database with the view expansion_blobs in place of a plain table"},
  };
  for (const planted_case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(cloud());
    fs::remove_all(local());
    fs::create_directories(local());
    make_other_host_database(cloud_hosts() / to_string(test::uuid_n(600)), test::uuid_n(600), 601, "good");
    const fs::path planted = cloud_hosts() / to_string(test::uuid_n(700));
    fs::create_directories(planted);
    c.plant(planted);
    if (::testing::Test::HasFatalFailure()) return;
    std::vector<std::pair<fs::path, std::string>> before;
    for (const auto& entry : fs::directory_iterator(planted))
      if (!is_planted_fifo(entry.path())) before.emplace_back(entry.path(), read_file(entry.path()));
    const int status = in_child([&] {
      test::LogCapture log;
      if (set_quillomat_base_dirs(local().c_str()) != 0) return 1;
      call_text(::update_synced_dirs_settings, synced_settings());
      if (!save_local_rule(1)) return 2;
      if (update_quillomat_model() < 0) return 3;
      if (!model_has_rule("good") || !model_has_rule("mine1")) return 4;
      if (model_has_rule("journaled") || model_has_rule("walled") || model_has_rule("linked") ||
          model_has_rule("viewed"))
        return 5;
      if (!log.contains(c.log)) return 6;
      // The host is answered: a save and an expansion go through after the sync.
      if (!save_local_rule(2) || !model_has_rule("mine2")) return 7;
      shut_down_quillomat();
      return 0;
    });
    EXPECT_EQ(status, 0) << "1 start, 2 save, 3 sync, 4 good database missing, 5 planted database loaded, 6 log, "
                            "7 later save, 114 stalled";
    for (const auto& [path, bytes] : before) EXPECT_EQ(read_file(path), bytes) << path;
    for (const char* name : {"sets.qldb", "sets.qldb-journal", "sets.qldb-wal"}) {
      const fs::path path = planted / name;
      if (std::string_view(c.what) == std::string("a FIFO as ") + name) {
        EXPECT_TRUE(is_planted_fifo(path)) << path;
      }
    }
  }
}

// This host's own database in a synced folder with a trigger planted on it: the write is
// refused (a trigger would run on our insert) and the sync still ends.
TEST_F(PlantedFiles, ATriggerOnTheOwnSyncedDatabaseRefusesTheWrite) {
  const int status = in_child([&] {
    if (set_quillomat_base_dirs(local().c_str()) != 0) return 1;
    call_text(::update_synced_dirs_settings, synced_settings());
    const fs::path own = cloud_hosts() / to_string(core_host()) / "sets.qldb";
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(own.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 2;
    database_handle db(raw);
    if (sqlite3_exec(db.get(),
                     "CREATE TRIGGER forever AFTER INSERT ON rules BEGIN INSERT INTO settings VALUES (0, 'k', '1'); "
                     "END;",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
      return 3;
    db.reset();
    test::LogCapture log;
    if (!save_local_rule(1)) return 4;
    update_quillomat_model();
    if (!log.contains("refusing a database with the trigger forever in place of a plain table")) return 5;
    if (!model_has_rule("mine1")) return 6;
    shut_down_quillomat();
    return 0;
  });
  EXPECT_EQ(status, 0) << "1 start, 2 open, 3 trigger, 4 save, 5 log, 6 rule, 114 stalled";
}

// A load from a synced database that runs past its time limit is skipped like one that fails
// to open; the local library is untouched.
TEST_F(PlantedFiles, ASyncedLoadPastItsTimeLimitIsSkipped) {
  make_other_host_database(cloud_hosts() / to_string(test::uuid_n(600)), test::uuid_n(600), 601, "slow");
  // Enough rows that reading them takes many steps.
  run_sql(cloud_hosts() / to_string(test::uuid_n(600)) / "sets.qldb",
          "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 5000) INSERT INTO "
          "expansion_stats SELECT randomblob(16), 0, 0, 0, randomblob(16), 1 FROM c;");
  const int status = in_child([&] {
    if (set_quillomat_base_dirs(local().c_str()) != 0) return 1;
    if (!save_local_rule(1)) return 2;
    internal::set_synced_load_time_limit(std::chrono::milliseconds(0));
    test::LogCapture log;
    call_text(::update_synced_dirs_settings, synced_settings());
    update_quillomat_model();
    if (model_has_rule("slow")) return 3;
    if (!log.contains("cannot load the synced quillomat database") || !log.contains("interrupted")) return 4;
    if (!model_has_rule("mine1")) return 5;
    // With time enough, the next change of the file is loaded.
    internal::set_synced_load_time_limit(std::chrono::seconds(30));
    touch_database(cloud_hosts() / to_string(test::uuid_n(600)));
    update_quillomat_model();
    if (!model_has_rule("slow")) return 6;
    shut_down_quillomat();
    return 0;
  });
  EXPECT_EQ(status, 0) << "1 start, 2 save, 3 loaded, 4 log, 5 local rule, 6 not loaded later, 114 stalled";
}

// Planted in the local base directory: a FIFO as the time-zone version file or as the local
// database, a link as the log file or the backups folder.
TEST_F(PlantedFiles, PlantedFilesInTheLocalBaseDirectory) {
  const fs::path outside = base_ / "outside";
  struct local_case {
    const char* what;
    std::function<void()> plant;
    std::function<int()> check;  // 0 when the library behaved
  };
  const fs::path app_data = local() / "AppData";
  const std::vector<local_case> cases = {
      {"a FIFO as the time-zone version file",
       [&] {
         fs::remove(app_data / "cache" / "tzdata" / "version");
         make_fifo(app_data / "cache" / "tzdata" / "version");
       },
       [&] {
         if (set_quillomat_base_dirs(local().c_str()) != 0) return 10;
         // The folder was installed anew, with a real version file.
         return fs::is_regular_file(fs::symlink_status(app_data / "cache" / "tzdata" / "version")) ? 0 : 11;
       }},
      {"a FIFO as the local sets.qldb",
       [&] {
         const fs::path host = *fs::directory_iterator(app_data / "hosts");
         fs::remove(host / "sets.qldb");
         make_fifo(host / "sets.qldb");
       },
       [&] {
         test::LogCapture log;
         if (set_quillomat_base_dirs(local().c_str()) == 0) return 20;
         return log.contains("a FIFO, not a regular file") ? 0 : 21;
       }},
      {"a link as the log file",
       [&] {
         std::ofstream(outside / "victim.txt") << "keep me";
         fs::remove(app_data / "logs" / "quillomat.log");
         fs::create_symlink(outside / "victim.txt", app_data / "logs" / "quillomat.log");
       },
       [&] {
         test::LogCapture log;
         if (set_quillomat_base_dirs(local().c_str()) != 0) return 30;
         if (!log.contains("refusing to use") || !log.contains("quillomat.log")) return 31;
         update_quillomat_model();
         return 0;
       }},
      {"a link as the backups folder",
       [&] {
         fs::create_directories(outside / "victim-folder");
         fs::remove_all(app_data / "backups");
         fs::create_directory_symlink(outside / "victim-folder", app_data / "backups");
       },
       [&] {
         if (set_quillomat_base_dirs(local().c_str()) != 0) return 40;
         test::LogCapture log;
         if (force_backup_local_quillomat_database() != 0) return 41;
         if (backup_local_quillomat_database() != 0) return 42;
         return log.contains("refusing to use") ? 0 : 43;
       }},
  };
  for (const local_case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(local());
    fs::remove_all(outside);
    fs::create_directories(local());
    fs::create_directories(outside);
    ASSERT_EQ(set_quillomat_base_dirs(local().c_str()), 0);
    ASSERT_TRUE(save_local_rule(1));
    ASSERT_EQ(force_backup_local_quillomat_database(), 1);
    shut_down_quillomat();
    c.plant();
    const auto outside_before = [&] {
      std::vector<std::pair<fs::path, std::string>> files;
      for (const auto& entry : fs::recursive_directory_iterator(outside))
        files.emplace_back(entry.path(), entry.is_regular_file() ? read_file(entry.path()) : "");
      return files;
    }();
    const int status = in_child([&] {
      const int result = c.check();
      if (result != 0) return result;
      // The host is answered.
      if (get_quillomat_is_initialized() == 1 && (!save_local_rule(2) || !model_has_rule("mine1"))) return 2;
      shut_down_quillomat();
      return 0;
    });
    EXPECT_EQ(status, 0) << "see the case's codes; 2 host not answered, 114 stalled";
    std::vector<std::pair<fs::path, std::string>> outside_after;
    for (const auto& entry : fs::recursive_directory_iterator(outside))
      outside_after.emplace_back(entry.path(), entry.is_regular_file() ? read_file(entry.path()) : "");
    EXPECT_EQ(outside_after, outside_before) << "nothing written outside";
  }
}

}  // namespace
}  // namespace quillomat
