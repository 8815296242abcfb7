/*
 * Covers the readers that turn a row into a set, rule, host, subscription, variable, extension,
 * setting, statistics or metadata record. The tests insert rows as raw SQL or select bare
 * constants, then run load_records with the reader under test and compare the fields. Binary
 * columns are selected through QUOTE under their own name, so they reach the reader as literals.
 * Texts are interned in the pool of the model that the reader was made for. A reader that throws
 * empties the whole load.
 */
#include <string>

#include <gtest/gtest.h>

#include "DBFixture.h"
#include "foundation/StringUtilsBytes.h"
#include "support/LogCapture.h"

namespace quillomat {
namespace {

using internal::load_records;
using internal::sql_blob_literal;
using test::exec;

std::string uuid_literal(const interned_uuid& u) { return sql_blob_literal(to_bytes(u), false, false); }
// Both flags on matches how the readers decode the names, descriptions, owners, keys and values in
// these tests.
std::string protected_literal(std::string_view text) { return sql_blob_literal(text, true, true); }

// a_ is the record's own identifier and b_ whatever it refers to, such as host, set or rule. They
// are drawn anew for each test, so a mix-up of the two shows.
class DBReaders : public test::DBFixture {
 protected:
  void SetUp() override {
    DBFixture::SetUp();
    db_ = new_database(host_dir());
    model_ = QuillomatModel(random_uuid(), make_string_pool());
  }
  database_handle db_;
  QuillomatModel model_;
  const interned_uuid a_ = random_uuid();
  const interned_uuid b_ = random_uuid();
};

TEST_F(DBReaders, SetColumnsFillEveryField) {
  // The INSERT names no columns, so the values must stand in the order in which the schema
  // declares them. Enabled is 0 and deleted is 1, so that swapping the two would be noticed.
  const std::string sql =
      "INSERT INTO sets VALUES(" + uuid_literal(a_) + ",2000,1000,'ext'," + uuid_literal(b_) + "," +
      protected_literal("Set 'one'") + ",'abbreviation_rules','purpose','pre','suf','ding'," +
      protected_literal("about") + ",3000,4000,'3600','[\"k1\",\"k2\"]','[\"a\",\"b\",\"a\"]','{\"m\":\"v\"}'," +
      "'/f','/s','https://example.com/p',2.5,'[\"local\",\"case_ignore\",\"rw\"]',0,1," +
      protected_literal("owner") + ")";
  ASSERT_EQ(exec(db_, sql), SQLITE_OK);
  // The quoted columns must precede the star: it brings the same names again with raw bytes, and
  // the record keeps the leftmost value.
  const auto sets = load_records<QuillomatSet>(
      db_, "", "SELECT QUOTE(uuid) AS uuid, QUOTE(host_uuid) AS host_uuid, QUOTE(owner_id) AS owner_id,"
               " QUOTE(name) AS name, QUOTE(description) AS description, * FROM sets;",
      internal::set_reader(model_));
  ASSERT_EQ(sets.size(), 1u);
  const QuillomatSet& s = sets[0];
  EXPECT_EQ(s.uuid, a_);
  EXPECT_EQ(s.host_uuid, b_);
  EXPECT_EQ(s.timestamp, from_ticks(2000 * ticks_per_millisecond));
  EXPECT_EQ(s.base_timestamp, from_ticks(1000 * ticks_per_millisecond));
  EXPECT_EQ(s.name, "Set 'one'");
  EXPECT_EQ(s.owner_id, "owner");
  EXPECT_EQ(s.description, "about");
  EXPECT_EQ(s.common_prefix, "pre");
  EXPECT_EQ(s.publication_recommended_interval_secs, 3600u);
  EXPECT_EQ(s.publication_url.buffer(), "https://example.com/p");
  ASSERT_EQ(s.keywords.size(), 2u);
  // Applications given as an array become entries set to true, and the repeated "a" is merged.
  EXPECT_EQ(s.applications, (internal::bool_map{{"a", true}, {"b", true}}));
  EXPECT_EQ(s.macros.at("m"), "v");
  EXPECT_EQ(s.rank, 2.5);
  // Storage, letter case and access all come from the one JSON list of options, each option
  // finding its own field.
  EXPECT_EQ(s.storage, internal::storage_kind::local);
  EXPECT_EQ(s.letter_case, internal::case_mode::ignore);
  EXPECT_EQ(s.access, internal::access_mode::read_write);
  EXPECT_FALSE(s.enabled);
  EXPECT_TRUE(s.deleted);
  // The name lives in the model's pool, so it stays valid after SQLite has released the row.
  EXPECT_TRUE(model_.string_pool->owns(s.name));
}

TEST_F(DBReaders, MissingColumnsGiveTheDefaults) {
  // A bare row: only the identifier and the time.
  const std::string select = "SELECT " + uuid_literal(a_) + " AS uuid, '5' AS timestamp;";
  const auto sets = load_records<QuillomatSet>(db_, "", select, internal::set_reader(model_));
  ASSERT_EQ(sets.size(), 1u);
  // A missing base timestamp takes the value of the timestamp, not zero.
  EXPECT_EQ(sets[0].base_timestamp, sets[0].timestamp);
  // Without the column a set applies everywhere; an empty map would apply to no application.
  EXPECT_EQ(sets[0].applications, (internal::bool_map{{"*", true}}));
  EXPECT_EQ(sets[0].owner_id, "");
  EXPECT_EQ(sets[0].rank, 0.0);
  const auto rules =
      load_records<QuillomatRule>(db_, "", select, internal::rule_reader(model_, model_.intern("/db/dir")));
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].expansion_sha, sha256_digest{});
  EXPECT_EQ(rules[0].database_path, "/db/dir");
  EXPECT_FALSE(rules[0].is_regex);
  EXPECT_EQ(rules[0].letter_case, internal::case_mode::unset);
  // Two columns of one name and no identifier: the left value 1 wins, and the UUID stays nil.
  const auto hosts = load_records<QuillomatHost>(db_, "", "SELECT 1 AS enabled, 0 AS enabled;",
                                                 internal::host_reader(model_));
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_TRUE(hosts[0].enabled);
  EXPECT_TRUE(is_nil(hosts[0].uuid));
}

