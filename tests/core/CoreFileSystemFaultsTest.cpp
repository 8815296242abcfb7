// The file system failing under the library: a file size limit during a save, a database that
// became read-only, damaged database files and databases of a newer schema. Each gives a clear
// error or a logged skip; what was saved before stays readable and nothing is overwritten.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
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

// A plain connection without our set-up, as another program would open the file.
database_handle test_open_plain(const fs::path& file) {
  sqlite3* raw = nullptr;
  sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  return database_handle(raw);
}

using test::call_text;
using test::integrity_check;
using test::read_file;

std::string noise(std::size_t size, std::uint32_t seed) {
  std::string text(size, ' ');
  for (char& c : text) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>('a' + (seed >> 24) % 26);
  }
  return text;
}

interned_uuid core_host() { return internal::current_snapshot()->host_uuid; }

// Saves rule n "k{n}" with the text into set 10; the save's answer.
std::string save_rule(int n, const std::string& text) {
  QuillomatModel model(core_host(), make_string_pool());
  model.timestamp = now();
  test::add_set(model, 10, "Faults", 1.0, 100 + n).purpose = model.intern("shortcut_expansion");
  QuillomatRule& rule = test::add_rule(model, 1000 + n, 10, "k" + std::to_string(n), 0.0, 100 + n);
  rule.expansion_sha = sha256(text);
  model.expansions[rule.expansion_sha] = QuillomatExpansion{zstd_compress(text)};
  model.grouped_rules = rules_grouped_by_set_uuid_and_ordered_by_rank(model);
  return call_text(::save_quillomat_model, internal::model_to_json_string(model));
}

bool saved(const std::string& answer) { return answer.starts_with("{"); }

class FileSystemFaults : public test::BaseDirectoryTest {
 protected:
  void init() { ASSERT_EQ(set_quillomat_base_dirs(base_.c_str()), 0); }
  fs::path local_file() const {
    return base_ / "AppData" / "hosts" / to_string(core_host()) / database_file_name;
  }
  // The rules of the local database, by abbreviation, through a fresh start.
  std::vector<std::string> loaded_abbreviations() {
    std::vector<std::string> names;
    for (const auto& [uuid, rule] : internal::current_snapshot()->model->rules) names.push_back(rule.abbreviation);
    std::sort(names.begin(), names.end());
    return names;
  }
  // Runs the function in a child process (as an unprivileged user when this runs as root, so
  // that file modes bind); the child's exit status, 0 when everything held.
  int in_child(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::geteuid() == 0) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(base_, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
          ::lchown(it->path().c_str(), 65534, 65534);
        ::lchown(base_.c_str(), 65534, 65534);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(90);
      }
      _exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
  }
};

TEST_F(FileSystemFaults, ASaveBeyondTheFileSizeLimitFailsAndKeepsWhatWasSaved) {
  init();
  ASSERT_TRUE(saved(save_rule(1, "kept")));
  const fs::path file = local_file();
  shut_down_quillomat();
  // The child starts on the database, then may grow no file by more than 16 KiB.
  const int status = in_child([&] {
    if (set_quillomat_base_dirs(base_.c_str()) != 0) return 1;
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{static_cast<rlim_t>(fs::file_size(file) + 16384), RLIM_INFINITY};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    const std::string answer = save_rule(2, noise(3 << 20, 7));
    if (saved(answer)) return 3;
    if (answer != "the local model could not be saved") return 4;
    shut_down_quillomat();
    return 0;
  });
  EXPECT_EQ(status, 0) << "1 start, 2 limit, 3 reported as saved, 4 another answer";
  EXPECT_EQ(integrity_check(file), "ok");
  init();
  EXPECT_EQ(loaded_abbreviations(), std::vector<std::string>{"k1"});
  // Without the limit the same save lands.
  EXPECT_TRUE(saved(save_rule(2, noise(3 << 20, 7))));
}

TEST_F(FileSystemFaults, AReadOnlyDatabaseFailsTheSaveUntilItIsWritableAgain) {
  init();
  ASSERT_TRUE(saved(save_rule(1, "kept")));
  const fs::path file = local_file();
  shut_down_quillomat();
  const int status = in_child([&] {
    if (set_quillomat_base_dirs(base_.c_str()) != 0) return 1;
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    if (saved(save_rule(2, "refused"))) return 2;
    if (update_local_settings(R"({"theme": "dark"})") != 0) return 3;
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    // The failed write is retried by the next sync.
    if (update_quillomat_model() < 0) return 4;
    shut_down_quillomat();
    return 0;
  });
  EXPECT_EQ(status, 0) << "1 start, 2 reported as saved, 3 settings reported as saved, 4 sync";
  EXPECT_EQ(integrity_check(file), "ok");
  init();
  EXPECT_EQ(loaded_abbreviations(), (std::vector<std::string>{"k1", "k2"}));
}

