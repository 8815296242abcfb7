/*
 * Exercises the .qset package from export through the file to import, between two in-memory cores
 * that stand for different hosts. The fixture fills the exporter and writes a package before each
 * test; the importer starts empty and is filled on request with rules that are older, newer, equal
 * in age, deleted or local to it. Results are checked in the returned JSON or message and also in
 * the model, since both must agree. The time stamps decide most outcomes, so the numbers in the
 * fixture belong together and a changed one shifts the expected counts.
 */
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "foundation/DateUtils.h"
#include "foundation/StringUtilsBytes.h"
#include "import/ImportTestSupport.h"
#include "import/QuillomatImportExportQset.h"
#include "import/QuillomatQsetFile.h"
#include "import/PlainImportCore.h"
#include "model/ModelFixture.h"
#include "model/QuillomatJSONSets.h"

namespace quillomat {
namespace {

using test::add_set;
using test::ms;
using test::uuid_n;

using PlainCore = test::PlainImportCore;

// Stores the rule and its text together: the rule refers to the text by the hash of the
// uncompressed bytes, and the compressed data lies in the model under that hash. Rules with equal
// text share one entry. The returned reference points at the stored rule, so callers can still
// mark it deleted.
QuillomatRule& add_text_rule(QuillomatModel& model, int uuid, int set, std::string_view abbreviation,
                             std::string_view expansion, std::int64_t timestamp) {
  QuillomatRule& rule = test::add_rule(model, uuid, set, abbreviation, 0.0, timestamp);
  rule.expansion_sha = sha256(expansion);
  model.expansions.insert_or_assign(rule.expansion_sha, QuillomatExpansion{zstd_compress(expansion)});
  return rule;
}

std::string uuid_text(int n) { return to_string(uuid_n(n)); }
std::string uuid_array(std::initializer_list<int> ns) {
  std::string text = "[";
  // A size above 1 means that something follows the opening bracket, so a comma is due. An empty
  // list gives "[]", which the tests of bad requests need.
  for (int n : ns) text += (text.size() > 1 ? ",\"" : "\"") + uuid_text(n) + "\"";
  return text + "]";
}

std::string expansion_text(const QuillomatModel& model, const QuillomatRule& rule) {
  const auto it = model.expansions.find(rule.expansion_sha);
  // Missing data gives a marker text instead of an exception, so a failed comparison shows what
  // happened.
  return it == model.expansions.end() ? std::string("<none>") : zstd_decompress(it->second.data);
}

class QsetExportImport : public test::ImportFiles {
 protected:
  // The exporting host: set 10 "Greetings" (t 150) with hi (t 100), bye (t 100), new one
  // (t 100), same (t 300) and a deleted rule; set 20 deleted.
  void SetUp() override {
    // The base class goes first, because folder() is used further down for the package path.
    ImportFiles::SetUp();
    QuillomatModel& m = exporter_.model_;
    // With time 150 the package's set record lies between the importer's 100 and the 500 that a
    // later test sets, so either side can be made the newer one.
    add_set(m, 10, "Greetings", 1.0, 150).description = m.intern("hello and goodbye");
    add_text_rule(m, 11, 10, "hi", "Hello there", 100);
    add_text_rule(m, 12, 10, "bye", "Goodbye", 100);
    add_text_rule(m, 13, 10, "new", "A new one", 100);
    add_text_rule(m, 15, 10, "same", "Same time", 300);
    // The deleted rule is there to be counted separately: the set exports as four live rules and
    // one deleted.
    add_text_rule(m, 14, 10, "gone", "Deleted", 100).deleted = true;
    add_set(m, 20, "Old", 2.0, 50).deleted = true;
    add_text_rule(m, 21, 20, "old", "Old text", 50);
    package_ = (folder() / "greetings.qset").string();
    // Success returns a JSON object and failure a plain message, so the first character tells them
    // apart. The import tests rely on the same check.
    ASSERT_EQ(export_result(uuid_array({10})).substr(0, 1), "{");
  }