TEST_F(DBReaders, RuleTypesFlagsAndDigest) {
  const sha256_digest sha = sha256("x");
  for (const char* type : {"text/regex", "text/plain", "other"}) {
    // All rounds insert the same UUID, so the table is emptied to leave exactly one row to read.
    exec(db_, "DELETE FROM rules;");
    // In SQL the abbreviation reads 'ab''c', which SQLite stores as ab'c. It is not a protected
    // column, so the select does not quote it.
    const std::string sql = "INSERT INTO rules VALUES(" + uuid_literal(a_) + ",10,10,''," + uuid_literal(b_) + "," +
                            uuid_literal(b_) + ",'" + type + "','text/plain'," + protected_literal("d") + ",'ab" +
                            "''c'," + sql_blob_literal(to_bytes(sha), false, false) +
                            ",1.25,'[\"case_apply\",\"expand_at_word_break\",\"chain_next\"]',1,0)";
    ASSERT_EQ(exec(db_, sql), SQLITE_OK);
    const auto rules = load_records<QuillomatRule>(
        db_, "", "SELECT QUOTE(uuid) AS uuid, QUOTE(host_uuid) AS host_uuid, QUOTE(set_uuid) AS set_uuid,"
                 " QUOTE(expansion_sha) AS expansion_sha, QUOTE(description) AS description, * FROM rules;",
        internal::rule_reader(model_, {}));
    ASSERT_EQ(rules.size(), 1u);
    // Only "text/regex" turns the flag on; an unknown type is accepted as a plain rule.
    EXPECT_EQ(rules[0].is_regex, std::string(type) == "text/regex");
    EXPECT_EQ(rules[0].abbreviation, "ab'c");
    EXPECT_EQ(rules[0].expansion_sha, sha);
    EXPECT_EQ(rules[0].description, "d");
    EXPECT_EQ(rules[0].letter_case, internal::case_mode::apply);
    EXPECT_EQ(rules[0].expand, internal::expand_mode::at_word_break);
    EXPECT_EQ(rules[0].chain, internal::chain_mode::next);
  }
}

TEST_F(DBReaders, BadApplicationsOrUrlStopTheLoadOfThatTable) {
  test::LogCapture log;
  // 1 is no bool, so the reader throws and the load ends empty instead of skipping the one row.
  // The log names the callback as the place of the failure.
  const auto sets = load_records<QuillomatSet>(db_, "", "SELECT '{\"a\": 1}' AS applications;",
                                               internal::set_reader(model_));
  EXPECT_TRUE(sets.empty());
  EXPECT_TRUE(log.contains("sqlite_select_records_callback failed"));
  EXPECT_TRUE(load_records<QuillomatSetSubscription>(db_, "", "SELECT 'no url' AS redirection_url;",
                                                     internal::subscription_reader(model_))
                  .empty());
  // Empty text stands for no URL and is no error, unlike text that cannot be parsed.
  const auto ok = load_records<QuillomatSetSubscription>(db_, "", "SELECT '' AS redirection_url;",
                                                         internal::subscription_reader(model_));
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_TRUE(ok[0].redirection_url.empty());
}

