// Sync and save between the local database and synced directories shared with other hosts.
// One process holds one core, so the hosts of a test take turns on their own base folders.

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/QuillomatCoreContext.h"
#include "core/QuillomatCoreDirectories.h"
#include "core/QuillomatCoreLifecycle.h"
#include "core/QuillomatCoreSync.h"
#include "core/QuillomatCoreSyncedDirs.h"
#include "db/QuillomatDB.h"
#include "db/QuillomatDBInternal.h"
#include "db/QuillomatDBLoadSyncedDirectories.h"
#include "foundation/StringUtilsBytes.h"
#include "model/ModelFixture.h"
#include "foundation/BoostUtilsUuid.h"
#include "model/QuillomatModelLangContext.h"
#include "model/QuillomatJSONModel.h"
#include "model/QuillomatModelMerge.h"
#include "model/QuillomatModelOrder.h"
#include "platform/VolumeFlags.h"
#include "quillomat/quillomat.h"
#include "support/ExportCalls.h"
#include "support/LogCapture.h"
#include "support/RecordForms.h"
#include "support/TestFiles.h"

namespace quillomat {
namespace {

namespace fs = std::filesystem;
using test::uuid_n;

using test::call_text;

// The returned pointer shares ownership, so a test that keeps it can go on reading that model
// after a later sync publishes another one.
std::shared_ptr<const QuillomatModel> core_model() { return internal::current_snapshot()->model; }
interned_uuid core_host() { return internal::current_snapshot()->host_uuid; }

// Text that zstd cannot shrink much, so its stored frame stays above every preload limit.
std::string noise(std::size_t size) {
  std::string text(size, ' ');
  std::uint32_t x = 12345;
  for (char& c : text) {
    // A linear congruential step: unsigned overflow wraps modulo 2^32, and the fixed seed gives
    // the same text on each run.
    x = x * 1664525u + 1013904223u;
    // The top eight bits are used because the low bits of such a generator repeat after short
    // periods. The value 255 gives 255 % 26 = 21, the letter 'v'.
    c = static_cast<char>('a' + (x >> 24) % 26);
  }
  return text;
}

// One synced directory as a settings document lists it. The uuid and the sets are small numbers
// that uuid_n turns into UUIDs, and mode is "rw" or "r" in these tests.
struct synced_entry {
  int uuid;
  fs::path path;
  const char* mode;
  std::vector<int> sets = {};
};

// Writes the entries as a JSON array, with a comma before each one but the first. Entry 3 gets the
// label "L3". The path goes in unescaped, so a test folder name must not hold quotes or
// backslashes.
std::string entries_json(const std::vector<synced_entry>& entries) {
  std::string text = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (i > 0) text += ",";
    text += R"({"uuid":")" + to_string(uuid_n(e.uuid)) + R"(","timestamp":"2026-01-01T00:00:00.000Z","label":"L)" +
            std::to_string(e.uuid) + R"(","synced_dir":")" + e.path.string() + R"(","synced_dir_mode":")" + e.mode +
            R"(","sets":[)";
    for (std::size_t k = 0; k < e.sets.size(); ++k)
      text += (k ? ",\"" : "\"") + to_string(uuid_n(e.sets[k])) + "\"";
    text += "]}";
  }
  return text + "]";
}

// Both lists are always written, so a list left empty reaches the core as an explicit empty list
// and not as a missing key.
std::string settings_json(const std::vector<synced_entry>& personal, const std::vector<synced_entry>& team) {
  return R"({"personal_synced_directories":)" + entries_json(personal) + R"(,"team_synced_directories":)" +
         entries_json(team) + "}";
}

// Fixture in which several hosts share folders. Each host has its own base folder, and the folders
// under "cloud" stand for the shared ones. To change host, a test calls shut_down_quillomat, sets
// current_ and calls init; the order matters because the process holds a single core.
class Sync : public test::BaseDirectoryTest {
 protected:
  void SetUp() override {
    BaseDirectoryTest::SetUp();
    for (const char* d : {"a", "b", "s", "cloud/personal", "cloud/team"}) fs::create_directories(base_ / d);
  }
  void TearDown() override {
    BaseDirectoryTest::TearDown();
    // Hooks and the volume query outlive a test, so a replaced one would reach the tests that
    // follow.
    internal::restore_default_lifecycle_hooks();
    platform::set_read_only_volume_query({});
  }
  fs::path at(const char* name) const { return base_ / name; }
  // A fatal assertion here returns from init alone; the calling test runs on with the failure
  // recorded.
  void init(const char* host) { ASSERT_EQ(set_quillomat_base_dirs(at(host).c_str()), 0); }
  // Replaces the whole configuration and gives back the core's answer: empty text when it passed,
  // otherwise a word such as "path_not_found". Leaving out the team list removes the team
  // directories.
  std::string configure(const std::vector<synced_entry>& personal, const std::vector<synced_entry>& team = {}) {
    return call_text(::update_synced_dirs_settings, settings_json(personal, team));
  }
  // Uses the host of the running core, so a path needed after a change of host has to be taken
  // before the shutdown.
  fs::path own_db_in(const char* dir) const {
    return at(dir) / "QuillomatSync" / "hosts" / to_string(core_host()) / "sets.qldb";
  }
  // Depends on current_ naming the same folder that was given to init.
  fs::path local_host_dir() const { return at(current_) / "AppData" / "hosts" / to_string(core_host()); }

  // Saves a model document of the core's host built by the function.
  std::string save(const std::function<void(QuillomatModel&)>& build) {
    // The document starts empty, so it carries just the records the function adds. What the core
    // already has and the document lacks is not thereby deleted.
    QuillomatModel model(core_host(), make_string_pool());
    model.timestamp = now();
    build(model);
    // The grouping is derived from the sets and rules, so it has to be computed after the function
    // has added them.
    model.grouped_rules = rules_grouped_by_set_uuid_and_ordered_by_rank(model);
    // Gives the resulting model as JSON on success and an error message otherwise; tests tell the
    // two apart by the text.
    return call_text(save_quillomat_model, internal::model_to_json_string(model));
  }

  // Folder name of the host whose turn it is; local_host_dir reads it.
  const char* current_ = "a";
};

// A set 10 with rule 20 "sig" expanding to the text, stamped at the time.
void signature_set(QuillomatModel& model, std::string_view text, std::int64_t stamp) {
  // The purpose makes this a set of shortcut expansions. Repeating the call with a higher stamp
  // gives newer versions of the same two records, which is how the tests make an edit.
  test::add_set(model, 10, "Signatures", 1.0, stamp).purpose = model.intern("shortcut_expansion");
  QuillomatRule& rule = test::add_rule(model, 20, 10, "sig", 0.0, stamp);
  // The rule holds just the hash of its text. The compressed frame is stored in the model's
  // expansions under that hash, and both must come from the same text for the lookup to work.
  rule.expansion_sha = sha256(text);
  model.expansions[rule.expansion_sha] = QuillomatExpansion{zstd_compress(text)};
}

// A template evaluated through the export; its context UUID comes back in context_uuid.
std::string evaluate(const char* input, char (&context_uuid)[40]) {
  // The first call has no buffer and returns the size to reserve; the second fills the text. The
  // UUID is asked for in the first call alone, and its 36 characters and terminator fit into the
  // 40 bytes.
  std::string text(::evaluate_quillomat_lang(input, "*", "", nullptr, 0, context_uuid), '\0');
  ::evaluate_quillomat_lang(input, "*", "", text.data(), text.size(), nullptr);
  // The size counts the terminating zero, which would otherwise stay in the string: "hi there" is
  // reported as 9.
  text.pop_back();
  return text;
}