// A local database that cannot be read, or is of a schema this library cannot write, stops the
// start with its reason and keeps its bytes.
TEST_F(FileSystemFaults, ADamagedOrNewerLocalDatabaseStopsTheStartAndKeepsItsBytes) {
  struct damage_case {
    const char* what;
    std::function<void(const fs::path&)> damage;
    const char* log;
  };
  const std::vector<damage_case> cases = {
      {"truncated to half",
       [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); },
       "no database could be verified"},
      {"random bytes",
       [](const fs::path& f) { std::ofstream(f, std::ios::binary | std::ios::trunc) << noise(65536, 3); },
       "no database could be verified"},
      {"a newer schema",
       [](const fs::path& f) {
         database_handle db = test_open_plain(f);
         sqlite3_exec(db.get(), "PRAGMA user_version = 131587", nullptr, nullptr, nullptr);  // 3.2.2
       },
       "unsupported write schema version 2 (expected 1)"},
  };
  for (const damage_case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(base_);
    fs::create_directories(base_);
    init();
    ASSERT_TRUE(saved(save_rule(1, "kept")));
    const fs::path file = local_file();
    shut_down_quillomat();
    c.damage(file);
    const std::string before = read_file(file);
    test::LogCapture log;
    EXPECT_NE(set_quillomat_base_dirs(base_.c_str()), 0);
    EXPECT_TRUE(log.contains(c.log));
    EXPECT_EQ(get_quillomat_is_initialized(), 0);
    EXPECT_EQ(read_file(file), before) << "the file keeps its bytes";
  }
}

// How many rule rows SQLite itself still reads from the file, stopping at the first error.
std::size_t rules_sqlite_reads(const fs::path& file) {
  sqlite3* raw = nullptr;
  std::size_t rows = 0;
  if (sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_exec(
        raw, "SELECT uuid FROM rules",
        [](void* arg, int, char**, char**) {
          ++*static_cast<std::size_t*>(arg);
          return 0;
        },
        &rows, nullptr);
  }
  sqlite3_close(raw);
  return rows;
}

// A local database with one damaged part either stops the start with a reason, keeping its
// bytes, or starts with every rule SQLite can still read: never silently with fewer.
TEST_F(FileSystemFaults, ADamagedPageNeverHidesRulesSilently) {
  init();
  {
    QuillomatModel model(core_host(), make_string_pool());
    model.timestamp = now();
    test::add_set(model, 10, "Many", 1.0, 100).purpose = model.intern("shortcut_expansion");
    for (int n = 0; n < 320; ++n) {
      QuillomatRule& rule = test::add_rule(model, 2000 + n, 10, "r" + std::to_string(n), 0.0, 100);
      rule.description = model.intern(noise(200, n));
      rule.expansion_sha = sha256(noise(300, 1000 + n));
      model.expansions[rule.expansion_sha] = QuillomatExpansion{zstd_compress(noise(300, 1000 + n))};
    }
    model.grouped_rules = rules_grouped_by_set_uuid_and_ordered_by_rank(model);
    ASSERT_TRUE(call_text(::save_quillomat_model, internal::model_to_json_string(model)).starts_with("{"));
  }
  const fs::path file = local_file();
  shut_down_quillomat();
  const std::string pristine = read_file(file);
  ASSERT_EQ(rules_sqlite_reads(file), 320u);
  constexpr std::size_t page = 4096;
  const std::size_t pages = pristine.size() / page;
  ASSERT_GT(pages, 20u);

  struct damage_case {
    std::string what;
    std::function<void(std::string&)> damage;
  };
  std::vector<damage_case> cases;
  for (std::size_t p : {std::size_t{1}, std::size_t{2}, pages / 4, pages / 2, pages - 3, pages - 1}) {
    cases.push_back({"zeroed page " + std::to_string(p), [p](std::string& bytes) {
                       std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(p * page), page, '\0');
                     }});
    cases.push_back({"random page " + std::to_string(p), [p](std::string& bytes) {
                       const std::string junk = noise(page, static_cast<std::uint32_t>(p));
                       std::copy(junk.begin(), junk.end(), bytes.begin() + static_cast<std::ptrdiff_t>(p * page));
                     }});
  }
  for (std::size_t keep : {page, pages / 3 * page, pages / 2 * page + 100, pristine.size() - page}) {
    cases.push_back({"truncated to " + std::to_string(keep), [keep](std::string& bytes) { bytes.resize(keep); }});
  }
  for (std::size_t offset : {16, 18, 19, 20, 21, 28, 32, 36, 40, 44, 48, 52, 56, 60, 61, 62, 63, 64, 68, 92, 96}) {
    cases.push_back({"flipped header byte " + std::to_string(offset),
                     [offset](std::string& bytes) { bytes[offset] = static_cast<char>(bytes[offset] ^ 0x5A); }});
  }
  for (const damage_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = pristine;
    c.damage(bytes);
    fs::remove(fs::path(file.string() + "-journal"));
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    const std::size_t readable = rules_sqlite_reads(file);
    test::LogCapture log;
    if (set_quillomat_base_dirs(base_.c_str()) == 0) {
      EXPECT_GE(internal::current_snapshot()->model->rules.size(), readable) << "started with rules hidden";
      shut_down_quillomat();
    } else {
      EXPECT_TRUE(log.contains("is damaged") || log.contains("no database could be verified") ||
                  log.contains("create_empty_database") || log.contains("cannot load quillomat database"));
      EXPECT_EQ(read_file(file), bytes) << "the file keeps its bytes";
    }
  }
}