TEST_F(DBReaders, VariablesExtensionsSettingsStats) {
  // The row says enabled = 0, yet the record below comes out enabled.
  ASSERT_EQ(exec(db_, "INSERT INTO variables VALUES(" + uuid_literal(a_) + ",7,6," + uuid_literal(b_) + ",'scope'," +
                          protected_literal("n") + "," + protected_literal("v") + ",'[\"synced\"]',0,0)"),
            SQLITE_OK);
  const auto vars = load_records<QuillomatVariable>(
      db_, "", "SELECT QUOTE(uuid) AS uuid, QUOTE(host_uuid) AS host_uuid, QUOTE(name) AS name,"
               " QUOTE(value) AS value, * FROM variables;",
      internal::variable_reader(model_));
  ASSERT_EQ(vars.size(), 1u);
  EXPECT_EQ(vars[0].name, "n");
  EXPECT_EQ(vars[0].value, "v");
  EXPECT_EQ(vars[0].storage, internal::storage_kind::synced);
  EXPECT_TRUE(vars[0].enabled);  // the column is not read

  ASSERT_EQ(exec(db_, "INSERT INTO extensions VALUES(" + uuid_literal(a_) + ",7,7," + uuid_literal(b_) + "," +
                          uuid_literal(b_) + ",'QuillomatRule'," + protected_literal("u") + "," +
                          protected_literal("key") + "," + protected_literal("{}") + ",1,0)"),
            SQLITE_OK);
  const auto exts = load_records<QuillomatDataExtension>(
      db_, "", "SELECT QUOTE(uuid) AS uuid, QUOTE(host_uuid) AS host_uuid, QUOTE(reference_uuid) AS reference_uuid,"
               " QUOTE(user_id) AS user_id, QUOTE(key) AS key, QUOTE(value) AS value, * FROM extensions;",
      internal::extension_reader(model_));
  ASSERT_EQ(exts.size(), 1u);
  EXPECT_EQ(exts[0].reference_uuid, b_);
  EXPECT_EQ(exts[0].key, "key");
  EXPECT_EQ(exts[0].reference_kind, "QuillomatRule");

  // The count is 2^53 + 1, which a double would round to 9007199254740992. It comes back exact
  // only if it is read as an integer throughout.
  ASSERT_EQ(exec(db_, "INSERT INTO settings VALUES(3,'k','[1]'); INSERT INTO expansion_stats VALUES(" +
                          uuid_literal(a_) + ",1,2,3," + uuid_literal(b_) + ",9007199254740993)"),
            SQLITE_OK);
  const auto settings = load_records<QuillomatSetting>(db_, "", "SELECT * FROM settings;", internal::setting_reader());
  ASSERT_EQ(settings.size(), 1u);
  EXPECT_EQ(settings[0].value, "[1]");
  const auto stats = load_records<QuillomatStats>(
      db_, "", "SELECT QUOTE(rule_uuid) AS rule_uuid, QUOTE(host_uuid) AS host_uuid, * FROM expansion_stats;",
      internal::stats_reader());
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0].rule_uuid, a_);
  // The row holds 1, 2 and 3 as its times; the last is the end, and it is scaled from milliseconds
  // to ticks.
  EXPECT_EQ(stats[0].end_timestamp, from_ticks(3 * ticks_per_millisecond));
  EXPECT_EQ(stats[0].expansion_count, 9007199254740993u);
}

TEST_F(DBReaders, MetadataGoesToTheVectorOfItsTable) {
  QuillomatModelMetaData metadata;
  // One table that the metadata knows and one that it does not.
  const std::string select = "SELECT 'sets' AS table_name, " + uuid_literal(a_) +
                             " AS uuid, 5 AS timestamp UNION ALL SELECT 'other', " + uuid_literal(b_) + ", 6;";
  const auto ids = load_records<interned_uuid>(db_, "", select, internal::metadata_reader(metadata));
  // The reader returns the identifier of every row, also for the unknown table; only the entry in
  // metadata depends on the table name.
  EXPECT_EQ(ids.size(), 2u);
  ASSERT_EQ(metadata.sets.size(), 1u);
  EXPECT_EQ(metadata.sets[0].base_timestamp, metadata.sets[0].timestamp);
  // Without a table_name column the reader fails, and the load gives nothing.
  EXPECT_TRUE(load_records<interned_uuid>(db_, "", "SELECT 1 AS uuid;", internal::metadata_reader(metadata)).empty());
}

}  // namespace
}  // namespace quillomat
