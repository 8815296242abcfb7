/*
 * Checks how JSON objects become set and subscription records and how such records are written
 * back. A test passes a parsed text to a reader, together with the fixture's string pool and
 * identifier map, then inspects the record or, for a rejected object, the log. A reader reports
 * failure as an empty optional, so success is asserted before a record is used. Several records go
 * on through the writer, and where its serialized text is compared, member order and number format
 * count as well as the values.
 */
#include <string>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "foundation/BoostUtilsJson.h"
#include "foundation/DateUtils.h"
#include "model/QuillomatJSONSets.h"
#include "support/LogCapture.h"
#include "ModelFixture.h"

namespace quillomat {
namespace {

using test::uuid_n;

boost::json::value parse(const std::string& text) { return boost::json::parse(text); }

// GoogleTest builds a new fixture for each test, so the pool, the identifier map and the origin
// start afresh there, while the reads within one test share them.
struct SetReading : ::testing::Test {
  string_pool pool;
  identifier_map uuids;

  // Supplies what a set's own JSON may leave out: a host_uuid set here ends up in a set whose text
  // names none.
  json_record_origin origin;

  // The text must be well-formed even where a failed read is expected, because boost::json::parse
  // throws on a syntax error before the reader is reached.
  std::optional<QuillomatSet> read(const std::string& text) {
    return set_from_json_value(parse(text), pool, uuids, origin);
  }
  // Takes no origin, so a subscription whose text has no host_uuid ends up with a nil one.
  std::optional<QuillomatSetSubscription> read_subscription(const std::string& text) {
    return subscription_from_json_value(parse(text), pool, uuids);
  }
};

TEST_F(SetReading, MinimalSetGetsItsDefaults) {
  origin.host_uuid = uuid_n(0x77);
  // Taken before the read, so the time that the reader fills in for the absent timestamp cannot be
  // earlier.
  const time_point before = now_ms();
  const auto set = read(R"({"rule_type": "abbreviation_rules", "purpose": "shortcut_expansion"})");
  // Ends the test if the read failed, since dereferencing an empty optional below would be
  // undefined.
  ASSERT_TRUE(set);
  EXPECT_EQ(set->rank, 1.0);
  EXPECT_GE(set->timestamp, before);
  EXPECT_EQ(set->base_timestamp, set->timestamp);
  EXPECT_EQ(set->host_uuid, uuid_n(0x77));
  // Without an applications member the set gets the single entry "*", switched on.
  ASSERT_EQ(set->applications.size(), 1U);
  EXPECT_TRUE(set->applications.at("*"));
  EXPECT_EQ(set->expand, internal::expand_mode::at_word_break);
  EXPECT_EQ(set->letter_case, internal::case_mode::ignore);
  EXPECT_EQ(set->chain, internal::chain_mode::none);
  EXPECT_EQ(set->access, internal::access_mode::read_only);
  EXPECT_EQ(set->publication_recommended_interval_secs, 86400U);
  EXPECT_FALSE(is_nil(set->uuid));
  // The four modes checked above come back as option names in a fixed order: letter case,
  // expansion, chaining, access.
  const auto written = set_to_json_value(*set, make_json_arena());
  EXPECT_EQ(boost::json::serialize(written.at("options")), R"(["case_ignore","expand_at_word_break","chain_none","r"])");
}

TEST_F(SetReading, RankByRuleType) {
  // Without a rank member the rule type decides the rank. For other_rules it is lowest(), the most
  // negative finite double, not the tiny positive number that min() would give.
  const std::pair<const char*, double> cases[] = {
      {"abbreviation_rules", 1.0},
      {"regular_expression_rules", 1001.0},
      {"other_rules", std::numeric_limits<double>::lowest()},
  };
  for (const auto& [type, rank] : cases) {
    const auto set = read(std::string(R"({"purpose": "p", "rule_type": ")") + type + R"("})");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->rank, rank);
  }
}

TEST_F(SetReading, ApplicationsIntervalAndUrl) {
  // Ends in a comma, so each text below must add at least one member and the closing brace.
  const std::string base = R"({"rule_type": "abbreviation_rules", "purpose": "p", )";
  // In the array form each string becomes an entry that is switched on. The number 3 is skipped
  // without failing the set, and the second "a" falls together with the first, so four elements
  // give two entries.
  auto set = read(base + R"("applications": ["b", "a", 3, "a"]})");
  ASSERT_TRUE(set);
  ASSERT_EQ(set->applications.size(), 2U);
  EXPECT_TRUE(set->applications.at("a") && set->applications.at("b"));
  // The object form carries its own flags, so an application can be switched off.
  set = read(base + R"("applications": {"a": false}})");
  ASSERT_TRUE(set);
  ASSERT_EQ(set->applications.size(), 1U);
  EXPECT_FALSE(set->applications.at("a"));
  // An interval of 0 is replaced by the default of 86400 instead of being kept or refused, and an
  // empty URL does not fail the set.
  set = read(base + R"("publication_recommended_interval_secs": 0, "publication_url": ""})");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->publication_recommended_interval_secs, 86400U);
  EXPECT_EQ(set_to_json_value(*set, make_json_arena()).at("publication_url").as_string(), "");
  // A number written as a double is accepted when it is whole; 2.5 is among the failures below.
  set = read(base + R"("publication_recommended_interval_secs": 2.0})");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->publication_recommended_interval_secs, 2U);
  // Counts and nested rules are not read; the writer writes the record's counts and no rules.
  set = read(base + R"("rules_count": 5, "deleted_rules_count": 1, "rules": [{}]})");
  ASSERT_TRUE(set);
  const auto written = set_to_json_value(*set, make_json_arena());
  // as_uint64 throws for a number held as a signed integer, so this also requires the writer to
  // store the count as unsigned.
  EXPECT_EQ(written.at("rules_count").as_uint64(), 0U);
  EXPECT_TRUE(written.at("rules").as_array().empty());
}