// A local database damaged while the library runs: the next sync finds it, and from then on
// no save writes to it; the saves answer with an error.
TEST_F(FileSystemFaults, ALocalDatabaseDamagedWhileRunningIsNotWritten) {
  init();
  for (int n = 0; n < 40; ++n) ASSERT_TRUE(saved(save_rule(n, noise(2000, n))));
  const fs::path file = local_file();
  std::string bytes = read_file(file);
  ASSERT_GT(bytes.size(), 8u * 4096);
  std::fill_n(bytes.begin() + 4 * 4096, 4096, '\0');
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  test::LogCapture log;
  update_quillomat_model();
  EXPECT_TRUE(log.contains("is damaged"));
  EXPECT_EQ(save_rule(100, "refused"), "the local model could not be saved");
  force_update_quillomat_model();
  EXPECT_EQ(read_file(file), bytes) << "nothing written to the damaged file";
}

// Another host's database in a synced folder that cannot be read is skipped with a log line; the
// sync carries on and the damaged file stays as it is.
TEST_F(FileSystemFaults, ADamagedOrNewerSyncedDatabaseIsSkipped) {
  const fs::path cloud = base_ / "cloud";
  fs::create_directories(cloud);
  const std::string settings =
      R"({"personal_synced_directories":[{"uuid":")" + to_string(test::uuid_n(1)) +
      R"(","timestamp":"2026-01-01T00:00:00.000Z","label":"P","synced_dir":")" + cloud.string() +
      R"(","synced_dir_mode":"rw","sets":[]}],"team_synced_directories":[]})";
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> cases = {
      {"truncated", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 3); }},
      {"random bytes", [](const fs::path& f) { std::ofstream(f, std::ios::binary | std::ios::trunc) << noise(40000, 5); }},
      {"a newer schema",
       [](const fs::path& f) {
         database_handle db = test_open_plain(f);
         sqlite3_exec(db.get(), "PRAGMA user_version = 131587", nullptr, nullptr, nullptr);
       }},
  };
  for (const auto& [what, damage] : cases) {
    SCOPED_TRACE(what);
    // Another host's database in the folder, with a rule of its own.
    const interned_uuid other = random_uuid();
    const fs::path other_dir = cloud / "QuillomatSync" / "hosts" / to_string(other);
    fs::create_directories(other_dir);
    {
      QuillomatModel model(other, make_string_pool());
      test::add_set(model, 50, "Other", 1.0, 10).purpose = model.intern("shortcut_expansion");
      QuillomatRule& rule = test::add_rule(model, 51, 50, "other", 0.0, 10);
      rule.expansion_sha = sha256("theirs");
      model.expansions[rule.expansion_sha] = QuillomatExpansion{zstd_compress("theirs")};
      ASSERT_TRUE(save_model_to_database(model, create_database(other_dir)));
    }
    damage(other_dir / database_file_name);
    const std::string before = read_file(other_dir / database_file_name);
    init();
    call_text(::update_synced_dirs_settings, settings);
    ASSERT_TRUE(saved(save_rule(1, "mine")));
    EXPECT_GE(update_quillomat_model(), 0);
    EXPECT_EQ(loaded_abbreviations(), std::vector<std::string>{"k1"});
    EXPECT_EQ(read_file(other_dir / database_file_name), before);
    shut_down_quillomat();
    fs::remove_all(other_dir);
  }
}

}  // namespace
}  // namespace quillomat
