// A host killed in the middle of a save loses nothing it was told was saved: a child process
// saves models, model updates, blobs and settings in a loop into its local database and a
// synced folder, reporting each save once it returned; the parent kills it with SIGKILL at
// random moments and checks every database after each kill.

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/QuillomatCoreContext.h"
#include "db/QuillomatDB.h"
#include "foundation/StringUtilsBytes.h"
#include "model/ModelFixture.h"
#include "model/QuillomatJSONModel.h"
#include "model/QuillomatModelOrder.h"
#include "quillomat/quillomat.h"
#include "support/ExportCalls.h"
#include "support/TestFiles.h"

namespace quillomat {
namespace {

namespace fs = std::filesystem;

// The parent sets these three in the environment it hands to execve, and ChildLoop reads them
// back; a run without the base variable skips the endless loop.
constexpr const char* child_base_env = "QUILLOMAT_KILL_CHILD_BASE";
constexpr const char* child_fd_env = "QUILLOMAT_KILL_CHILD_FD";
constexpr const char* child_start_env = "QUILLOMAT_KILL_CHILD_START";

using test::call_text;

// One write per line, so a line the parent reads was reported whole.
void report(int fd, const std::string& line) {
  // An interrupted write is repeated; any other error drops the line, which only makes the parent
  // expect one save less.
  const std::string text = line + "\n";
  ssize_t written = 0;
  do {
    written = ::write(fd, text.data(), text.size());
  } while (written < 0 && errno == EINTR);
}

// Computed from the number alone, so the parent can work out the same digest from a reported "B
// i". The size varies with i: 6 adds 5400 filler bytes, 7 adds none.
std::string blob_payload(long i) { return "blob " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 7) * 900, 'b'); }

std::string synced_settings(const fs::path& personal) {
  return R"({"personal_synced_directories":[{"uuid":")" + to_string(test::uuid_n(1)) +
         R"(","timestamp":"2026-01-01T00:00:00.000Z","label":"P","synced_dir":")" + personal.string() +
         R"(","synced_dir_mode":"rw","sets":[]}],"team_synced_directories":[]})";
}

// Local and synced databases share this layout: the root is base/AppData for the first and
// base/cloud/QuillomatSync for the second.
fs::path host_db_dir(const fs::path& root, const std::string& host) { return root / "hosts" / host; }

// The child: runs until it is killed.
[[noreturn]] void child_loop(const fs::path& base, int fd, long start) {
  // A normal exit here is not death by signal, so the parent's WIFSIGNALED assertion shows a
  // failed start as a failure.
  if (set_quillomat_base_dirs(base.c_str()) != 0) _exit(3);
  const interned_uuid host = internal::current_snapshot()->host_uuid;
  call_text(::update_synced_dirs_settings, synced_settings(base / "cloud"));
  // Sent after the synced folder was set up, so a parent that waits for this line kills no earlier
  // than that.
  report(fd, "H " + to_string(host));
  const fs::path local_dir = host_db_dir(base / "AppData", to_string(host));
  for (long i = start;; ++i) {
    // A model document with one new rule (every fifth one's text above the preload limit).
    QuillomatModel model(host, make_string_pool());
    model.timestamp = now();
    // The set stays the same while the rule is new in each round. The document holds only that one
    // rule, yet the parent looks for the rules of all reported rounds, so a save must add to what
    // is stored.
    test::add_set(model, 10, "Killed", 1.0, 1000 + i).purpose = model.intern("shortcut_expansion");
    QuillomatRule& rule = test::add_rule(model, static_cast<int>(100000 + i), 10, "k" + std::to_string(i), 0.0, 1000 + i);
    const std::string text = "text " + std::to_string(i) + (i % 5 == 0 ? std::string(4000, 'x') : std::string());
    rule.expansion_sha = sha256(text);
    model.expansions[rule.expansion_sha] = QuillomatExpansion{zstd_compress(text)};
    model.grouped_rules = rules_grouped_by_set_uuid_and_ordered_by_rank(model);
    if (call_text(::save_quillomat_model, internal::model_to_json_string(model)).starts_with("{"))
      report(fd, "R " + std::to_string(i));

    // For i = 7 this gives {"kill_key_7": "v7"}; a key of its own per round lets the parent look
    // for each setting separately.
    const std::string setting = R"({"kill_key_)" + std::to_string(i) + R"(": "v)" + std::to_string(i) + R"("})";
    if (::update_local_settings(setting.c_str()) == 1) report(fd, "S " + std::to_string(i));

    {
      const std::string payload = blob_payload(i);
      // The blob goes in through a handle opened here, not through an exported call. The save
      // takes the handle over and returns it; an empty one means failure and nothing is reported.
      database_handle db = open_database(local_dir, false);
      if (db) {
        db = save_blob_data_to_database(std::move(db), sha256(payload), now(), payload.size(), payload);
        if (db) report(fd, "B " + std::to_string(i));
      }
    }

    // The model update of the synced folder; once it returns, the synced database holds rule i.
    if (::update_quillomat_model() >= 0) report(fd, "U " + std::to_string(i));
  }
}

