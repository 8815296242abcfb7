// Two host programs, each a process on its own base folder, keep their models in step through
// a shared "cloud" folder while both are running; a third one seeds the team folder.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/QuillomatDB.h"
#include "match/ExpansionFixture.h"
#include "model/QuillomatJSONModel.h"
#include "quillomat/quillomat.h"
#include "support/TestFiles.h"

extern char** environ;

namespace quillomat {
namespace {

namespace fs = std::filesystem;
using namespace test;

using test::read_file;

// Text that zstd cannot shrink much, so its stored frame stays above every preload limit.
std::string noise(std::size_t size) {
  std::string text(size, ' ');
  std::uint32_t x = 777;
  for (char& c : text) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>('a' + (x >> 24) % 26);
  }
  return text;
}

// What the host program prints for a rule's output: byte count and fingerprint.
std::string expansion_line(const std::string& text) {
  char key[40];
  EXPECT_EQ(create_uuid_from_key(text.c_str(), key), 0);
  return std::to_string(text.size()) + " " + std::string(key, 36);
}

// One running host program in script mode, one command line at a time.
class host_process {
 public:
  host_process(const fs::path& base, const fs::path& errors) : base_(base) {
    int in[2], out[2];
    // Close-on-exec, so the other host programs hold no copy of these ends.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string program = QUILLOMAT_HOST_PROGRAM;
    const std::string dir = base.string();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("script"), const_cast<char*>(dir.c_str()),
                    nullptr};
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) throw std::runtime_error("spawning the host program failed");
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
    run("log-level off info");
  }
  host_process(const host_process&) = delete;
  host_process& operator=(const host_process&) = delete;
  ~host_process() { finish(); }

  // The lines the command printed; the "initialized" after it marks where they end.
  std::vector<std::string> run(const std::string& command) {
    std::fprintf(to_, "%s\ninitialized\n", command.c_str());
    std::fflush(to_);
    std::vector<std::string> lines;
    std::string line;
    for (int c; (c = std::fgetc(from_)) != EOF;) {
      if (c != '\n') {
        line += static_cast<char>(c);
        continue;
      }
      if (line == "yes") return lines;
      lines.push_back(std::move(line));
      line.clear();
    }
    ADD_FAILURE() << "the host program on " << base_ << " ended during: " << command;
    return lines;
  }
  std::string one(const std::string& command) {
    const auto lines = run(command);
    return lines.size() == 1 ? lines[0] : "(" + std::to_string(lines.size()) + " lines)";
  }
  // Exit status once its input ends.
  int finish() {
    if (pid_ <= 0) return exit_status_;
    std::fclose(to_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    std::fclose(from_);
    pid_ = 0;
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    return exit_status_;
  }
  std::string host_uuid() {
    for (const auto& line : run("diagnostics"))
      if (line.rfind("HOST ", 0) == 0) return line.substr(5);
    return {};
  }
  fs::path log_file() const { return base_ / "AppData" / "logs" / "quillomat.log"; }

 private:
  fs::path base_;
  pid_t pid_ = 0;
  int exit_status_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

class TwoHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("quillomat-two-hosts-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    for (const char* d : {"a", "b", "s", "cloud/personal", "cloud/team"}) fs::create_directories(root_ / d);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(root_);
  }
  fs::path at(const std::string& name) const { return root_ / name; }

  // A file with the text, named for the step; its path for a script line.
  std::string write(const std::string& name, const std::string& text) {
    const fs::path path = at(name);
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  std::string document(const std::string& host, const std::string& name,
                       const std::function<void(QuillomatModel&)>& build) {
    QuillomatModel model(uuid_from_str(host), make_string_pool());
    model.timestamp = now();
    build(model);
    finish(model);
    return write(name, internal::model_to_json_string(model));
  }
  std::string synced_dirs(const std::string& name, const std::string& personal_mode, const std::string& team_mode,
                          int team_set) {
    const auto entry = [](int uuid, const fs::path& path, const std::string& mode, const std::string& sets) {
      return R"([{"uuid":")" + to_string(uuid_n(uuid)) + R"(","timestamp":"2026-01-01T00:00:00.000Z","label":"L)" +
             std::to_string(uuid) + R"(","synced_dir":")" + path.string() + R"(","synced_dir_mode":")" + mode +
             R"(","sets":[)" + sets + "]}]";
    };
    const std::string sets = team_set ? "\"" + to_string(uuid_n(team_set)) + "\"" : "";
    return write(name, R"({"personal_synced_directories":)" +
                           (personal_mode.empty() ? std::string("[]") : entry(1, at("cloud/personal"), personal_mode, "")) +
                           R"(,"team_synced_directories":)" + entry(2, at("cloud/team"), team_mode, sets) + "}");
  }
  fs::path own_db(const std::string& folder, const std::string& host) const {
    return at(folder) / "QuillomatSync" / "hosts" / host;
  }

  fs::path root_;
};