// The variables the database in the folder holds, by name.
std::map<std::string, std::string> stored_variables(const fs::path& dir) {
  std::map<std::string, std::string> result;
  const auto db = open_database(dir, true);
  // A database that does not open gives the same empty map as one without variables.
  if (!db) return result;
  // Loading gives what is new against the model passed in, so an empty model of an unrelated host
  // brings back all that the database holds at this preload level.
  const auto held = load_model_update_from_database(db, QuillomatModel(uuid_n(9), make_string_pool()),
                                                    expansion_preload_option::level_1);
  if (!held) return result;
  // Text is copied into std::string because the names and values point into the string pool of a
  // model that ends with this function.
  for (const auto& [uuid, variable] : held->variables) result[std::string(variable.name)] = variable.value;
  return result;
}

TEST_F(Sync, PersonalDirectoryCarriesSetsEditsLargeExpansionsAndDeletionsBothWays) {
  const fs::path personal = at("cloud/personal");
  // Random letters carry about 4.7 bits each, so 2 MiB of them still need more than 1 MB as a zstd
  // frame.
  const std::string big = noise(2 * 1024 * 1024);
  init("a");
  ASSERT_EQ(configure({{1, personal, "rw"}}), "");
  const interned_uuid host_a = core_host();
  ASSERT_NE(save([&](QuillomatModel& m) { signature_set(m, big, 100); }).find("Signatures"), std::string::npos);
  EXPECT_EQ(update_quillomat_model(), 1);
  // A second call without new data has to report 0; that is the sign that the sync has settled.
  EXPECT_EQ(update_quillomat_model(), 0);
  // Host A has to be shut down before B can start, and its database in the shared folder is now
  // all that B can learn from.
  shut_down_quillomat();

  current_ = "b";
  init("b");
  ASSERT_EQ(configure({{1, personal, "rw"}}), "");
  // Different base folders give different hosts; with equal UUIDs both would write to one database
  // and the test would prove nothing.
  ASSERT_NE(core_host(), host_a);
  EXPECT_EQ(update_quillomat_model(), 1);
  {
    const auto model = core_model();
    ASSERT_TRUE(model->rules.contains(uuid_n(20)));
    const QuillomatRule& rule = model->rules.at(uuid_n(20));
    // The rule arrives with its hash but without the large frame, which stays in the database
    // until it is asked for.
    EXPECT_FALSE(model->expansions.contains(rule.expansion_sha)) << "above the preload level";
    // Fetches the frame on demand from the database the rule came from, here A's file in the
    // shared folder.
    const auto frame = load_compressed_expansion_data_from_database(rule, *model);
    ASSERT_TRUE(frame);
    EXPECT_EQ(zstd_decompress(*frame), big);
  }
  // B edits the rule and deletes the set's other rule it adds first.
  save([&](QuillomatModel& m) {
    signature_set(m, "short now", 200);
    // A deletion is a record with a flag and a timestamp, not a missing record; otherwise A could
    // not tell a deleted rule from one B never had.
    test::add_rule(m, 21, 10, "gone", 1.0, 200).deleted = true;
  });
  {
    test::LogCapture log;
    EXPECT_EQ(update_quillomat_model(), 1);
    EXPECT_EQ(update_quillomat_model(), 0);
  }
  {
    test::LogCapture log;
    EXPECT_EQ(update_quillomat_model(), 0);
    EXPECT_FALSE(log.contains("load changes from")) << "a sync without change opens no database";
  }
  // Records point into their model's string pool: B's model stays alive for the comparison.
  const auto b_model = core_model();
  const QuillomatRule edited = test::stored_form(b_model->rules.at(uuid_n(20)));
  const QuillomatRule deleted = test::stored_form(b_model->rules.at(uuid_n(21)));
  const QuillomatSet set = b_model->sets.at(uuid_n(10));
  // Makes sure that B's model holds its own edit and not A's version of 100, before it serves as
  // the expected value.
  ASSERT_EQ(edited.timestamp, test::ms(200));
  ASSERT_TRUE(deleted.deleted);
  shut_down_quillomat();

  current_ = "a";
  init("a");
  // The host UUID is kept in the base folder, so a restart there must bring back the same host and
  // with it the same database in the shared folder.
  ASSERT_EQ(core_host(), host_a);
  update_quillomat_model();
  const auto model = core_model();
  // A had version 100 of this rule and must now hold B's version 200, with its shorter text.
  EXPECT_EQ(test::stored_form(model->rules.at(uuid_n(20))), edited);
  EXPECT_EQ(test::stored_form(model->rules.at(uuid_n(21))), deleted);
  EXPECT_EQ(model->sets.at(uuid_n(10)), set);
}

// Another host's database keeps the data of a rule's old version after this host edited the
// rule; loading it again when that host rewrote its file is no change, or two hosts rewrite
// their databases for each other forever.
TEST_F(Sync, OldVersionsDataIsNoChange) {
  const fs::path personal = at("cloud/personal");
  init("a");
  ASSERT_EQ(configure({{1, personal, "rw"}}), "");
  save([&](QuillomatModel& m) { signature_set(m, "first text", 100); });
  update_quillomat_model();
  // Taken while A's core is running, because the path depends on the current host.
  const fs::path a_db = own_db_in("cloud/personal");
  shut_down_quillomat();

  current_ = "b";
  init("b");
  ASSERT_EQ(configure({{1, personal, "rw"}}), "");
  EXPECT_EQ(update_quillomat_model(), 1);
  // Stamp 200 beats A's 100 in B's model, while A's file keeps the rule of 100 and the hash of its
  // text.
  save([&](QuillomatModel& m) { signature_set(m, "second text", 200); });
  update_quillomat_model();
  update_quillomat_model();
  // The two syncs before this one write B's edit and settle; from here on a 1 could come just from
  // A's file.
  EXPECT_EQ(update_quillomat_model(), 0);
  // A rewrites its file without a new record.
  fs::last_write_time(a_db, fs::file_time_type::clock::now());
  {
    // The new file time is enough for the sync to open A's database again, as the log shows. What
    // it finds is the version of 100, older than the 200 in the model, so the result stays 0.
    test::LogCapture log;
    EXPECT_EQ(update_quillomat_model(), 0);
    EXPECT_TRUE(log.contains("load changes from"));
  }
  EXPECT_EQ(update_quillomat_model(), 0);
}

TEST_F(Sync, LargeExpansionSavedLocallyReadsBackAfterTheDrop) {
  const std::string big = noise(2 * 1024 * 1024);
  init("a");
  save([&](QuillomatModel& m) { signature_set(m, big, 100); });
  // Kept in a variable because the rule below is a reference into this model.
  const auto model = core_model();
  const QuillomatRule& rule = model->rules.at(uuid_n(20));
  // After the save the core drops the large frame from memory and keeps the hash and the path of
  // the database to read it from.
  EXPECT_FALSE(model->expansions.contains(rule.expansion_sha));
  // With a relative path the later read would depend on the working directory of the process.
  ASSERT_TRUE(fs::path(std::string(rule.database_path)).is_absolute()) << rule.database_path;
  const auto frame = load_compressed_expansion_data_from_database(rule, *model);
  ASSERT_TRUE(frame);
  EXPECT_EQ(zstd_decompress(*frame), big);
}