std::vector<fs::path> database_files(const fs::path& root) {
  std::vector<fs::path> files;
  // With the error code a missing or unreadable directory ends the walk instead of throwing, and
  // the files found so far are returned.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->path().filename() == "sets.qldb") files.push_back(it->path());
  return files;
}

// Numbers of the rounds whose saves were reported, by kind. A last of -1 means no number arrived,
// so the next start stays where it was.
struct reported {
  std::string host;
  std::set<long> rules, settings, blobs, synced;
  long last = -1;
};

// Reads until end of file, so the child must be dead and the parent's own write end closed, or
// this would block. The text passed in is what was already taken from the pipe.
void read_reports(int fd, std::string all, reported& out) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    all.append(buffer, static_cast<std::size_t>(n));
  }
  // Drops everything after the last newline: a cut "R 1" from "R 12" would otherwise count as
  // round 1. With no newline at all nothing is parsed.
  std::istringstream lines(all.substr(0, all.rfind('\n') == std::string::npos ? 0 : all.rfind('\n') + 1));
  std::string kind, value;
  while (lines >> kind >> value) {
    // The host is not a number and has to be handled before std::stol, which would throw on it.
    if (kind == "H") {
      out.host = value;
      continue;
    }
    const long i = std::stol(value);
    out.last = std::max(out.last, i);
    if (kind == "R") out.rules.insert(i);
    if (kind == "S") out.settings.insert(i);
    if (kind == "B") out.blobs.insert(i);
    if (kind == "U") out.synced.insert(i);
  }
}

TEST(KillDuringSave, ChildLoop) {
  const char* base = std::getenv(child_base_env);
  if (!base) GTEST_SKIP() << "the child of KillDuringSave.EveryReportedSaveSurvives";
  child_loop(base, std::atoi(std::getenv(child_fd_env)), std::atol(std::getenv(child_start_env)));
}