  std::string export_result(const std::string& uuids, const std::string& options = "") {
    // Writes to the fixture's one package path, so a test that changes the exporter calls this
    // again to replace the package made in SetUp.
    return internal::export_qset(exporter_, uuids, options, package_);
  }
  QsetContents read_package() const {
    // Reading takes two steps, first the bytes and then their division into header and payload,
    // and the same size limits are passed to both.
    const auto bytes = internal::read_qset_file_bytes(package_, qset_max_header_size, qset_max_payload_size);
    EXPECT_TRUE(bytes);
    auto contents = internal::read_qset_file(*bytes, qset_max_header_size, qset_max_payload_size);
    EXPECT_TRUE(contents);
    return *contents;
  }

  // The importing host: set 10 exists (t 100) with hi newer (t 200), bye older (t 50),
  // "new" deleted (t 60) and same (t 300), plus a rule of its own.
  void fill_importer() {
    QuillomatModel& m = importer_.model_;
    // At time 100 this set record is older than the package's 150, so overwrite-older takes the
    // package's record.
    add_set(m, 10, "Greetings", 1.0, 100);
    add_text_rule(m, 11, 10, "hi", "Hi, local edit", 200);
    add_text_rule(m, 12, 10, "bye", "Bye", 50);
    // A deleted rule is still a record with a time stamp, so "new" shows how each policy treats
    // something the user removed.
    add_text_rule(m, 13, 10, "new", "Deleted here", 60).deleted = true;
    add_text_rule(m, 15, 10, "same", "Same time, local", 300);
    // Rule 16 is in no package and must survive whichever policy runs.
    add_text_rule(m, 16, 10, "mine", "Only here", 70);
  }

  PlainCore exporter_;
  PlainCore importer_;
  std::string package_;
};

TEST_F(QsetExportImport, ExportRefusesBadRequestsWithItsMessages) {
  struct bad_export {
    std::string uuids, options, path, message;
  };
  const std::string path = (folder() / "x.qset").string();
  // Several cases break more than one condition and so fix the order of the checks. Bad UTF-8 in
  // the options or the path is reported although "[]" selects nothing, and a missing path also
  // comes before the empty selection. UUID 99 is unknown and 11 belongs to a rule, so neither
  // counts as a set. Set 20 exists but is deleted, which has its own message.
  const std::vector<bad_export> cases = {
      {"[\"\xFF\"]", "", path, "invalid set UUIDs JSON: invalid UTF8 input encoding"},
      {"[]", "\xC0", path, "invalid export options JSON: invalid UTF8 input encoding"},
      {"[]", "", "\xFE", "invalid export file path: invalid UTF8 input encoding"},
      {"[]", "", "", "no export file path given"},
      {"{}", "", path, "invalid set UUIDs JSON: expected an array of UUID strings"},
      {"[1", "", path, "invalid set UUIDs JSON: expected an array of UUID strings"},
      {"[1]", "", path, "invalid set UUIDs JSON: array must contain UUID strings"},
      {"[\"abc\"]", "", path, "set UUID abc is malformed"},
      {"[]", "", path, "no sets selected for export"},
      {uuid_array({10}), "[]", path, "invalid export options JSON: expected an object"},
      {uuid_array({99, 11}), "", path, "none of the selected sets exist"},
      {uuid_array({20}), "", path, "all selected sets are deleted, nothing to export"},
      {uuid_array({10}), "", (folder() / "missing" / "x.qset").string(),
       "qset export failed, can't create file " + (folder() / "missing" / "x.qset").string()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(internal::export_qset(exporter_, c.uuids, c.options, c.path), c.message) << c.uuids;
  }
  // A refused request must leave no file behind, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(path));
  // The same request succeeds in SetUp, so the refusal can come only from the core's state.
  exporter_.initialized_ = false;
  EXPECT_EQ(export_result(uuid_array({10})), "QuillomatCore not initialized");
}

TEST_F(QsetExportImport, ExportWritesLiveSetsOnceWithDataAndSummaries) {
  // 300 characters exceed what the header's summary holds, so the test can tell a shortened name
  // from the full one.
  const std::string long_name(300, 'n');
  exporter_.model_.sets.at(uuid_n(10)).name = exporter_.model_.intern(long_name);
  const std::string result =
      export_result(uuid_array({10, 10, 20}), R"({"generator":"tests","redirect_url":"","check_interval":"3600"})");
  const boost::json::object object = boost::json::parse(result).as_object();
  std::vector<std::string> keys;
  for (const auto& member : object) keys.emplace_back(member.key());
  // Comparing the keys as a list also pins their order in the result.
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "set_count", "rule_count", "payload_hash", "publication_date"}));
  EXPECT_EQ(object.at("path").as_string(), package_);
  EXPECT_EQ(object.at("set_count").to_number<int>(), 1);
  EXPECT_EQ(object.at("rule_count").to_number<int>(), 4);