TEST_F(Sync, FailedLocalWriteIsReportedAndNotAppliedBehindTheHostsBack) {
  init("a");
  const fs::path file = local_host_dir() / "sets.qldb";
  const fs::path aside = local_host_dir() / "aside.qldb";
  // Moving the database file away while the core runs makes the write of the next save fail.
  fs::rename(file, aside);
  const std::string result = save([&](QuillomatModel& m) { signature_set(m, "text", 100); });
  EXPECT_TRUE(result.starts_with("the local model could not be saved: ")) << result;
  fs::rename(aside, file);
  // Gives the failed save a chance to be written late, now that the file is back; the checks below
  // show that this does not happen.
  update_quillomat_model();
  shut_down_quillomat();
  // The restart rebuilds the model from the database, so the next check is about what was stored
  // and not about what was in memory.
  init("a");
  EXPECT_FALSE(core_model()->rules.contains(uuid_n(20))) << "a save reported as failed stores nothing later";
  // The same document with the same stamp has to be accepted now; a trace of the failed save in
  // the model would make it look like no change.
  save([&](QuillomatModel& m) { signature_set(m, "text", 100); });
  shut_down_quillomat();
  init("a");
  EXPECT_TRUE(core_model()->rules.contains(uuid_n(20))) << "the save made again lands";
}

TEST_F(Sync, SaveModelErrorsAndUnchangedDocuments) {
  init("a");
  save([&](QuillomatModel& m) { signature_set(m, "text", 100); });
  // Size and time of the file are taken after a good save; refused input must leave both as they
  // are.
  const auto bytes_before = fs::file_size(local_host_dir() / "sets.qldb");
  const auto time_before = fs::last_write_time(local_host_dir() / "sets.qldb");
  struct error_case {
    std::string input;
    std::string starts_with;
  };
  // The cases fail at different stages: broken JSON, JSON that is not an object, a byte order
  // mark, a two-byte UTF-8 lead without its second byte, and an object whose timestamp is a number
  // instead of text.
  const error_case cases[] = {
      {"{", "cannot parse model input JSON"},
      {"[]", "cannot parse model input JSON"},
      {"\xEF\xBB\xBF{}", "invalid model input JSON: UTF8 begins with BOM"},
      {"\xC3(", "invalid UTF8 input encoding"},
      {R"({"timestamp": 5})", "invalid model input JSON:\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // Searching backwards from position 0 can match at the start alone, so this gives 0 for the
    // right prefix and npos otherwise.
    EXPECT_EQ(call_text(save_quillomat_model, c.input).rfind(c.starts_with, 0), 0u);
  }
  EXPECT_EQ(fs::last_write_time(local_host_dir() / "sets.qldb"), time_before);
  EXPECT_EQ(fs::file_size(local_host_dir() / "sets.qldb"), bytes_before);

  test::LogCapture log;
  // The document has a new timestamp of its own, but its records still carry stamp 100. The
  // records decide, so nothing is written, and the caller still gets the whole model back.
  const std::string again = save([&](QuillomatModel& m) { signature_set(m, "text", 100); });
  EXPECT_TRUE(log.contains("no update from the incoming model"));
  EXPECT_NE(again.find("Signatures"), std::string::npos);
  EXPECT_EQ(fs::last_write_time(local_host_dir() / "sets.qldb"), time_before);
}

TEST_F(Sync, RecordsSavedWithoutAHostAreThisHostsAcrossARestart) {
  init("a");
  const interned_uuid host = core_host();
  // The document names another host: records without their own are still the saving host's.
  const std::string document =
      R"({"timestamp":"2026-03-01T10:00:00.000Z","host_uuid":")" + to_string(uuid_n(555)) +
      R"(","sets":[{"uuid":")" + to_string(uuid_n(10)) +
      R"(","timestamp":"2026-03-01T10:00:00.123Z","rule_type":"abbreviation_rules","purpose":"shortcut_expansion",)"
      R"("name":"Set","rules":[{"uuid":")" + to_string(uuid_n(20)) +
      R"(","timestamp":"2026-03-01T10:00:00.456Z","abbreviation":"ab","expansion":"text"}]}],)"
      R"("extensions":[{"key":"k","value":{"a":1}}]})";
  // A JSON object means that the save went through, as error messages start with other text.
  ASSERT_TRUE(call_text(save_quillomat_model, document).starts_with("{"));
  // The first round checks the model right after the save, the second the same records read back
  // from the database after a restart.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const auto model = core_model();
    ASSERT_TRUE(model->sets.contains(uuid_n(10)));
    ASSERT_TRUE(model->rules.contains(uuid_n(20)));
    ASSERT_EQ(model->extensions.size(), 1u);
    EXPECT_EQ(model->sets.at(uuid_n(10)).host_uuid, host);
    EXPECT_EQ(model->rules.at(uuid_n(20)).host_uuid, host);
    // The document gives the extension no UUID, so it is reached as the single entry and not by
    // key.
    EXPECT_EQ(model->extensions.begin()->second.host_uuid, host);
    shut_down_quillomat();
    init("a");
  }
}

TEST_F(Sync, ForcedSyncWithNothingNewWritesButReportsNoChange) {
  init("a");
  ASSERT_EQ(configure({{1, at("cloud/personal"), "rw"}}), "");
  // Writes what the configuration left to do, so that the forced sync below finds nothing new.
  update_quillomat_model();
  test::LogCapture log;
  // The return value tells of changes, not of writes: the log shows the local and the personal
  // database written, yet the result is 0.
  EXPECT_EQ(force_update_quillomat_model(), 0);
  EXPECT_TRUE(log.contains("updating local"));
  EXPECT_TRUE(log.contains("updating personal readwrite"));
  EXPECT_FALSE(log.contains("local model updated"));
  EXPECT_EQ(update_quillomat_model(), 0);
}

TEST_F(Sync, StatisticsAndSettingsWritesAreNoChange) {
  init("a");
  ASSERT_EQ(configure({{1, at("cloud/personal"), "rw"}}, {{2, at("cloud/team"), "rw"}}), "");
  save([&](QuillomatModel& m) {
    signature_set(m, "text", 100);
    // The expansion below is asked for the application "*", so the set has to apply there.
    m.sets.at(uuid_n(10)).applications = {{"*", true}};
  });
  update_quillomat_model();
  ASSERT_EQ(update_quillomat_model(), 0);
  // An expansion counts; the sync that writes the count finds no change, nor does the next.
  char out[64] = {};
  // The result is the size with the terminating zero: four letters of "text" and one more make 5.
  ASSERT_EQ(expand_abbreviation("sig", "*", to_string(uuid_n(20)).c_str(), out, sizeof out, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr),
            5u);
  EXPECT_STREQ(out, "text");
  // The count waits in memory until a sync writes it, after which the list is empty again.
  ASSERT_EQ(internal::core_context().expansion_stats.size(), 1u);
  EXPECT_EQ(update_quillomat_model(), 0);
  EXPECT_EQ(internal::core_context().expansion_stats.size(), 0u);
  EXPECT_EQ(update_quillomat_model(), 0);
  // A second count, put straight into the core context, goes through the flush export instead of a
  // sync.
  QuillomatStats stats;
  stats.host_uuid = core_host();
  stats.rule_uuid = uuid_n(20);
  stats.end_timestamp = now();
  stats.expansion_count = 1;
  internal::core_context().expansion_stats.count(stats);
  ASSERT_EQ(flush_quillomat_expansion_stats(), 1);
  EXPECT_EQ(::update_local_settings(R"({"theme": "dark"})"), 1);
  // The statistics and the settings have changed the local database file by now. The host has to
  // know these writes as its own, or it would report an update after each expansion.
  EXPECT_EQ(update_quillomat_model(), 0);
  EXPECT_EQ(update_quillomat_model(), 0);
  EXPECT_EQ(quillomat_model_update_available(), 0);
}

