#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "foundation/DateUtils.h"
#include "foundation/StringUtilsBytes.h"
#include "import/QuillomatImportLanding.h"
#include "import/PlainImportCore.h"
#include "model/ModelFixture.h"
#include "support/LogCapture.h"

namespace quillomat {
namespace {

using test::add_rule;
using test::add_set;
using test::ms;
using test::uuid_n;

using TestCore = test::PlainImportCore;

// The test importer's file: one item a line, "set|abbreviation|expansion"; "throw" throws.
// Empty expansions are refused with a reason, duplicates inside the file too.
void read_test_file(QuillomatImportLanding& landing, const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::optional<QuillomatImportLanding::target_id> current;
  std::string current_name;
  while (std::getline(in, line)) {
    if (line == "throw") throw std::runtime_error("boom");
    const auto a = line.find('|');
    const auto b = line.find('|', a + 1);
    const std::string name = line.substr(0, a);
    const std::string abbreviation = line.substr(a + 1, b - a - 1);
    const std::string expansion = line.substr(b + 1);
    if (!current || name != current_name) {
      if (current) landing.finish_set(*current);
      current = landing.target_set(name);
      current_name = name;
    }
    if (expansion.empty()) {
      landing.skip_item(*current, abbreviation, "empty expansion");
      continue;
    }
    if (landing.seen(*current, abbreviation)) {
      landing.skip_item(*current, abbreviation, "duplicate abbreviation");
      continue;
    }
    QuillomatImportItem item{abbreviation, expansion};
    item.description = "from the test file";
    EXPECT_NE(landing.add_item(*current, item), import_item_outcome::duplicate);
  }
  if (current) landing.finish_set(*current);
}

class ImportLanding : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("quillomat-landing-test-" + to_string(random_uuid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string file(const std::string& lines) {
    const auto path = dir_ / ("f" + std::to_string(files_++) + ".txt");
    std::ofstream(path) << lines;
    return path.string();
  }
  std::string run(const std::string& path, const QuillomatImporterKind& kind = espanso_importer_kind,
                  std::string_view options = "") {
    return run_import(core_, kind, path, options, read_test_file);
  }
  static boost::json::object json(const std::string& text) { return boost::json::parse(text).as_object(); }
  const QuillomatRule* core_rule(const interned_uuid& set, std::string_view abbreviation) {
    for (const auto& [uuid, rule] : core_.model_.rules) {
      if (rule.set_uuid == set && rule.abbreviation == abbreviation) return &rule;
    }
    return nullptr;
  }
  const QuillomatSet* core_set(std::string_view name) {
    for (const auto& [uuid, set] : core_.model_.sets) {
      if (set.name == name) return &set;
    }
    return nullptr;
  }

  TestCore core_;
  std::filesystem::path dir_;
  int files_ = 0;
};

TEST_F(ImportLanding, MessagesBeforeTheFileIsRead) {
  const std::string existing = file("S|a|x\n");
  struct message_case {
    const QuillomatImporterKind* kind;
    bool initialized;
    std::string path;
    std::string options;
    std::string message;
  };
  const message_case cases[] = {
      {&atext_importer_kind, false, existing, "", "QuillomatCore not initialized"},
      {&atext_importer_kind, true, "bad\xff", "", "invalid aText file path: invalid UTF8 input encoding"},
      {&csv_importer_kind, true, "bad\xff", "", "invalid CSV file path: invalid UTF8 input encoding"},
      {&espanso_importer_kind, true, "bad\xff", "", "invalid Espanso file path: invalid UTF8 input encoding"},
      {&espanso_importer_kind, true, existing, "[]", "invalid Espanso import options JSON: expected a JSON object"},
      {&atext_importer_kind, true, existing, "{", ""},  // parser message: checked by its prefix
      {&atext_importer_kind, true, (dir_ / "missing").string(), "", "aText file does not exist"},
      {&csv_importer_kind, true, (dir_ / "missing").string(), "", "CSV file does not exist"},
      {&espanso_importer_kind, true, (dir_ / "missing").string(), "{}", "Espanso file does not exist"},
  };
  const auto rules_before = core_.model_.rules.size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message + c.options);
    core_.initialized_ = c.initialized;
    test::LogCapture log;
    const std::string result = run(c.path, *c.kind, c.options);
    if (c.message.empty()) {
      EXPECT_TRUE(result.starts_with("invalid aText import options JSON: ")) << result;
    } else {
      EXPECT_EQ(result, c.message);
    }
    EXPECT_TRUE(log.contains(result));
  }
  EXPECT_EQ(core_.model_.rules.size(), rules_before);
  EXPECT_EQ(core_.replacements_, 0);
  EXPECT_EQ(core_.syncs_, 0);
}

TEST_F(ImportLanding, OptionsObjectsPass) {
  {
    test::LogCapture log;
    const auto result = json(run(file("S|a|x\n"), espanso_importer_kind, "{}"));
    EXPECT_EQ(result.at("total_imported_count").as_int64(), 1);
    EXPECT_FALSE(log.contains("ignores unsupported import options"));
  }
  test::LogCapture log;
  const auto result = json(run(file("T|a|x\n"), espanso_importer_kind, R"({"x": 1, "y": 2})"));
  EXPECT_EQ(result.at("total_imported_count").as_int64(), 1);
  EXPECT_TRUE(log.contains("Espanso import ignores unsupported import options: x, y"));
}

TEST_F(ImportLanding, NewSetsAndRules) {
  add_set(core_.model_, 1, "Existing", 5.0);
  add_rule(core_.model_, 2, 1, "old");
  test::LogCapture log;
  const auto result = json(run(file("First|a|alpha\nFirst|b|beta\nFirst|c|\nSecond|a|alpha\n")));

  EXPECT_EQ(result.at("total_imported_count").as_int64(), 3);
  EXPECT_EQ(result.at("total_skipped_count").as_int64(), 1);
  const auto& sets = result.at("imported_sets").as_array();
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].at("set_name").as_string(), "First");
  EXPECT_EQ(sets[0].at("imported_count").as_int64(), 2);
  EXPECT_EQ(sets[0].at("skipped_count").as_int64(), 1);
  EXPECT_EQ(boost::json::serialize(sets[0].at("skipped_rules")),
            R"([{"abbreviation":"c","reason":"empty expansion"}])");
  EXPECT_TRUE(log.contains("Espanso IMPORT done: 3 imported, 1 skipped"));
  EXPECT_EQ(core_.syncs_, 1);

  const QuillomatSet* first = core_set("First");
  const QuillomatSet* second = core_set("Second");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(to_string(first->uuid), std::string(sets[0].at("set_uuid").as_string()));
  // Ranked from the import model only; imported sets are read-write.
  EXPECT_EQ(first->rank, 1.0);
  EXPECT_EQ(second->rank, 2.0);
  EXPECT_EQ(first->access, internal::access_mode::read_write);
  EXPECT_EQ(first->rules_count, 2u);
  EXPECT_EQ(first->host_uuid, core_.model_.host_uuid);

  const QuillomatRule* a = core_rule(first->uuid, "a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->expansion_sha, sha256("alpha"));
  EXPECT_EQ(a->description, "from the test file");
  EXPECT_EQ(a->expand, first->expand);
  EXPECT_TRUE(a->database_path.empty());
  ASSERT_TRUE(core_.model_.expansions.contains(sha256("alpha")));
  EXPECT_EQ(zstd_decompress(core_.model_.expansions.at(sha256("alpha")).data), "alpha");
  EXPECT_EQ(core_.model_.grouped_rules.size(), core_.model_.rules.size());
}