// A set for every application, named.
void named_set(QuillomatModel& m, int uuid, std::string_view name) {
  QuillomatSet& set = matcher_set(m, uuid);
  set.name = m.intern(name);
  set.purpose = m.intern("shortcut_expansion");
}

// Saves the document on the host; it answers with the stored form of the document's sets.
void save_on(host_process& host, const std::string& document_path) {
  const auto lines = host.run("save " + document_path);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("{", 0), 0u) << lines[0];
}

// Syncs both until neither finds anything new; false when that does not happen.
bool settle(host_process& a, host_process& b) {
  for (int round = 0; round < 6; ++round) {
    const std::string ra = a.one("sync");
    const std::string rb = b.one("sync");
    if (ra == "0" && rb == "0") return true;
  }
  return false;
}

// The log from the last sync on: it opened no database and wrote none.
void expect_quiet_last_sync(const fs::path& log_file) {
  const std::string log = read_file(log_file);
  const auto last = log.rfind("SYNC started");
  ASSERT_NE(last, std::string::npos) << log_file;
  const std::string tail = log.substr(last);
  for (const char* opened : {"load changes from", "updating local", "updating personal", "updating team",
                             "updating readonly", "cannot open"})
    EXPECT_EQ(tail.find(opened), std::string::npos) << opened << " in\n" << tail;
  EXPECT_NE(tail.find("local model up to date"), std::string::npos) << tail;
}