TEST_F(Sync, SixChangedDatabasesLoadFiveThenOne) {
  const fs::path hosts = at("cloud/personal") / "QuillomatSync" / "hosts";
  // Hosts 501 to 506 each get a database with one set, 601 to 606, so a loaded database can be
  // told by its set.
  for (int h = 1; h <= 6; ++h) {
    const fs::path dir = hosts / to_string(uuid_n(500 + h));
    fs::create_directories(dir);
    QuillomatModel m(uuid_n(500 + h), make_string_pool());
    test::add_set(m, 600 + h, "set", 1.0, 10);
    // The order is fixed: the file is created, then gets its schema, then the records.
    ASSERT_TRUE(save_model_to_database(m, setup_database_schema(create_empty_database(dir))));
  }
  init("a");
  // Mode "r" limits what this host writes there; it still reads the databases of the others.
  ASSERT_EQ(configure({{1, at("cloud/personal"), "r"}}), "");
  {
    test::LogCapture log;
    EXPECT_EQ(update_quillomat_model(), 1);
    int loaded = 0;
    for (int h = 1; h <= 6; ++h) loaded += core_model()->sets.contains(uuid_n(600 + h));
    // One sync loads at most five changed databases, so of the six exactly one is left over.
    EXPECT_EQ(loaded, 5);
  }
  // The sixth database is loaded now, and this counts as a change of its own. The core has to
  // remember that it was left out, or its set would never arrive.
  EXPECT_EQ(update_quillomat_model(), 1);
  for (int h = 1; h <= 6; ++h) EXPECT_TRUE(core_model()->sets.contains(uuid_n(600 + h))) << h;
  update_quillomat_model();
  EXPECT_EQ(update_quillomat_model(), 0);
}

TEST_F(Sync, FailingDatabasesDoNotStarveAGoodOne) {
  const fs::path hosts = at("cloud/personal") / "QuillomatSync" / "hosts";
  for (int h = 1; h <= 6; ++h) {
    const fs::path dir = hosts / to_string(uuid_n(500 + h));
    fs::create_directories(dir);
    QuillomatModel m(uuid_n(500 + h), make_string_pool());
    test::add_set(m, 600 + h, "set", 1.0, 10);
    ASSERT_TRUE(save_model_to_database(m, setup_database_schema(create_empty_database(dir))));
  }
  init("a");
  ASSERT_EQ(configure({{1, at("cloud/personal"), "r"}}), "");
  // The first five (in path order) never load; the sixth does.
  const std::string good = to_string(uuid_n(506));
  // This host's own files must go on loading, or the test would fail for a reason other than the
  // one it checks.
  const std::string own = to_string(core_host());
  // Replaces the loader with one that fails for the bad databases in the shared folder. The
  // strings are copied into the lambda because the hook stays in place until TearDown.
  internal::lifecycle_hooks().load_model_update = [good, own](const database_handle& db, const QuillomatModel& model,
                                                              expansion_preload_option option)
      -> std::optional<QuillomatModel> {
    const std::string file = internal::database_main_file_name(db).string();
    // A file fails when it is neither the good host's nor this host's and lies under "cloud".
    // Local databases are outside that folder and load as usual.
    if (file.find(good) == std::string::npos && file.find(own) == std::string::npos &&
        file.find("cloud") != std::string::npos)
      return std::nullopt;
    return load_model_update_from_database(db, model, option);
  };
  // With five databases to a sync, the first call may spend its turn on the five that fail. The
  // second has to go on to the sixth instead of trying the same five again.
  update_quillomat_model();
  update_quillomat_model();
  EXPECT_TRUE(core_model()->sets.contains(uuid_n(606)));
}

TEST_F(Sync, VanishedDirectoryIsSkippedAndTheOthersSync) {
  // SetUp does not create this folder, and configure answers "path_not_found" for a missing one.
  fs::create_directories(at("cloud/other"));
  init("a");
  ASSERT_EQ(configure({{1, at("cloud/personal"), "rw"}, {3, at("cloud/other"), "rw"}}), "");
  // Syncs once while both directories exist, so the second one disappears from a working
  // configuration.
  update_quillomat_model();
  fs::remove_all(at("cloud/other"));
  // Gives the next sync something to write, which shows that the personal directory is still
  // served.
  save([&](QuillomatModel& m) { signature_set(m, "text", 100); });
  test::LogCapture log;
  update_quillomat_model();
  EXPECT_TRUE(log.contains("no longer exists"));
  // Reads the database file itself, since the core's own model would have the rule without any
  // sync.
  const auto db = open_database(own_db_in("cloud/personal").parent_path(), true);
  ASSERT_TRUE(db);
  const auto update = load_model_update_from_database(db, QuillomatModel(uuid_n(9), make_string_pool()),
                                                      expansion_preload_option::level_1);
  ASSERT_TRUE(update);
  EXPECT_TRUE(update->rules.contains(uuid_n(20)));
  // A directory that stays missing must not count as a change at each sync.
  EXPECT_EQ(update_quillomat_model(), 0);
}

TEST_F(Sync, TeamDirectoryGetsOnlyItsSetsAndReadOnlyMembersOnlyTheirHost) {
  const fs::path team = at("cloud/team");
  // The seeder writes the team set.
  current_ = "s";
  init("s");
  // The entry names set 10 alone, so this is the one set the team may receive.
  ASSERT_EQ(configure({}, {{2, team, "rw", {10}}}), "");
  const std::string seeded = save([&](QuillomatModel& m) {
    signature_set(m, "team text", 100);
    // Set 11, its rule 30 and the variable 40 are there to be held back; they are ordinary records
    // in the seeder's own model.
    test::add_set(m, 11, "Private", 2.0, 100).purpose = m.intern("shortcut_expansion");
    QuillomatRule& mine = test::add_rule(m, 30, 11, "mine", 0.0, 100);
    mine.expansion_sha = sha256("private text");
    m.expansions[mine.expansion_sha] = QuillomatExpansion{zstd_compress("private text")};
    QuillomatVariable variable;
    variable.uuid = uuid_n(40);
    variable.timestamp = test::ms(100);
    variable.host_uuid = m.host_uuid;
    variable.name = m.intern("secret");
    variable.scope = m.intern("expansion");
    variable.value = m.intern("x");
    // Marked as synced on purpose: the variable is then held back by the team filter and not
    // because it is local to the host.
    variable.storage = internal::storage_kind::synced;
    m.variables.emplace(variable.uuid, variable);
  });
  ASSERT_NE(seeded.find("Signatures"), std::string::npos) << seeded;
  update_quillomat_model();
  // Has to be read before the shutdown, as it depends on the seeder's host UUID.
  const fs::path seeder_db = own_db_in("cloud/team");
  {
    const auto db = open_database(seeder_db.parent_path(), true);
    const auto held = load_model_update_from_database(db, QuillomatModel(uuid_n(9), make_string_pool()),
                                                      expansion_preload_option::level_1);
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->rules.contains(uuid_n(20)));
    // The private set and its rule are missing from the file itself, not just hidden from a
    // reader.
    EXPECT_FALSE(held->sets.contains(uuid_n(11)));
    EXPECT_FALSE(held->rules.contains(uuid_n(30)));
    EXPECT_TRUE(held->variables.empty());
  }
  shut_down_quillomat();
  // Read after the shutdown, when the seeder no longer has the database open, and compared at the
  // end.
  const std::string seeder_bytes = test::read_file(seeder_db);

  current_ = "b";
  init("b");
  ASSERT_EQ(configure({}, {{2, team, "r"}}), "");
  update_quillomat_model();
  ASSERT_TRUE(core_model()->rules.contains(uuid_n(20)));
  // Stamp 300 is newer than the team's 100, so the edit is valid in B's own model; it just must
  // not travel to the team folder.
  save([&](QuillomatModel& m) { signature_set(m, "b's edit", 300); });
  update_quillomat_model();
  // An edit that cannot be written to the team folder must not be seen as work left to do, or the
  // sync would never settle.
  EXPECT_EQ(update_quillomat_model(), 0);
  {
    const auto db = open_database(own_db_in("cloud/team").parent_path(), true);
    const auto held = load_model_update_from_database(db, QuillomatModel(uuid_n(9), make_string_pool()),
                                                      expansion_preload_option::level_1);
    ASSERT_TRUE(held);
    // A read-only member still has a database of its own there, which holds its host record and no
    // sets or rules.
    EXPECT_TRUE(held->rules.empty());
    EXPECT_TRUE(held->sets.empty());
    ASSERT_EQ(held->hosts.size(), 1u);
    EXPECT_TRUE(held->hosts.contains(core_host()));
  }
  // Compares the bytes, so any write by B to the seeder's file would show.
  EXPECT_EQ(test::read_file(seeder_db), seeder_bytes);
}