TEST_F(ImportLanding, SecondImportChangesNothing) {
  const std::string path = file("S|a|alpha\nS|b|beta\n");
  run(path);
  ASSERT_EQ(core_.syncs_, 1);
  // A local edit of an imported rule survives the second import.
  const QuillomatSet* set = core_set("S");
  ASSERT_TRUE(set);
  QuillomatRule& edited = core_.model_.rules.at(core_rule(set->uuid, "a")->uuid);
  edited.expansion_sha = sha256("edited");
  const QuillomatModel before = core_.model_;

  const auto result = json(run(path));
  EXPECT_EQ(result.at("total_imported_count").as_int64(), 0);
  EXPECT_EQ(result.at("total_skipped_count").as_int64(), 2);
  const auto& record = result.at("imported_sets").as_array().at(0);
  EXPECT_EQ(record.at("skipped_count").as_int64(), 2);
  EXPECT_TRUE(record.at("skipped_rules").as_array().empty());
  EXPECT_EQ(core_.syncs_, 1);
  EXPECT_EQ(core_.replacements_, 1);
  EXPECT_EQ(core_.model_.rules.size(), before.rules.size());
  EXPECT_EQ(core_rule(set->uuid, "a")->expansion_sha, sha256("edited"));
  EXPECT_EQ(core_rule(set->uuid, "a")->timestamp, before.rules.at(edited.uuid).timestamp);
}