TEST_F(TwoHosts, ModelsMeetThroughTheCloudFolder) {
  const std::string big = noise(2 * 1024 * 1024);
  constexpr int team_set = 50, team_rule = 51;

  // The seeder owns the team folder and puts the team set there.
  std::string seeder_host;
  {
    host_process s(at("s"), at("s-errors.txt"));
    seeder_host = s.host_uuid();
    ASSERT_EQ(s.one("synced-dirs " + synced_dirs("s-dirs.json", "", "rw", team_set)), "ok");
    save_on(s, document(seeder_host, "s-team.json", [](QuillomatModel& m) {
      named_set(m, team_set, "Team");
      matcher_rule(m, team_rule, team_set, "tm", "team text");
    }));
    s.one("sync");
    EXPECT_EQ(s.one("sync"), "0");
    EXPECT_EQ(s.finish(), 0);
  }
  const fs::path seeder_db = own_db("cloud/team", seeder_host) / "sets.qldb";
  const std::string seeder_bytes = read_file(seeder_db);
  ASSERT_FALSE(seeder_bytes.empty());

  host_process a(at("a"), at("a-errors.txt"));
  host_process b(at("b"), at("b-errors.txt"));
  const std::string host_a = a.host_uuid();
  const std::string host_b = b.host_uuid();
  ASSERT_NE(host_a, host_b);
  for (host_process* h : {&a, &b})
    ASSERT_EQ(h->one("synced-dirs " + synced_dirs("dirs.json", "rw", "r", 0)), "ok");

  // A set with a 2 MB expansion, saved on A.
  save_on(a, document(host_a, "a-1.json", [&](QuillomatModel& m) {
    named_set(m, 10, "Signatures");
    matcher_rule(m, 20, 10, "sig", big);
    matcher_rule(m, 21, 10, "hi", "hello");
    matcher_rule(m, 22, 10, "bye", "goodbye");
  }));
  EXPECT_EQ(a.one("sync"), "1");
  EXPECT_EQ(b.one("sync"), "1");
  EXPECT_EQ(b.one("expansion " + to_string(uuid_n(20)) + " sig"), expansion_line(big));
  EXPECT_EQ(b.one("expansion " + to_string(uuid_n(21)) + " hi"), expansion_line("hello"));
  EXPECT_EQ(b.one("expansion " + to_string(uuid_n(team_rule)) + " tm"), expansion_line("team text"));

  // A edits one rule and deletes another.
  save_on(a, document(host_a, "a-2.json", [&](QuillomatModel& m) {
    named_set(m, 10, "Signatures");
    matcher_rule(m, 21, 10, "hi", "hello there").timestamp = now();
    QuillomatRule& gone = matcher_rule(m, 22, 10, "bye", "goodbye");
    gone.timestamp = now();
    gone.deleted = true;
  }));
  EXPECT_EQ(a.one("sync"), "1");
  EXPECT_EQ(b.one("sync"), "1");
  EXPECT_EQ(b.one("expansion " + to_string(uuid_n(21)) + " hi"), expansion_line("hello there"));
  {
    // B keeps what it loaded in its own database.
    const auto db = open_database(at("b") / "AppData" / "hosts" / host_b, true);
    ASSERT_TRUE(db);
    const auto held =
        load_model_update_from_database(db, QuillomatModel(uuid_n(9), make_string_pool()), expansion_preload_option::level_1);
    ASSERT_TRUE(held);
    ASSERT_TRUE(held->rules.contains(uuid_n(22)));
    EXPECT_TRUE(held->rules.at(uuid_n(22)).deleted);
  }

  // B edits a personal rule and the team rule; A sees both, the team folder neither.
  save_on(b, document(host_b, "b-1.json", [&](QuillomatModel& m) {
    named_set(m, 10, "Signatures");
    matcher_rule(m, 21, 10, "hi", "hello from b").timestamp = now();
    named_set(m, team_set, "Team");
    matcher_rule(m, team_rule, team_set, "tm", "b's edit").timestamp = now();
  }));
  EXPECT_EQ(b.one("expansion " + to_string(uuid_n(team_rule)) + " tm"), expansion_line("b's edit"));
  EXPECT_EQ(b.one("sync"), "1");
  EXPECT_EQ(a.one("sync"), "1");
  EXPECT_EQ(a.one("expansion " + to_string(uuid_n(21)) + " hi"), expansion_line("hello from b"));
  EXPECT_EQ(read_file(seeder_db), seeder_bytes) << "the seeder's database keeps its bytes";
  {
    const auto db = open_database(own_db("cloud/team", host_b), true);
    ASSERT_TRUE(db);
    const auto held =
        load_model_update_from_database(db, QuillomatModel(uuid_n(9), make_string_pool()), expansion_preload_option::level_1);
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->rules.empty());
    EXPECT_TRUE(held->sets.empty());
    ASSERT_EQ(held->hosts.size(), 1u);
    EXPECT_TRUE(held->hosts.contains(uuid_from_str(host_b)));
  }

  // The local host record and evaluation variables go through the same writers.
  const std::string record = write("a-host.json", R"({"timestamp": "2031-01-01T00:00:00.000Z", "name": "Laptop",
      "user_name": "ann", "location": "home"})");
  EXPECT_EQ(a.one("host " + record), "1");
  EXPECT_EQ(a.one("host " + record), "0");
  EXPECT_EQ(a.one("save-variables " + to_string(uuid_n(3)) + " --stats"), "0");

  // Once both are current, a sync changes nothing and opens no database.
  ASSERT_TRUE(settle(a, b));
  EXPECT_EQ(a.one("sync"), "0");
  EXPECT_EQ(b.one("sync"), "0");
  EXPECT_EQ(a.finish(), 0) << read_file(at("a-errors.txt"));
  EXPECT_EQ(b.finish(), 0) << read_file(at("b-errors.txt"));
  expect_quiet_last_sync(a.log_file());
  expect_quiet_last_sync(b.log_file());
}

}  // namespace
}  // namespace quillomat