TEST_F(Sync, WritableTeamDirectoryWithoutSetsCountsAsCurrent) {
  init("a");
  // The directory is writable but lists no sets, so the saved rule has nowhere to go there. The
  // zeros below show that this is not taken for a pending write.
  ASSERT_EQ(configure({}, {{2, at("cloud/team"), "rw"}}), "");
  save([&](QuillomatModel& m) { signature_set(m, "text", 100); });
  update_quillomat_model();
  EXPECT_EQ(update_quillomat_model(), 0);
  EXPECT_EQ(update_quillomat_model(), 0);
  EXPECT_EQ(quillomat_model_update_available(), 0);
}

TEST_F(Sync, UpdateQueriesRunBesideASync) {
  init("a");
  ASSERT_EQ(configure({{1, at("cloud/personal"), "rw"}}), "");
  // Atomic because the main thread writes it while the reader thread tests it.
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      quillomat_model_update_available();
    }
  });
  for (int i = 0; i < 20; ++i) {
    // The stamps run from 100 to 119, so each save is newer than the last and really changes the
    // model under the reader.
    save([&](QuillomatModel& m) { signature_set(m, "text " + std::to_string(i), 100 + i); });
    update_quillomat_model();
  }
  // Has to come before the join, which would otherwise wait for a loop that never ends.
  stop = true;
  reader.join();
  EXPECT_EQ(update_quillomat_model(), 0);
}

// Every writer from its own thread beside lock-free readers (run under TSan too). Calls that
// hand results over in two steps stay on one thread, as the host keeps them.
TEST_F(Sync, SyncsSavesAndWritersFromThreads) {
  init("a");
  // Both kinds of directory are set up, so the syncs write the local, the personal and the team
  // database while the other threads run.
  ASSERT_EQ(configure({{1, at("cloud/personal"), "rw"}}, {{2, at("cloud/team"), "rw", {10}}}), "");
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    // Each third call, starting with the first, is a forced sync that writes even without changes;
    // the others do so when there is something new.
    for (int i = 0; !stop; ++i) i % 3 ? update_quillomat_model() : force_update_quillomat_model();
  });
  threads.emplace_back([&] {
    char out[4096];
    while (!stop) {
      quillomat_model_update_available();
      get_quillomat_diagnostic_info(out, sizeof out);
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; !stop; ++i) {
      // The seconds run from 10 to 59, so they always have two digits and stay valid: i = 49 gives
      // 59 and i = 50 gives 10 again.
      const std::string record = R"({"timestamp": "2031-01-01T00:00:)" + std::to_string(10 + i % 50) +
                                 R"(.000Z", "name": "host )" + std::to_string(i) +
                                 R"(", "user_name": "", "location": ""})";
      update_local_quillomat_host(record.c_str());
    }
  });
  // Saving and evaluating stay on this thread, because both calls return their text in two steps.
  for (int i = 0; i < 12; ++i) {
    save([&](QuillomatModel& m) { signature_set(m, "text " + std::to_string(i), 100 + i); });
    char context[40] = {};
    // For i = 3 the input is "{{count=3}}{{count}}". The save that follows writes the variable,
    // and with i even it asks for the statistics too.
    evaluate(("{{count=" + std::to_string(i) + "}}{{count}}").c_str(), context);
    ::save_context_variables(context, i % 2 == 0);
  }
  stop = true;
  for (auto& t : threads) t.join();
  // The threads may have stopped with writes left to do; two syncs clear these, and the third must
  // find nothing.
  update_quillomat_model();
  update_quillomat_model();
  EXPECT_EQ(update_quillomat_model(), 0);
  // Twelve rounds end with i = 11, so the last save has stamp 100 + 11 and the last variable the
  // text "11". A lost or reordered write would leave an earlier value.
  EXPECT_EQ(core_model()->rules.at(uuid_n(20)).timestamp, test::ms(111));
  EXPECT_EQ(stored_variables(local_host_dir())["count"], "11");
}

TEST_F(Sync, NotInitialised) {
  // init is not called here. The sync calls answer with 0 as if nothing had changed, while the
  // calls that return text give an error.
  EXPECT_EQ(update_quillomat_model(), 0);
  EXPECT_EQ(force_update_quillomat_model(), 0);
  EXPECT_EQ(quillomat_model_update_available(), 0);
  EXPECT_EQ(call_text(save_quillomat_model, "{}"), "QuillomatCore not initialized");
  EXPECT_EQ(call_text(::update_synced_dirs_settings, "{}"), "path_other_error");
}

// ---- the variables of an evaluation and the local host ----

TEST_F(Sync, SavedContextVariablesReachTheDatabasesAndSurviveARestart) {
  init("a");
  ASSERT_EQ(configure({{1, at("cloud/personal"), "rw"}}), "");
  char context[40] = {};
  // The assignment itself gives no output, so the text is just the value and the words after it.
  // The value is now held by the evaluation context.
  ASSERT_EQ(evaluate("{{greeting=hi}}{{greeting}} there", context), "hi there");
  EXPECT_TRUE(stored_variables(local_host_dir()).empty()) << "evaluating alone writes nothing";
  EXPECT_EQ(::save_context_variables(context, false), 1);
  EXPECT_EQ(stored_variables(local_host_dir())["greeting"], "hi");
  // Counts the records with this name, because the model keeps variables by UUID and a second
  // version would be a second entry.
  const auto versions = [] {
    std::size_t n = 0;
    for (const auto& [uuid, variable] : core_model()->variables) n += variable.name == "greeting";
    return n;
  };
  // Copied out now, so that a record rewritten with the same value but a new time is noticed
  // below.
  const auto stamp = core_model()->variables.begin()->second.timestamp;
  // Saving again adds no version of an equal value, and our own write is no change.
  EXPECT_EQ(::save_context_variables(context, false), 1);
  EXPECT_EQ(versions(), 1u);
  EXPECT_EQ(core_model()->variables.begin()->second.timestamp, stamp);
  EXPECT_EQ(update_quillomat_model(), 0);
  shut_down_quillomat();
  init("a");
  // After the restart the variable can come from the database alone.
  ASSERT_EQ(versions(), 1u);
  EXPECT_EQ(core_model()->variables.begin()->second.value, "hi");
}