TEST_F(ImportLanding, DeletedSetAndRulesAreRevived) {
  const std::int64_t future = to_ticks(now_ms()) / ticks_per_millisecond + 60'000;
  QuillomatSet& old_set = add_set(core_.model_, 1, "Old", 3.0, 10);
  old_set.deleted = true;
  QuillomatSet& older = add_set(core_.model_, 9, "Old", 4.0, 5);
  older.deleted = true;
  QuillomatRule& gone = add_rule(core_.model_, 2, 1, "ab", 0.0, 10);
  gone.deleted = true;
  gone.database_path = core_.model_.intern("/some/database");
  gone.expansion_type = core_.model_.intern("image/png");
  add_rule(core_.model_, 3, 1, "cd", 0.0, future);  // live rule in the deleted set, stamped ahead

  const auto result = json(run(file("Old|ab|new ab\nOld|cd|new cd\nOld|ef|new ef\n")));
  EXPECT_EQ(result.at("total_imported_count").as_int64(), 3);
  const QuillomatSet& revived = core_.model_.sets.at(uuid_n(1));
  EXPECT_FALSE(revived.deleted);
  // The import time, which is also the result's time stamp.
  EXPECT_EQ(to_utc_iso_time_stamp_str(revived.timestamp), std::string(result.at("timestamp").as_string()));
  EXPECT_EQ(revived.timestamp, revived.base_timestamp);
  EXPECT_GT(revived.timestamp, ms(10));
  EXPECT_TRUE(core_.model_.sets.at(uuid_n(9)).deleted);
  EXPECT_EQ(revived.rules_count, 3u);

  const QuillomatRule& ab = core_.model_.rules.at(uuid_n(2));
  EXPECT_FALSE(ab.deleted);
  EXPECT_EQ(ab.expansion_sha, sha256("new ab"));
  EXPECT_EQ(ab.expansion_type, "text/plain");
  EXPECT_TRUE(ab.database_path.empty());
  EXPECT_EQ(ab.timestamp, revived.timestamp);
  EXPECT_EQ(ab.host_uuid, core_.model_.host_uuid);
  // A version stamped after the import time is still replaced: 1 ms after it.
  const QuillomatRule& cd = core_.model_.rules.at(uuid_n(3));
  EXPECT_EQ(cd.expansion_sha, sha256("new cd"));
  EXPECT_EQ(cd.timestamp, ms(future + 1));
  EXPECT_EQ(cd.base_timestamp, cd.timestamp);
  EXPECT_TRUE(core_rule(uuid_n(1), "ef"));
}

TEST_F(ImportLanding, LiveRuleIsSkippedAndDeletedOneBesideItIsNotRevived) {
  add_set(core_.model_, 1, "S");
  add_rule(core_.model_, 2, 1, "a", 0.0, 5).deleted = true;
  add_rule(core_.model_, 3, 1, "a", 0.0, 4);
  const auto result = json(run(file("S|a|x\n")));
  EXPECT_EQ(result.at("total_skipped_count").as_int64(), 1);
  EXPECT_TRUE(core_.model_.rules.at(uuid_n(2)).deleted);
  EXPECT_EQ(core_.syncs_, 0);
}

TEST_F(ImportLanding, OneSetForTwoGroupsOfOneName) {
  add_set(core_.model_, 1, "S");
  add_rule(core_.model_, 2, 1, "live");
  // Two groups named S, then a new one named N twice: the later groups find the sets the
  // earlier ones found or made, and their abbreviations.
  const auto result = json(run(file("S|a|1\nN|x|1\nS|a|2\nS|live|3\nS|b|4\nN|x|2\nN|y|3\n"),
                               atext_importer_kind));
  const auto& sets = result.at("imported_sets").as_array();
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].at("set_uuid").as_string(), to_string(uuid_n(1)));
  EXPECT_EQ(sets[0].at("imported_count").as_int64(), 2);
  EXPECT_EQ(sets[0].at("skipped_count").as_int64(), 2);
  EXPECT_EQ(boost::json::serialize(sets[0].at("skipped_rules")),
            R"([{"abbreviation":"a","reason":"duplicate abbreviation"}])");
  EXPECT_EQ(sets[1].at("imported_count").as_int64(), 2);
  EXPECT_EQ(sets[1].at("skipped_count").as_int64(), 1);
  std::size_t named_n = 0;
  for (const auto& [uuid, set] : core_.model_.sets) named_n += set.name == "N";
  EXPECT_EQ(named_n, 1u);
  EXPECT_EQ(core_rule(uuid_n(1), "a")->expansion_sha, sha256("1"));
  // The live set's own version is left as it was; the new one counts its rules.
  EXPECT_EQ(core_.model_.sets.at(uuid_n(1)).timestamp, ms(1));
  EXPECT_EQ(core_set("N")->rules_count, 2u);
}