TEST_F(SetReading, FailedSets) {
  // The first two lack a required member; each of the others has both and adds one unacceptable
  // value. Unlike a stray array element, a flag that is no boolean fails the whole set. 1e999 lies
  // beyond the range of a double, which ends near 1.8e308.
  const char* const cases[] = {
      R"({"purpose": "p"})",
      R"({"rule_type": "abbreviation_rules"})",
      R"({"rule_type": "r", "purpose": "p", "applications": {"a": 1}})",
      R"({"rule_type": "r", "purpose": "p", "publication_recommended_interval_secs": 2.5})",
      R"({"rule_type": "r", "purpose": "p", "publication_recommended_interval_secs": -1})",
      R"({"rule_type": "r", "purpose": "p", "publication_url": "no url"})",
      R"({"rule_type": "r", "purpose": "p", "rank": 1e999})",
      R"({"rule_type": "r", "purpose": "p", "macros": []})",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    // Must exist before the read whose message it is asked for.
    test::LogCapture log;
    EXPECT_FALSE(read(c));
    EXPECT_TRUE(log.contains("converting QuillomatSet from JSON failed with error: "));
  }
}

TEST_F(SetReading, FullSetRoundTrips) {
  // Already in the writer's own form, because the comparison is by text: members in its order, no
  // spaces, times with three decimals, and 2.5 as 2.5E0. The counts are 0 and the rules empty
  // since these are not taken from the JSON.
  const std::string text =
      R"({"uuid":"00000000-0000-4000-8000-000000000001","host_uuid":"00000000-0000-4000-8000-000000000002",)"
      R"("timestamp":"2024-05-06T07:08:09.123Z","name":"Mail","rank":2.5E0,"rule_type":"abbreviation_rules",)"
      R"("purpose":"shortcut_expansion","common_prefix":";","common_suffix":"","description":"d",)"
      R"("feedback_sound":"ping","keywords":["k1","k2"],"applications":{"a":true,"b":false},)"
      R"("macros":{"m":"x"},"options":["synced","case_match","expand_on_match","chain_next","rw",)"
      R"("quicksearch_include_expansion"],"enabled":false,"deleted":true,"publication_file_path":"/p",)"
      R"("publication_script_path":"/s","publication_url":"https://x.example/set",)"
      R"("publication_recommended_interval_secs":60,"rules_count":0,"deleted_rules_count":0,"rules":[],)"
      R"("base_timestamp":"2024-05-01T00:00:00.000Z","external_id":"e","import_timestamp":)"
      R"("2024-05-02T00:00:00.000Z","publication_timestamp":"2024-05-03T00:00:00.000Z"})";
  const auto set = read(text);
  ASSERT_TRUE(set);
  EXPECT_EQ(boost::json::serialize(set_to_json_value(*set, make_json_arena())), text);
}