TEST_F(Sync, SaveContextVariablesRefusals) {
  // Without a running core there is nothing to look in; the call returns 0.
  EXPECT_EQ(::save_context_variables(to_string(uuid_n(1)).c_str(), false), 0);
  init("a");
  struct refusal {
    std::string uuid;
    std::string message;
  };
  {
    test::LogCapture log;
    // With no contexts at all the message differs from the "not found" given below, once one
    // context exists.
    EXPECT_EQ(::save_context_variables(to_string(uuid_n(1)).c_str(), false), 0);
    EXPECT_TRUE(log.contains("no evaluation contexts available"));
  }
  // Two calls as for other text results: the first gives the size, the second fills the buffer.
  std::string created(::create_evaluation_context("", nullptr, 0), '\0');
  ::create_evaluation_context("", created.data(), created.size());
  // The key with its quotes has 6 characters, the colon and the opening quote make 8, and then
  // come the 36 of the UUID. This relies on JSON without a space after the colon, which the next
  // check confirms.
  const std::string empty_context = created.substr(created.find("\"uuid\"") + 8, 36);
  ASSERT_TRUE(is_uuid_str(empty_context)) << created;
  const refusal cases[] = {
      {"nope", "evaluation context UUID nope is malformed"},
      {"", "evaluation context UUID  is malformed"},
      {to_string(uuid_n(1)), "evaluation context " + to_string(uuid_n(1)) + " not found"},
      {empty_context, "no variables to save for evaluation context " + empty_context},
  };
  // The cases below pass true for the statistics, and even so a refused call must not touch the
  // database.
  const auto time_before = fs::last_write_time(local_host_dir() / "sets.qldb");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uuid);
    test::LogCapture log;
    EXPECT_EQ(::save_context_variables(c.uuid.c_str(), true), 0);
    EXPECT_TRUE(log.contains(c.message));
  }
  EXPECT_EQ(::save_context_variables(nullptr, false), 0);
  EXPECT_EQ(fs::last_write_time(local_host_dir() / "sets.qldb"), time_before);
}

TEST_F(Sync, SaveContextVariablesWithTheFlagWritesTheStatistics) {
  init("a");
  save([&](QuillomatModel& m) { signature_set(m, "text", 100); });
  // The context is built by hand because the test needs one that has a rule and a value from an
  // input field.
  auto evaluation = std::make_shared<QuillomatLangEvaluationContext>();
  evaluation->uuid = uuid_n(70);
  evaluation->rule_uuid = uuid_n(20);
  // The scope "placeholders" marks an input field of the rule; on saving, the rule's UUID takes
  // its place.
  evaluation->updated_variables.emplace(variable_key("placeholders", "who"), "Ann");
  auto& context = internal::core_context();
  context.evaluation_contexts.add(evaluation);
  QuillomatStats stats;
  stats.host_uuid = core_host();
  stats.rule_uuid = uuid_n(20);
  stats.end_timestamp = now();
  stats.expansion_count = 1;
  context.expansion_stats.count(stats);
  EXPECT_EQ(::save_context_variables(to_string(uuid_n(70)).c_str(), false), 1);
  EXPECT_EQ(context.expansion_stats.size(), 1u) << "without the flag the counts wait for the next sync";
  // The rule's input fields are kept under the rule's UUID text.
  EXPECT_EQ(stored_variables(local_host_dir())["who"], "Ann");
  test::LogCapture log;
  // The same context is saved a second time. Its value is already stored, so what this call adds
  // is the waiting count.
  EXPECT_EQ(::save_context_variables(to_string(uuid_n(70)).c_str(), true), 1);
  EXPECT_EQ(context.expansion_stats.size(), 0u);
  EXPECT_TRUE(log.contains("updated expansion statistics for rule " + to_string(uuid_n(20))));
  const auto db = open_database(local_host_dir(), true);
  // Reads the row back from the file, since an empty list in memory does not prove that the count
  // was written.
  EXPECT_EQ(load_stats_from_database(db, *core_model()).size(), 1u);
  EXPECT_EQ(update_quillomat_model(), 0);
}

TEST_F(Sync, LocalHostUpdateIsSavedLocallyAndToEverySyncedDirectory) {
  init("a");
  // The team directory is read-only on purpose: the host record has to reach it all the same.
  ASSERT_EQ(configure({{1, at("cloud/personal"), "rw"}}, {{2, at("cloud/team"), "r"}}), "");
  // The personal copy carries the hosts its records name.
  save([&](QuillomatModel& m) { signature_set(m, "text", 100); });
  update_quillomat_model();
  const std::string host = to_string(core_host());
  const std::string laptop =
      R"({"timestamp": "2031-01-01T00:00:00.000Z", "name": "Laptop", "user_name": "ann", "location": "home"})";
  EXPECT_EQ(update_local_quillomat_host(laptop.c_str()), 1);
  EXPECT_EQ(core_model()->hosts.at(core_host()).name, "Laptop");
  // The same record again has the same timestamp, so it is not newer and nothing is written.
  EXPECT_EQ(update_local_quillomat_host(laptop.c_str()), 0) << "up to date";
  // Naming the UUID is allowed when it is this host's. The stamp is a day later, so the record
  // replaces "Laptop".
  const std::string named = R"({"uuid": ")" + host +
                            R"(", "timestamp": "2031-01-02T00:00:00.000Z", "name": "Desk", "user_name": "ann",
                                "location": "office"})";
  EXPECT_EQ(update_local_quillomat_host(named.c_str()), 1);
  // The three databases have just been written by this host, which must not come back as a change.
  EXPECT_EQ(update_quillomat_model(), 0);
  // Each file is opened by itself, so the name is checked where it is stored and not in the core's
  // model.
  for (const fs::path& dir : {local_host_dir(), own_db_in("cloud/personal").parent_path(),
                              own_db_in("cloud/team").parent_path()}) {
    SCOPED_TRACE(dir);
    const auto db = open_database(dir, true);
    const auto held = load_model_update_from_database(db, QuillomatModel(uuid_n(9), make_string_pool()),
                                                      expansion_preload_option::level_1);
    ASSERT_TRUE(held);
    ASSERT_TRUE(held->hosts.contains(core_host()));
    EXPECT_EQ(held->hosts.at(core_host()).name, "Desk");
  }
  shut_down_quillomat();
  init("a");
  EXPECT_EQ(core_model()->hosts.at(core_host()).location, "office");
}

TEST_F(Sync, LocalHostUpdateRefusesBadInput) {
  // Valid or not, input gives -1 while no core is running.
  EXPECT_EQ(update_local_quillomat_host(R"({"timestamp": "2031-01-01T00:00:00.000Z"})"), -1);
  init("a");
  const std::string other = to_string(uuid_n(3));
  struct bad_case {
    std::string input;
    std::string message;
  };
  // An empty message means that just the return value is checked. The last object is complete and
  // valid, but names a host other than the local one.
  const bad_case cases[] = {
      {"", ""},
      {"\xC3(", "invalid UTF8 settings JSON"},
      {"\xEF\xBB\xBF{}", "settings JSON UTF8 must not begin with BOM"},
      {"{", "parsing Quillomat host from JSON failed"},
      {"[]", "invalid host JSON"},
      {R"({"name": "x", "user_name": "", "location": ""})", "invalid host JSON"},
      {R"({"uuid": ")" + other + R"(", "timestamp": "2031-01-01T00:00:00.000Z", "name": "x", "user_name": "",
          "location": ""})",
       "is not the local host"},
  };
  const auto before = core_model()->hosts.at(core_host());
  const auto time_before = fs::last_write_time(local_host_dir() / "sets.qldb");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    test::LogCapture log;
    EXPECT_EQ(update_local_quillomat_host(c.input.c_str()), -1);
    if (!c.message.empty()) {
      EXPECT_TRUE(log.contains(c.message));
    }
  }
  EXPECT_EQ(update_local_quillomat_host(nullptr), -1);
  // The refused record must not appear as a further host either.
  EXPECT_FALSE(core_model()->hosts.contains(uuid_n(3)));
  EXPECT_EQ(core_model()->hosts.at(core_host()).name, before.name);
  EXPECT_EQ(fs::last_write_time(local_host_dir() / "sets.qldb"), time_before);
}