  const QsetContents contents = read_package();
  // The hash and the date are read back from the file, so the returned JSON is known to describe
  // what was written.
  EXPECT_EQ(object.at("payload_hash").as_string(), contents.header.payload_hash);
  EXPECT_EQ(object.at("publication_date").as_string(), contents.header.publication_date);
  EXPECT_EQ(contents.header.generator, "tests");
  EXPECT_FALSE(contents.header.redirect_url);
  EXPECT_FALSE(contents.header.check_interval);
  ASSERT_EQ(contents.header.sets.size(), 1u);
  // The summary in the header is cut to 256 characters, while the payload below keeps the full
  // 300, so importing loses nothing of the name.
  EXPECT_EQ(contents.header.sets[0].name, std::string(256, 'n'));
  EXPECT_EQ(contents.header.sets[0].rule_count, 4);
  EXPECT_EQ(contents.header.sets[0].description, "hello and goodbye");

  const boost::json::object payload = boost::json::parse(contents.payload).as_object();
  EXPECT_EQ(payload.at("format_version").to_number<int>(), 1);
  const boost::json::array& sets = payload.at("sets").as_array();
  ASSERT_EQ(sets.size(), 1u);
  const boost::json::object& set = sets[0].as_object();
  EXPECT_EQ(set.at("name").as_string(), long_name);
  // The exporting host does not identify itself in the set record.
  EXPECT_FALSE(set.contains("host_uuid"));
  EXPECT_EQ(set.at("rules_count").to_number<int>(), 4);
  // rules_count covers the four live rules alone; the deleted one has its own count.
  EXPECT_EQ(set.at("deleted_rules_count").to_number<int>(), 1);
  for (const auto& rule : set.at("rules").as_array()) {
    // The check for text applies to live rules, so deleted ones are passed over.
    if (rule.as_object().contains("deleted")) continue;
    EXPECT_TRUE(rule.as_object().contains("expansion")) << boost::json::serialize(rule);
  }
}