TEST(KillDuringSave, EveryReportedSaveSurvives) {
  // The seed repeats the delays, not the exact instruction at which a kill lands.
  const unsigned seed = std::getenv("QUILLOMAT_KILL_SEED") ? static_cast<unsigned>(std::atol(std::getenv("QUILLOMAT_KILL_SEED")))
                                                          : std::random_device{}();
  std::cout << "kill trials seed " << seed << " (QUILLOMAT_KILL_SEED repeats it)\n";
  RecordProperty("seed", std::to_string(seed));
  std::mt19937 random(seed);
  const fs::path base = test::fresh_test_directory();
  fs::create_directories(base / "cloud");
  const std::string self = fs::read_symlink("/proc/self/exe");

  // Collected over all trials, so each check also covers saves that earlier kills had already
  // spared.
  reported all;
  long start = 0;
  constexpr int trials = 30;
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial) + " of seed " + std::to_string(seed));
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // Everything the child needs is made before the fork: the parent may run threads.
    std::vector<std::string> env_texts;
    for (char** e = environ; *e; ++e) env_texts.emplace_back(*e);
    env_texts.push_back(std::string(child_base_env) + "=" + base.string());
    env_texts.push_back(std::string(child_fd_env) + "=" + std::to_string(pipe_fds[1]));
    env_texts.push_back(std::string(child_start_env) + "=" + std::to_string(start));
    // Filled only once env_texts is complete, because a growing vector moves its strings and would
    // leave these pointers dangling.
    std::vector<char*> envp;
    for (std::string& text : env_texts) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=KillDuringSave.ChildLoop";
    char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipe_fds[0]);
      ::execve(self.c_str(), argv, envp.data());
      _exit(127);
    }
    ::close(pipe_fds[1]);
    // Every third kill lands anywhere from the start (also while the child creates its
    // databases), the others while it saves.
    std::string early;
    // Reads one byte at a time up to the end of the host line, leaving the rest in the pipe; the
    // bytes are kept for read_reports, which needs the host from them.
    if (trial % 3 != 0) {
      char c = 0;
      while (::read(pipe_fds[0], &c, 1) == 1) {
        early += c;
        if (c == '\n') break;
      }
    }
    // Milliseconds: 0 to 600 from the fork in trials 0, 3, 6 and so on, otherwise 20 to 400 after
    // the host line.
    std::uniform_int_distribution<int> delay(trial % 3 == 0 ? 0 : 20, trial % 3 == 0 ? 600 : 400);
    ::usleep(static_cast<useconds_t>(delay(random)) * 1000);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended before it was killed, status " << status;
    reported now_reported;
    read_reports(pipe_fds[0], early, now_reported);
    ::close(pipe_fds[0]);
    // An early kill can come before the host line; the host known from a former trial then stays
    // in use.
    if (!now_reported.host.empty()) {
      if (!all.host.empty()) {
        ASSERT_EQ(now_reported.host, all.host) << "the host stays the same across restarts";
      }
      all.host = now_reported.host;
    }
    all.rules.merge(now_reported.rules);
    all.settings.merge(now_reported.settings);
    all.blobs.merge(now_reported.blobs);
    all.synced.merge(now_reported.synced);
    // After a last report of 11 the next child starts at 12, even if round 11 was cut short; only
    // its reported parts are checked.
    start = std::max(start, now_reported.last + 1);

    for (const fs::path& file : database_files(base)) {
      EXPECT_EQ(test::integrity_check(file), "ok") << file;
      EXPECT_TRUE(open_database(file.parent_path(), true)) << file;
    }
    // Without a host there is no directory to look in, and nothing has been reported yet.
    if (all.host.empty()) continue;

    const fs::path local_dir = host_db_dir(base / "AppData", all.host);
    database_handle local = open_database(local_dir, true);
    ASSERT_TRUE(local);
    const QuillomatModel empty(nil_uuid(), make_string_pool());
    const auto rules = load_rules_from_database(local, empty, {});
    std::set<std::string> abbreviations;
    for (const QuillomatRule& rule : rules) abbreviations.insert(rule.abbreviation);
    // Checked in one direction only: a save may have landed just before the kill without being
    // reported, so extra rules are no error.
    for (long i : all.rules) EXPECT_TRUE(abbreviations.contains("k" + std::to_string(i))) << "rule " << i;
    std::set<std::string> keys;
    for (const QuillomatSetting& setting : load_settings_from_database(local, empty, {})) keys.insert(setting.key);
    for (long i : all.settings) EXPECT_TRUE(keys.contains("kill_key_" + std::to_string(i))) << "setting " << i;
    const digest_set shas = load_blob_shas_from_database(local);
    for (long i : all.blobs) EXPECT_TRUE(shas.contains(sha256(blob_payload(i)))) << "blob " << i;
    // Closed before the library starts on the same database below.
    local.reset();

    const fs::path synced_dir = host_db_dir(base / "cloud" / "QuillomatSync", all.host);
    if (!all.synced.empty()) {
      database_handle synced = open_database(synced_dir, true);
      ASSERT_TRUE(synced) << synced_dir;
      std::set<std::string> synced_abbreviations;
      for (const QuillomatRule& rule : load_rules_from_database(synced, empty, {}))
        synced_abbreviations.insert(rule.abbreviation);
      for (long i : all.synced) {
        // An update can succeed in a round whose model save was not reported, so rule i is
        // expected only when both were.
        if (all.rules.contains(i)) {
          EXPECT_TRUE(synced_abbreviations.contains("k" + std::to_string(i))) << "synced rule " << i;
        }
      }
    }

    // A new initialisation on the same base directory finds everything.
    ASSERT_EQ(set_quillomat_base_dirs(base.c_str()), 0);
    {
      const auto model = internal::current_snapshot()->model;
      std::set<std::string> loaded;
      for (const auto& [uuid, rule] : model->rules) loaded.insert(rule.abbreviation);
      for (long i : all.rules) EXPECT_TRUE(loaded.contains("k" + std::to_string(i))) << "loaded rule " << i;
    }
    // Shut down before the next fork, so the parent's library is not running on the databases
    // while the next child writes.
    shut_down_quillomat();
    // What is lost stays lost, so further trials would only repeat the failure.
    if (HasFailure()) break;
  }
  // Without this the test would pass with nothing checked if no child ever got as far as a save.
  EXPECT_FALSE(all.rules.empty()) << "no save was reported in any trial";
  std::cout << "reported saves: " << all.rules.size() << " models, " << all.settings.size() << " settings, "
            << all.blobs.size() << " blobs, " << all.synced.size() << " synced updates\n";
  fs::remove_all(base);
}

}  // namespace
}  // namespace quillomat