// ---- synced directories ----

TEST_F(Sync, PathStates) {
  std::ofstream(at("cloud/file")) << "x";
  fs::create_directories(at("cloud/ro"));
  // Stands in for the question to the system whether a volume is read-only, which a test cannot
  // easily arrange. It says yes for the one folder and reports no error.
  platform::set_read_only_volume_query([ro = at("cloud/ro")](const fs::path& p, std::error_code& ec) {
    ec.clear();
    return std::optional<bool>(p == ro);
  });
  init("a");
  ASSERT_EQ(configure({{1, at("cloud/personal"), "rw"}}), "");
  struct path_case {
    std::vector<synced_entry> personal;
    std::string word;
  };
  // Two cases spell a folder in another way, with "." and with "..", so the comparison has to work
  // on the resolved path and not on the text. The last case is the one that passes.
  const path_case cases[] = {
      {{{3, at("cloud/missing"), "rw"}}, "path_not_found"},
      {{{3, at("cloud/file"), "rw"}}, "path_not_directory"},
      {{{3, at("cloud/ro"), "rw"}}, "path_readonly"},
      {{{3, at("a") / "." , "rw"}}, "path_conflicts_local"},
      {{{3, at("cloud/team"), "rw"}, {4, at("cloud/team/../team"), "rw"}}, "path_conflicts_synced"},
      {{{5, at("cloud/team"), "rw"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    // A copy of the records; each failing case has to leave them as they are.
    const auto before = internal::current_snapshot()->synced_directories;
    EXPECT_EQ(configure(c.personal), c.word);
    const auto after = internal::current_snapshot()->synced_directories;
    if (!c.word.empty()) {
      EXPECT_EQ(after.size(), before.size());
      EXPECT_TRUE(after.contains(uuid_n(1))) << "a failed change keeps the records";
      EXPECT_TRUE(fs::exists(own_db_in("cloud/personal")));
    } else {
      // A change that passes replaces the list instead of adding to it: entry 5 is in and entry 1
      // is gone.
      EXPECT_EQ(after.size(), 1u);
      EXPECT_TRUE(after.contains(uuid_n(5)));
    }
  }
  // The settings stored are those of the last change that passed.
  const auto db = open_database(local_host_dir(), true);
  const auto stored = internal::load_synced_directories_setting(db, QuillomatModel(core_host(), make_string_pool()));
  ASSERT_TRUE(stored.contains("personal_synced_directories"));
  EXPECT_TRUE(stored.at("personal_synced_directories").contains(uuid_n(5)));
  EXPECT_EQ(stored.at("personal_synced_directories").size(), 1u);
}

TEST_F(Sync, EmptyListRemovesThisHostsFolderButNotOtherHostsDatabases) {
  // Host 77 stands for another user of the team folder, whose database has to survive the removal.
  const fs::path other = at("cloud/team") / "QuillomatSync" / "hosts" / to_string(uuid_n(77));
  fs::create_directories(other);
  ASSERT_TRUE(setup_database_schema(create_empty_database(other)));
  init("a");
  ASSERT_EQ(configure({{1, at("cloud/personal"), "rw"}}, {{2, at("cloud/team"), "rw"}}), "");
  ASSERT_TRUE(fs::exists(own_db_in("cloud/personal")));
  ASSERT_TRUE(fs::exists(own_db_in("cloud/team")));
  // Two empty lists are a valid change that drops all directories, not an input without content.
  EXPECT_EQ(configure({}, {}), "");
  EXPECT_TRUE(internal::current_snapshot()->synced_directories.empty());
  EXPECT_FALSE(fs::exists(at("cloud/personal") / "QuillomatSync")) << "empty: removed";
  // In the team folder just this host's folder goes; its parents stay because host 77 still uses
  // them.
  EXPECT_FALSE(fs::exists(own_db_in("cloud/team").parent_path()));
  EXPECT_TRUE(fs::exists(other / "sets.qldb"));
  // A restart reads the empty lists back.
  shut_down_quillomat();
  init("a");
  EXPECT_TRUE(internal::current_snapshot()->synced_directories.empty());
}

TEST_F(Sync, ListThatDoesNotReadChangesNothing) {
  init("a");
  ASSERT_EQ(configure({{1, at("cloud/personal"), "rw"}}), "");
  // The text is valid JSON, but an entry has a number where a UUID text belongs. The list is
  // refused as a whole and not read in part.
  EXPECT_EQ(call_text(::update_synced_dirs_settings,
                      R"({"personal_synced_directories": [{"uuid": 5}], "team_synced_directories": []})"),
            "path_other_error");
  EXPECT_EQ(call_text(::update_synced_dirs_settings, "\xEF\xBB\xBF{}"), "path_other_error");
  EXPECT_TRUE(internal::current_snapshot()->synced_directories.contains(uuid_n(1)));
}

TEST_F(Sync, ResetBacksUpThisHostsSyncedDatabaseFirst) {
  init("a");
  ASSERT_EQ(configure({{1, at("cloud/personal"), "rw"}}, {{2, at("cloud/team"), "r"}}), "");
  save([&](QuillomatModel& m) { signature_set(m, "text", 100); });
  update_quillomat_model();
  {
    auto& context = internal::core_context();
    // The call below goes into the core directly and not through an export, so the test takes the
    // lock itself.
    std::lock_guard lock(context.core_mutex);
    // A copy, so that the argument is not the very map the call works on inside the context.
    const directory_map dirs = context.synced_directories;
    // The true asks for a reset: the directories stay the same, but this host's databases there
    // are made anew.
    ASSERT_EQ(internal::update_synced_dirs(context, dirs, true), internal::path_status::ok);
  }
  const fs::path backups = at("a") / "AppData" / "backups" / ("synced-" + to_string(uuid_n(1)));
  ASSERT_TRUE(fs::is_directory(backups));
  bool found = false;
  // The names of the folders in the backup are not fixed by the test, so it searches them for a
  // database.
  for (const auto& entry : fs::directory_iterator(backups)) found |= fs::exists(entry.path() / "sets.qldb");
  EXPECT_TRUE(found);
  EXPECT_FALSE(fs::exists(at("a") / "AppData" / "backups" / ("synced-" + to_string(uuid_n(2)))))
      << "a read-only directory stays";
  EXPECT_TRUE(fs::exists(own_db_in("cloud/team")));
  // The reset database there is new and empty.
  const auto db = open_database(own_db_in("cloud/personal").parent_path(), true);
  const auto held = load_model_update_from_database(db, QuillomatModel(uuid_n(9), make_string_pool()),
                                                    expansion_preload_option::level_1);
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->rules.empty());
}

// The rules the database in the folder holds.
std::size_t stored_rules(const fs::path& dir) {
  const auto db = open_database(dir, true);
  // Gives 0 for a database that does not open as well as for an empty one.
  if (!db) return 0;
  const auto held = load_model_update_from_database(db, QuillomatModel(uuid_n(9), make_string_pool()),
                                                    expansion_preload_option::level_1);
  return held ? held->rules.size() : 0;
}

TEST_F(Sync, ResetExportReachesTheSyncedDatabasesAndKeepsThemConfigured) {
  init("a");
  ASSERT_EQ(configure({{1, at("cloud/personal"), "rw"}}, {{2, at("cloud/team"), "r"}}), "");
  save([&](QuillomatModel& m) { signature_set(m, "text", 100); });
  update_quillomat_model();
  const interned_uuid host = core_host();
  // Without this the later 0 would not prove that the reset emptied the database.
  ASSERT_EQ(stored_rules(own_db_in("cloud/personal").parent_path()), 1u);
  const auto team_bytes = fs::file_size(own_db_in("cloud/team"));

  ASSERT_EQ(reset_quillomat_base_dirs(at("a").c_str()), 0);
  // The host keeps its UUID through the reset, so the paths from own_db_in still lead to the same
  // folders.
  ASSERT_EQ(core_host(), host);
  const fs::path backups = at("a") / "AppData" / "backups" / ("synced-" + to_string(uuid_n(1)));
  // A backup counts when it holds the one rule; an empty copy, made after the deletion, would not.
  bool backed_up = false;
  if (fs::is_directory(backups))
    for (const auto& entry : fs::directory_iterator(backups))
      backed_up |= stored_rules(entry.path()) == 1;
  EXPECT_TRUE(backed_up);
  EXPECT_EQ(stored_rules(own_db_in("cloud/personal").parent_path()), 0u);
  EXPECT_EQ(fs::file_size(own_db_in("cloud/team")), team_bytes) << "a read-only directory stays";
  EXPECT_TRUE(internal::current_snapshot()->synced_directories.contains(uuid_n(1)));
  EXPECT_TRUE(internal::current_snapshot()->synced_directories.contains(uuid_n(2)));
  // A sync after the reset must not bring the rule back from a shared folder.
  update_quillomat_model();
  EXPECT_FALSE(core_model()->rules.contains(uuid_n(20)));
  shut_down_quillomat();
  // The list of directories has to be written to the new local database, since the one that held
  // it was reset.
  init("a");
  EXPECT_EQ(internal::current_snapshot()->synced_directories.size(), 2u) << "still configured after a restart";
}

TEST_F(Sync, FailedBackupOfASyncedDatabaseDeletesNothingThere) {
  init("a");
  ASSERT_EQ(configure({{1, at("cloud/personal"), "rw"}}), "");
  save([&](QuillomatModel& m) { signature_set(m, "text", 100); });
  update_quillomat_model();
  // A file where the backup folder would go makes the backup fail.
  fs::create_directories(at("a") / "AppData" / "backups");
  std::ofstream(at("a") / "AppData" / "backups" / ("synced-" + to_string(uuid_n(1)))) << "x";
  test::LogCapture log;
  // The reset as a whole succeeds although one backup failed; the log is where the failure shows.
  ASSERT_EQ(reset_quillomat_base_dirs(at("a").c_str()), 0);
  EXPECT_TRUE(log.contains("the reset deletes nothing there"));
  // With no copy made, the rule in the shared folder is the last one left, so it has to stay.
  EXPECT_EQ(stored_rules(own_db_in("cloud/personal").parent_path()), 1u);
}

TEST_F(Sync, PlantedLinksAreNotFollowed) {
  init("a");
  const fs::path local_hosts = at("a") / "AppData" / "hosts";
  // Kept as the target of both links; it would be written or deleted if one of them were followed.
  const fs::path local_db = local_host_dir() / "sets.qldb";
  save([&](QuillomatModel& m) { signature_set(m, "text", 100); });
  // "QuillomatSync/hosts" of the shared folder leads into the local database folder.
  fs::create_directories(at("cloud/personal") / "QuillomatSync");
  // Through this link a folder for this host already seems to exist in the shared place, and it is
  // the local one.
  fs::create_directory_symlink(local_hosts, at("cloud/personal") / "QuillomatSync" / "hosts");
  // In the team folder, this host's folder itself is a link.
  fs::create_directories(at("cloud/team") / "QuillomatSync" / "hosts");
  fs::create_directory_symlink(local_host_dir(), at("cloud/team") / "QuillomatSync" / "hosts" / to_string(core_host()));
  const auto local_time = fs::last_write_time(local_db);
  test::LogCapture log;
  // The configuration itself is accepted. The refusal happens where the folder is used and shows
  // in the log.
  EXPECT_EQ(configure({{1, at("cloud/personal"), "rw"}}, {{2, at("cloud/team"), "rw", {10}}}), "");
  update_quillomat_model();
  EXPECT_TRUE(log.contains("refusing to use"));
  EXPECT_FALSE(log.contains("updating personal readwrite"));
  // Removal does not follow them either.
  EXPECT_EQ(configure({}, {}), "");
  // If the removal went through either link, it would delete the local database.
  EXPECT_TRUE(fs::exists(local_db));
  // The link itself stays as well, as it was not made by this host.
  EXPECT_TRUE(fs::is_symlink(at("cloud/personal") / "QuillomatSync" / "hosts"));
  (void)local_time;
  EXPECT_TRUE(core_model()->rules.contains(uuid_n(20)));
  shut_down_quillomat();
  init("a");
  // Read back after a restart, this proves that the content of the local database survived and not
  // just the file.
  EXPECT_TRUE(core_model()->rules.contains(uuid_n(20)));
}

// ---- the team filter ----

TEST(TeamFilter, KeepsTheDirectorysSetsWithWhatBelongsToThem) {
  // Two sets with a rule each: set 10 belongs to the team, set 11 does not, and the records below
  // hang on one or the other.
  QuillomatModel model = test::new_model(1);
  test::add_set(model, 10, "Team");
  test::add_set(model, 11, "Mine");
  test::add_rule(model, 20, 10, "t");
  test::add_rule(model, 21, 11, "m");
  QuillomatHost other;
  other.uuid = uuid_n(2);
  model.hosts.emplace(other.uuid, other);
  // Rule 20 was written by host 2, so the filtered model needs that host's record to say whose
  // rule it is.
  model.rules.at(uuid_n(20)).host_uuid = other.uuid;
  QuillomatSetSubscription subscription;
  subscription.uuid = uuid_n(30);
  // The subscription is to set 11, which the team does not get, so it has to go although its
  // storage is synced.
  subscription.set_uuid = uuid_n(11);
  subscription.storage = internal::storage_kind::synced;
  model.subscriptions.emplace(subscription.uuid, subscription);
  QuillomatDataExtension on_rule;
  on_rule.uuid = uuid_n(40);
  // This extension follows the rule it refers to. The one after it refers to nothing, so nothing
  // ties it to the team's set.
  on_rule.reference_uuid = uuid_n(20);
  model.extensions.emplace(on_rule.uuid, on_rule);
  QuillomatDataExtension loose;
  loose.uuid = uuid_n(41);
  model.extensions.emplace(loose.uuid, loose);
  QuillomatVariable variable;
  variable.uuid = uuid_n(50);
  // Synced storage would let the variable travel to a personal directory; the team filter drops it
  // all the same.
  variable.storage = internal::storage_kind::synced;
  model.variables.emplace(variable.uuid, variable);

  const QuillomatModel team = internal::filter_model_for_team(model, {uuid_n(10)});
  EXPECT_EQ(team.sets.size(), 1u);
  EXPECT_TRUE(team.rules.contains(uuid_n(20)));
  EXPECT_FALSE(team.rules.contains(uuid_n(21)));
  EXPECT_TRUE(team.subscriptions.empty());
  EXPECT_TRUE(team.extensions.contains(uuid_n(40)));
  EXPECT_FALSE(team.extensions.contains(uuid_n(41)));
  EXPECT_TRUE(team.variables.empty());
  EXPECT_TRUE(team.hosts.contains(uuid_n(2)));
}

}  // namespace
}  // namespace quillomat