TEST_F(ImportLanding, ATextRecordsOnlyGroupsThatImported) {
  add_set(core_.model_, 1, "S");
  add_rule(core_.model_, 2, 1, "a");
  test::LogCapture log;
  const auto result = json(run(file("S|a|x\nT|b|y\n"), atext_importer_kind));
  const auto& sets = result.at("imported_sets").as_array();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].at("set_name").as_string(), "T");
  EXPECT_EQ(result.at("total_skipped_count").as_int64(), 0);
  EXPECT_TRUE(log.contains("aText IMPORT done: 1 sets, 1 imported, 0 skipped"));

  // CSV and Espanso always report their set.
  const auto csv = json(run(file("S|a|x\n"), csv_importer_kind));
  ASSERT_EQ(csv.at("imported_sets").as_array().size(), 1u);
  EXPECT_EQ(csv.at("total_skipped_count").as_int64(), 1);
}

TEST_F(ImportLanding, LockIsHeldFromTheFirstLookupToTheReplacement) {
  add_set(core_.model_, 1, "S");
  const auto result = run_import(core_, csv_importer_kind, file("S|a|x\n"), "",
                                 [&](QuillomatImportLanding& landing, const std::filesystem::path&) {
                                   EXPECT_TRUE(core_.mutex_free());
                                   const auto set = landing.target_set("S");
                                   EXPECT_FALSE(core_.mutex_free());
                                   landing.add_item(set, {"a", "x"});
                                   // Records and data go into the import model only.
                                   EXPECT_TRUE(core_.model_.rules.empty());
                                   EXPECT_TRUE(core_.model_.expansions.empty());
                                   EXPECT_EQ(landing.import_model().rules.size(), 1u);
                                   EXPECT_TRUE(landing.import_model().expansions.contains(sha256("x")));
                                   EXPECT_EQ(landing.import_model().host_uuid, core_.model_.host_uuid);
                                   EXPECT_EQ(landing.import_model().string_pool, core_.model_.string_pool);
                                   landing.skip_line(set, 7);
                                   landing.finish_set(set);
                                 });
  EXPECT_TRUE(core_.mutex_free());
  EXPECT_EQ(json(result).at("imported_sets").as_array().at(0).at("skipped_lines").as_array().at(0).as_int64(), 7);
  EXPECT_EQ(core_.syncs_, 1);
}

TEST_F(ImportLanding, UnfinishedSetsCountAsFinished) {
  const auto result = json(run_import(core_, espanso_importer_kind, file(""), "",
                                      [&](QuillomatImportLanding& landing, const std::filesystem::path&) {
                                        landing.add_item(landing.target_set("A"), {"a", "x"});
                                        landing.target_set("Empty");
                                      }));
  const auto& sets = result.at("imported_sets").as_array();
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].at("imported_count").as_int64(), 1);
  EXPECT_EQ(sets[1].at("set_name").as_string(), "Empty");
  EXPECT_TRUE(core_set("A"));
  EXPECT_FALSE(core_set("Empty"));  // a set that imported nothing is not made
}

TEST_F(ImportLanding, FailureBeforeTheMergeLeavesTheCoreAlone) {
  add_set(core_.model_, 1, "S");
  const QuillomatModel before = core_.model_;
  test::LogCapture log;
  EXPECT_EQ(run(file("S|a|x\nN|b|y\nthrow\n")), "Espanso import failed, boom");
  EXPECT_TRUE(log.contains("Espanso import failed, boom"));
  EXPECT_TRUE(core_.mutex_free());
  EXPECT_EQ(core_.replacements_, 0);
  EXPECT_EQ(core_.syncs_, 0);
  EXPECT_EQ(core_.model_.rules.size(), before.rules.size());
  EXPECT_EQ(core_.model_.sets.size(), before.sets.size());
  EXPECT_TRUE(core_.model_.expansions.empty());
}

TEST_F(ImportLanding, FailedSyncIsReported) {
  core_.sync_succeeds_ = false;
  EXPECT_EQ(run(file("S|a|x\n"), csv_importer_kind), "CSV import failed, the imported rules could not be saved");
  // The rules stay in the model; the next sync saves them.
  EXPECT_TRUE(core_set("S"));
  EXPECT_EQ(core_.syncs_, 1);
}

}  // namespace
}  // namespace quillomat