TEST_F(SetReading, Subscriptions) {
  // The three counts go into nearly every text below; the last failing case spells out only two of
  // them to show that the third is required.
  const std::string counts =
      R"("recommended_check_interval_secs": 1, "check_interval_secs": 2.0, "latest_failed_checks_count": 0)";
  const auto subscription = read_subscription(
      R"({"uuid": "00000000-0000-4000-8000-000000000003", "timestamp": "2024-01-01T00:00:00.000Z", )"
      R"("subscription_url": "https://x.example/s", "latest_failed_message": "timeout", )" +
      counts + "}");
  ASSERT_TRUE(subscription);
  EXPECT_EQ(subscription->latest_failed_message, "timeout");
  EXPECT_EQ(subscription->check_interval_secs, 2U);
  EXPECT_TRUE(is_nil(subscription->host_uuid));
  // The absent members show their defaults here: enabled, not deleted, no options, and a base
  // timestamp equal to the timestamp. The failure message, though read into the record, is not
  // among the written members.
  EXPECT_EQ(boost::json::serialize(subscription_to_json_value(*subscription, make_json_arena())),
            R"({"uuid":"00000000-0000-4000-8000-000000000003","host_uuid":"00000000-0000-0000-0000-000000000000",)"
            R"("timestamp":"2024-01-01T00:00:00.000Z","name":"","subscription_url":"https://x.example/s",)"
            R"("redirection_url":"","options":[],"recommended_check_interval_secs":1,"check_interval_secs":2,)"
            R"("latest_failed_checks_count":0,"enabled":true,"deleted":false,)"
            R"("base_timestamp":"2024-01-01T00:00:00.000Z"})");
  // An empty subscription URL, which the verifier accepts, reads as none and is written back empty.
  const auto without_url = read_subscription(
      R"({"timestamp": "2024-01-01T00:00:00.000Z", "subscription_url": "", )" + counts + "}");
  ASSERT_TRUE(without_url);
  EXPECT_EQ(subscription_to_json_value(*without_url, make_json_arena()).at("subscription_url").as_string(), "");
  // In order: a malformed URL, no timestamp, an empty timestamp, no URL member, and no
  // latest_failed_checks_count. An absent URL thus fails where the empty one above is accepted.
  const std::string failing[] = {
      R"({"timestamp": "2024-01-01T00:00:00.000Z", "subscription_url": "no url", )" + counts + "}",
      R"({"subscription_url": "https://x.example/s", )" + counts + "}",
      R"({"timestamp": "", "subscription_url": "https://x.example/s", )" + counts + "}",
      R"({"timestamp": "2024-01-01T00:00:00.000Z", )" + counts + "}",
      R"({"timestamp": "2024-01-01T00:00:00.000Z", "subscription_url": "https://x.example/s", )"
      R"("recommended_check_interval_secs": 1, "check_interval_secs": 2})",
  };
  for (const auto& c : failing) {
    SCOPED_TRACE(c);
    test::LogCapture log;
    EXPECT_FALSE(read_subscription(c));
    EXPECT_TRUE(log.contains("converting QuillomatSetSubscription from JSON failed with error: "));
  }
}

}  // namespace
}  // namespace quillomat