TEST_F(QsetExportImport, ExportOptionsCarryIntervalAndRedirect) {
  // A fractional interval is accepted and cut to whole seconds, 3600.5 to 3600.
  export_result(uuid_array({10}), R"({"redirect_url":"https://example.com/p","check_interval":3600.5})");
  const QsetContents contents = read_package();
  EXPECT_EQ(contents.header.redirect_url, "https://example.com/p");
  EXPECT_EQ(contents.header.check_interval, 3600u);
}

TEST_F(QsetExportImport, ExportWithoutDataExportsTheReference) {
  const sha256_digest sha = exporter_.model_.rules.at(uuid_n(11)).expansion_sha;
  // The rule keeps its hash while the data behind it goes, as on a host that knows a rule but does
  // not hold its text.
  exporter_.model_.expansions.erase(sha);
  ASSERT_EQ(export_result(uuid_array({10})).substr(0, 1), "{");
  const boost::json::object payload = boost::json::parse(read_package().payload).as_object();
  for (const auto& rule : payload.at("sets").as_array()[0].as_object().at("rules").as_array()) {
    if (rule.as_object().at("uuid").as_string() != uuid_text(11)) continue;
    // The export succeeds without the text and still gives the hash, so an importer that holds the
    // same data can complete the rule.
    EXPECT_FALSE(rule.as_object().contains("expansion"));
    EXPECT_EQ(rule.as_object().at("expansion_sha").as_string(), to_sha256_str(sha));
  }
}

TEST_F(QsetExportImport, ImportRefusesBadRequestsAndLeavesTheCoreAsItWas) {
  fill_importer();
  const std::string missing = (folder() / "missing.qset").string();
  const std::string not_package = write("plain.qset", "just text, no package").string();
  // Wraps a payload in a well-formed container with a valid header, so these cases get past the
  // file checks and fail on the payload's content.
  const auto payload_package = [&](std::string_view name, std::string_view payload) {
    QsetHeader header;
    return write(name, *internal::write_qset_file(payload, header)).string();
  };
  const std::string v2 = payload_package("v2.qset", R"({"format_version":2,"sets":[]})");
  const std::string no_version = payload_package("nov.qset", R"({"sets":[]})");
  const std::string text_version = payload_package("tv.qset", R"({"format_version":"1","sets":[]})");
  const std::string no_sets = payload_package("nos.qset", R"({"format_version":1})");
  const std::string array_payload = payload_package("arr.qset", R"([1,2])");
  const std::string bad_json = payload_package("bad.qset", R"({"format_version":1,)");
  struct bad_import {
    std::string path, options, message;
  };
  // Policy names must match exactly, so a capital letter or a trailing blank makes them unknown. A
  // version given as the string "1" counts as missing, because a number is required. An existing
  // folder is reported as unreadable, not as absent. UUID 99 is well formed but in no package, so
  // that case fails last, after the payload has been accepted.
  const std::vector<bad_import> cases = {
      {"\xFF", "", "invalid .qset file path: invalid UTF8 input encoding"},
      {package_, "\xFF", "invalid import options JSON: invalid UTF8 input encoding"},
      {"", "", "no .qset file path given"},
      {package_, "[]", "invalid import options JSON: expected an object"},
      {package_, R"({"set_uuids":"x"})", "invalid import options JSON: set_uuids must be an array of UUID strings"},
      {package_, R"({"set_uuids":[1]})", "invalid import options JSON: set_uuids must contain UUID strings"},
      {package_, R"({"set_uuids":["nope"]})", "set UUID nope is malformed"},
      {package_, R"({"conflict_policy":"Skip-Existing"})", "unknown conflict policy Skip-Existing"},
      {package_, R"({"conflict_policy":"skip-existing "})", "unknown conflict policy skip-existing "},
      {missing, "", "can't import, " + missing + " doesn't exist"},
      {folder().string(), "", "can't read .qset file " + folder().string()},
      {not_package, "", "can't import .qset file, not a .qset file (bad magic)"},
      {v2, "", "can't import .qset file, unsupported payload format version 2"},
      {no_version, "", "can't import .qset file, missing payload format version"},
      {text_version, "", "can't import .qset file, missing payload format version"},
      {no_sets, "", "can't import .qset file, payload has no sets"},
      {array_payload, "", "can't import .qset file, malformed payload"},
      {bad_json, "", "can't import .qset file, malformed payload"},
      {package_, R"({"set_uuids":[")" + uuid_text(99) + "\"]}", "no matching sets to import"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(internal::import_qset(importer_, c.path, c.options), c.message) << c.path << " " << c.options;
  }
  importer_.initialized_ = false;
  EXPECT_EQ(internal::import_qset(importer_, package_, ""), "QuillomatCore not initialized");
  // Neither a model replacement nor a sync may have happened in any of the refusals above, so a
  // bad request leaves no partial import.
  EXPECT_EQ(importer_.replacements_, 0);
  EXPECT_EQ(importer_.syncs_, 0);
}

TEST_F(QsetExportImport, FormatVersionZeroIsAccepted) {
  QsetHeader header;
  const std::string path =
      write("v0.qset", *internal::write_qset_file(R"({"format_version":0,"sets":[]})", header)).string();
  // This message comes after the version check, as the empty set list is reached only once version
  // 0 has been accepted.
  EXPECT_EQ(internal::import_qset(importer_, path, ""), "no matching sets to import");
}

// One row holds a policy and the complete outcome it must give against the state from
// fill_importer. The four texts are what the original UUIDs hold afterwards, so for always-new
// they stay local although four rules are imported.
struct policy_case {
  std::string policy;
  // Per rule UUID 11 hi, 12 bye, 13 new, 15 same: the expansion the importer holds after.
  std::string hi, bye, fresh, same;
  int imported, skipped;
  // Whose set record the importer keeps: "package" or "local".
  std::string set_record;
  // Prints a failing parameter by its policy name instead of GoogleTest's default output.
  friend void PrintTo(const policy_case& c, std::ostream* os) { *os << c.policy; }
};

class QsetPolicies : public QsetExportImport, public ::testing::WithParamInterface<policy_case> {};

// Runs each policy against the same two models, then compares the counts, the text of each rule,
// the time stamps and the set record.
TEST_P(QsetPolicies, DecideEveryRuleAndTheSetRecord) {
  const policy_case& c = GetParam();
  fill_importer();
  // A full copy, needed below to tell which rules the import wrote and which it left alone.
  const QuillomatModel before = importer_.model_;
  const time_point start = now_ms();
  // "(none)" sends no options at all, which must behave like overwrite-older.
  const std::string options = c.policy == "(none)" ? "" : R"({"conflict_policy":")" + c.policy + "\"}";
  const std::string result = internal::import_qset(importer_, package_, options);
  ASSERT_EQ(result.substr(0, 1), "{") << result;
  const boost::json::object json = boost::json::parse(result).as_object();
  EXPECT_EQ(json.at("total_imported_count").to_number<int>(), c.imported);
  EXPECT_EQ(json.at("total_skipped_count").to_number<int>(), c.skipped);
  const boost::json::object& record = json.at("imported_sets").as_array().at(0).as_object();
  EXPECT_EQ(record.at("set_name").as_string(), "Greetings");
  // A save happens once per import that changed something; skip-existing imports nothing here and
  // must not cause one.
  EXPECT_EQ(importer_.syncs_, c.imported > 0 ? 1 : 0);

  const QuillomatModel& m = importer_.model_;
  const auto expansion_of = [&](int uuid) {
    const QuillomatRule& r = m.rules.at(uuid_n(uuid));
    return r.deleted ? std::string("<deleted>") : expansion_text(m, r);
  };
  EXPECT_EQ(expansion_of(11), c.hi);
  EXPECT_EQ(expansion_of(12), c.bye);
  EXPECT_EQ(expansion_of(13), c.fresh);
  EXPECT_EQ(expansion_of(15), c.same);
  // The importer's own rule stays under each policy, because importing a set adds to it and does
  // not replace its contents.
  EXPECT_EQ(expansion_of(16), "Only here");

  // What the import wrote carries the import time, after every local version, and the time
  // the package's content was made as its base time.
  for (const auto& [uuid, rule] : m.rules) {
    const auto old = before.rules.find(uuid);
    // An unchanged time stamp marks a rule the import did not write. Rules not known before, such
    // as the copies of always-new, go through the checks as well.
    if (old != before.rules.end() && old->second.timestamp == rule.timestamp) continue;
    EXPECT_GE(rule.timestamp, start);
    if (old != before.rules.end()) {
      // Strictly later than the version it replaces, so that the imported rule wins when versions
      // are compared by time.
      EXPECT_GT(rule.timestamp, old->second.timestamp);
    }
    // The base time is the rule's time in the package, 300 for "same" and 100 for the others, and
    // is kept apart from the import time.
    EXPECT_EQ(rule.base_timestamp, ms(rule.abbreviation == "same" ? 300 : 100));
    // The importing host becomes the owner of what it wrote.
    EXPECT_EQ(rule.host_uuid, m.host_uuid);
    EXPECT_TRUE(rule.database_path.empty());
  }
  const QuillomatSet& set = m.sets.at(uuid_n(10));
  if (c.set_record == "package") {
    EXPECT_GE(set.timestamp, start);
    EXPECT_EQ(set.base_timestamp, ms(150));
    EXPECT_EQ(set.description, "hello and goodbye");
    // The package brings four live rules and the importer adds its own fifth. "new" counts again
    // because the import brought it back.
    EXPECT_EQ(set.rules_count, 5u);
  } else {
    // Under skip-existing nothing was written, and under always-new the package went into a
    // different set, so the record keeps its time 100.
    EXPECT_EQ(set.timestamp, ms(100));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Packages, QsetPolicies,
    ::testing::Values(
        policy_case{"skip-existing", "Hi, local edit", "Bye", "<deleted>", "Same time, local", 0, 4, "local"},
        // An equal time stamp keeps the local rule; a rule deleted here does not exist.
        policy_case{"overwrite-older", "Hi, local edit", "Goodbye", "A new one", "Same time, local", 2, 2, "package"},
        policy_case{"(none)", "Hi, local edit", "Goodbye", "A new one", "Same time, local", 2, 2, "package"},
        policy_case{"overwrite-always", "Hello there", "Goodbye", "A new one", "Same time", 4, 0, "package"},
        policy_case{"always-new", "Hi, local edit", "Bye", "<deleted>", "Same time, local", 4, 0, "local"}),
    [](const auto& info) {
      // GoogleTest does not allow parentheses or hyphens in test names, so "(none)" becomes
      // "default" and "skip-existing" becomes "skip_existing".
      std::string name = info.param.policy == "(none)" ? "default" : info.param.policy;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

// The local set record is newer: its content stays, written again because rules landed in
// it, stamped after them, and as old as the local content.
TEST_F(QsetExportImport, OverwriteOlderTakesTheLocalSetRecordWhenItIsNewer) {
  fill_importer();
  QuillomatSet& local = importer_.model_.sets.at(uuid_n(10));
  // 500 is later than the package's 150. Both stamps are set, so the base time can later be
  // checked as unchanged.
  local.timestamp = local.base_timestamp = ms(500);
  local.description = importer_.model_.intern("local description");
  // A copy, not a reference, since the import changes the record in place or replaces it.
  QuillomatSet expected = local;
  const time_point start = now_ms();
  ASSERT_EQ(internal::import_qset(importer_, package_, "").substr(0, 1), "{");
  const QuillomatSet& written = importer_.model_.sets.at(uuid_n(10));
  EXPECT_GE(written.timestamp, start);
  // The write time cannot be known beforehand, so it is taken from the result, and both stamps
  // must carry the same value. The base time stays at 500 in the expected record.
  expected.timestamp = expected.import_timestamp = written.timestamp;
  expected.rules_count = 5;
  // Comparing the serialized records also catches a change in fields the test does not name.
  EXPECT_EQ(boost::json::serialize(set_to_json_value(written, {})),
            boost::json::serialize(set_to_json_value(expected, {})));
  EXPECT_EQ(expansion_text(importer_.model_, importer_.model_.rules.at(uuid_n(12))), "Goodbye");
}

TEST_F(QsetExportImport, LocalVersionsInTheFutureStillLoseToTheImport) {
  fill_importer();
  // A clock that runs ahead, or data from such a host, can leave a local rule dated later than
  // now.
  const time_point future = now_ms() + std::chrono::hours(24);
  importer_.model_.rules.at(uuid_n(11)).timestamp = future;
  ASSERT_EQ(internal::import_qset(importer_, package_, R"({"conflict_policy":"overwrite-always"})").substr(0, 1),
            "{");
  // The current time would be too early here, so the import takes the local time plus one
  // millisecond, the smallest step that still makes it newer.
  EXPECT_EQ(importer_.model_.rules.at(uuid_n(11)).timestamp, future + std::chrono::milliseconds(1));
  EXPECT_EQ(expansion_text(importer_.model_, importer_.model_.rules.at(uuid_n(11))), "Hello there");
}

TEST_F(QsetExportImport, ASecondImportChangesNothing) {
  fill_importer();
  ASSERT_EQ(internal::import_qset(importer_, package_, "").substr(0, 1), "{");
  const std::string second = internal::import_qset(importer_, package_, "");
  const boost::json::object json = boost::json::parse(second).as_object();
  // The first import stamped "bye" and "new" later than their package versions, so the second
  // finds nothing older to overwrite and skips all four.
  EXPECT_EQ(json.at("total_imported_count").to_number<int>(), 0);
  EXPECT_EQ(json.at("total_skipped_count").to_number<int>(), 4);
  // Both counters stay at 1: an import without changes neither replaces the model nor saves it.
  EXPECT_EQ(importer_.syncs_, 1);
  EXPECT_EQ(importer_.replacements_, 1);
}

TEST_F(QsetExportImport, AlwaysNewTwiceGivesTwoIndependentCopies) {
  fill_importer();
  const std::string options = R"({"conflict_policy":"always-new"})";
  std::vector<interned_uuid> copies;
  for (int i = 0; i < 2; ++i) {
    const std::string result = internal::import_qset(importer_, package_, options);
    ASSERT_EQ(result.substr(0, 1), "{") << result;
    const auto json = boost::json::parse(result).as_object();
    // The new set's UUID is known only from the result, so it is collected there for the checks
    // below.
    copies.push_back(uuid_from_str(json.at("imported_sets").as_array()[0].as_object().at("set_uuid").as_string()));
  }
  ASSERT_NE(copies[0], copies[1]);
  const QuillomatModel& m = importer_.model_;
  EXPECT_EQ(m.sets.size(), 3u);
  // Collects the rule UUIDs of both copies; a failing insert would mean that two rules share one.
  uuid_set rule_uuids;
  for (const interned_uuid& copy : copies) {
    ASSERT_TRUE(m.sets.contains(copy));
    EXPECT_NE(copy, uuid_n(10));
    EXPECT_EQ(m.sets.at(copy).rules_count, 4u);
    std::vector<std::string> abbreviations;
    for (const auto& [uuid, rule] : m.rules) {
      if (rule.set_uuid != copy) continue;
      EXPECT_TRUE(rule_uuids.insert(uuid).second);
      // The copies must not reuse the package's rule UUIDs, since they would then overwrite the
      // local originals.
      EXPECT_FALSE(uuid == uuid_n(11) || uuid == uuid_n(12) || uuid == uuid_n(13) || uuid == uuid_n(15));
      abbreviations.push_back(rule.abbreviation);
    }
    // Sorted because the order in which the rules are visited is not part of what is tested.
    std::sort(abbreviations.begin(), abbreviations.end());
    EXPECT_EQ(abbreviations, (std::vector<std::string>{"bye", "hi", "new", "same"}));
  }
  // The originals are as they were.
  EXPECT_EQ(expansion_text(m, m.rules.at(uuid_n(11))), "Hi, local edit");
  // Five local rules, the deleted one included, plus two copies of four.
  EXPECT_EQ(m.rules.size(), 5u + 8u);
}

TEST_F(QsetExportImport, FilteredSetsAndMissingDataAreSkipped) {
  // A package whose rule carries only its reference, into a core without those data.
  exporter_.model_.expansions.erase(exporter_.model_.rules.at(uuid_n(12)).expansion_sha);
  ASSERT_EQ(export_result(uuid_array({10})).substr(0, 1), "{");
  // The importer is still empty here, so it can fill in the missing text of "bye" from nowhere.
  const std::string result = internal::import_qset(importer_, package_, R"({"set_uuids":[")" + uuid_text(10) + "\"]}");
  const auto json = boost::json::parse(result).as_object();
  EXPECT_EQ(json.at("total_imported_count").to_number<int>(), 3);
  EXPECT_EQ(json.at("total_skipped_count").to_number<int>(), 1);
  const auto& skipped = json.at("imported_sets").as_array()[0].as_object().at("skipped_rules").as_array();
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].as_object().at("abbreviation").as_string(), "bye");
  // The rule is left out entirely rather than stored with a hash that leads to no text.
  EXPECT_FALSE(importer_.model_.rules.contains(uuid_n(12)));
  // The same package into a core that holds the data: the reference is enough.
  fill_importer();
  // None of the importer's own rules has the text "Goodbye", so the data is added by hand under
  // the hash that the package refers to.
  importer_.model_.expansions.insert_or_assign(sha256("Goodbye"), QuillomatExpansion{zstd_compress("Goodbye")});
  const std::string again = internal::import_qset(importer_, package_, R"({"conflict_policy":"overwrite-always"})");
  // The policy overwrites regardless of time stamps, so the count of 4 depends on the text being
  // found and on nothing else.
  EXPECT_EQ(boost::json::parse(again).as_object().at("total_imported_count").to_number<int>(), 4);
  EXPECT_EQ(expansion_text(importer_.model_, importer_.model_.rules.at(uuid_n(12))), "Goodbye");
}

TEST_F(QsetExportImport, AFailedSaveIsReported) {
  importer_.sync_succeeds_ = false;
  // The package itself is good, so the failing sync is the sole cause. The caller gets a plain
  // message instead of the JSON that would signal success.
  EXPECT_EQ(internal::import_qset(importer_, package_, ""), "qset import failed, the imported rules could not be saved");
}

TEST(QsetConflictPolicy, NamesRoundTrip) {
  for (auto policy : {qset_conflict_policy::skip_existing, qset_conflict_policy::overwrite_older,
                      qset_conflict_policy::overwrite_always, qset_conflict_policy::always_new}) {
    // Converting a policy to its name and back must give the same policy, which ties the two
    // functions together.
    EXPECT_EQ(qset_conflict_policy_from_name(qset_conflict_policy_name(policy)), policy);
  }
  // An empty name selects the default, while an unknown one gives no policy at all, so a
  // misspelled option cannot silently pass as overwrite-older.
  EXPECT_EQ(qset_conflict_policy_from_name(""), qset_conflict_policy::overwrite_older);
  EXPECT_FALSE(qset_conflict_policy_from_name("Always-New"));
}

}  // namespace
}  // namespace quillomat
