/*
 * Checks how a whole model goes to and from JSON: a verifier that returns its complaints as text,
 * a reader that returns an optional model and logs why it failed, and a writer that gives a JSON
 * value or its text. Many inputs are pasted together from the head and set_members fragments,
 * while most writer tests use full_model. The round-trip test joins the three, as written text
 * must pass the verifier, be read and be written again. Strings are often compared whole, so the
 * wording and order of error lines and members are fixed here.
 */
#include <string>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "foundation/BoostUtilsJson.h"
#include "foundation/DateUtils.h"
#include "foundation/StringUtilsBytes.h"
#include "model/QuillomatJSONModel.h"
#include "model/QuillomatModelOrder.h"
#include "support/LogCapture.h"
#include "JSONServicesFixture.h"
#include "ModelFixture.h"

namespace quillomat {
namespace {

using test::uuid_n;

// Uses the default options of Boost.JSON, so malformed test text throws, and comments and trailing
// commas count as malformed here.
boost::json::value parse(const std::string& text) { return boost::json::parse(text); }

// The two members a document must have, without braces, so that a case can wrap them or append
// more members after a comma. The final 3e8 is hexadecimal for 1000, which is why tests expect
// uuid_n(1000) as the document's host.
const std::string head = R"("timestamp": "2024-05-06T07:08:09.123Z", "host_uuid": "00000000-0000-4000-8000-0000000003e8")";
const std::string set_members = R"("rule_type": "abbreviation_rules", "purpose": "shortcut_expansion")";

std::string uuid_text(int n) { return to_string(uuid_n(n)); }

// The verifier returns one line per complaint, path first and then the message, and an empty
// string for a valid document. The whole text is compared, so a missing line, an extra line or
// another order fails the case.
TEST(JSONModelVerifier, ErrorLines) {
  struct verify_case {
    std::string json;
    std::string errors;
  };
  // A document that is no object gets one line for the root path. An empty rule {} passes inside a
  // set but at the top level needs a set_uuid, as a nested rule gets its set from where it stands.
  // UUIDs must be unique across record kinds: the variable with UUID 5 is reported as a duplicate
  // of the host with UUID 5.
  const verify_case cases[] = {
      {"[]", "/ is not an object\n"},
      {"{}", "/timestamp ISO UTC timestamp string expected\n/host_uuid UUID string expected\n"},
      {"{" + head + "}", ""},
      {"{" + head + R"(, "synced_directory_uuid": "x", "hosts": {}, "rules": 1, "subscriptions": "s",)"
                    R"( "variables": null, "extensions": true, "expansion_stats": 2.5})",
       "/synced_directory_uuid UUID string expected but is: x\n/hosts is not an array\n/rules is not an array\n"
       "/subscriptions is not an array\n/variables is not an array\n/extensions is not an array\n"
       "/expansion_stats is not an array\n"},
      {"{" + head + R"(, "sets": [7, {)" + set_members + R"(, "rules": {}}]})",
       "/sets/0 is not an object\n/sets/1/rules is not an array\n"},
      {"{" + head + R"(, "sets": [{)" + set_members + R"(, "rules": [{}, [], {"rank": "x"}]}], "rules": [{}]})",
       "/sets/0/rules/1 is not an object\n/sets/0/rules/2/rank number expected but is: string\n"
       "/rules/0/set_uuid UUID string expected\n"},
      {"{" + head + R"(, "hosts": [{"uuid": ")" + uuid_text(5) +
           R"(", "timestamp": "2024-01-01T00:00:00.000Z", "name": "n", "user_name": "u", "location": "l"}],)"
           R"( "variables": [{"uuid": ")" + uuid_text(5) +
           R"(", "timestamp": "2024-01-01T00:00:00.000Z", "scope": "expansion", "name": "v", "value": "",)"
           R"( "options": []}]})",
       "/variables/0/uuid unique UUID string expected but " + uuid_text(5) + " is duplicate of /hosts/0/uuid\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(verify_model_json_value(parse(c.json)), c.errors);
  }
}

// A syntax error doesn't throw: the parser logs it and returns a JSON string, so a caller can hand
// the result straight to the verifier, which turns it down for being no object.
TEST(JSONModelParser, SyntaxErrorsBecomeAStringTheVerifierRejects) {
  test::LogCapture log;
  const auto value = parse_model_json_string("{", make_json_arena());
  EXPECT_TRUE(value.is_string());
  EXPECT_TRUE(log.contains("parsing QuillomatModel from JSON failed with error: "));
  EXPECT_EQ(verify_model_json_value(value), "/ is not an object\n");
  // This parser takes comments and trailing commas. The text has both and must still give an
  // object.
  EXPECT_TRUE(parse_model_json_string("{/* c */ \"a\": [1,],}", make_json_arena()).is_object());
}

struct ModelReading : ::testing::Test {
  // Kept for the length of one test, so a second read works with the same map as the first. Each
  // test gets a new fixture and starts with an empty map.
  identifier_map uuids;
  test::LangServicesStandIn lang;

  std::optional<QuillomatModel> read(const std::string& text) {
    return model_from_json_value(parse(text), make_string_pool(), uuids);
  }
  // An empty set_uuid leaves the member out, as fits a rule nested in a set; top-level rules are
  // passed one. The arguments are pasted in unescaped, so a quote or backslash in them would break
  // the JSON.
  static std::string rule(int uuid, const std::string& timestamp, const std::string& abbreviation,
                          const std::string& set_uuid = "") {
    std::string text = R"({"uuid": ")" + uuid_text(uuid) + R"(", "timestamp": ")" + timestamp +
                       R"(", "abbreviation": ")" + abbreviation + R"(")";
    if (!set_uuid.empty()) text += R"(, "set_uuid": ")" + set_uuid + R"(")";
    return text + "}";
  }
  static std::string set(int uuid, const std::string& timestamp, const std::string& rules) {
    return R"({"uuid": ")" + uuid_text(uuid) + R"(", "timestamp": ")" + timestamp + R"(", )" + set_members +
           R"(, "rules": [)" + rules + "]}";
  }
};

TEST_F(ModelReading, HeadOnly) {
  const auto model = read("{" + head + "}");
  ASSERT_TRUE(model);
  EXPECT_EQ(model->timestamp, from_utc_iso_time_stamp_str("2024-05-06T07:08:09.123Z"));
  EXPECT_EQ(model->host_uuid, uuid_n(1000));
  EXPECT_TRUE(model->rules.empty() && model->sets.empty() && model->hosts.empty());
  // Each text breaks one thing: no host, no time stamp, a malformed host UUID, and rules given as
  // an object. None of them yields a partial model.
  const char* const failing[] = {
      R"({"timestamp": "2024-05-06T07:08:09.123Z"})",
      R"({"host_uuid": "00000000-0000-4000-8000-0000000003e8"})",
      R"({"timestamp": "2024-05-06T07:08:09.123Z", "host_uuid": "nope"})",
      R"({"timestamp": "2024-05-06T07:08:09.123Z", "host_uuid": "00000000-0000-4000-8000-0000000003e8",)"
      R"( "rules": {}})",
  };
  for (const char* c : failing) {
    SCOPED_TRACE(c);
    // New for each case, so a message logged for an earlier document can't satisfy the check on a
    // later one.
    test::LogCapture log;
    EXPECT_FALSE(read(c));
    EXPECT_TRUE(log.contains("converting QuillomatModel from JSON failed with error: "));
  }
}

// Rules with the same UUID are versions of one rule, and the later time stamp decides. The two are
// a millisecond apart and tried in both orders, so the result can't come from their position.
TEST_F(ModelReading, NewestVersionWins) {
  const std::string t = "2024-01-01T00:00:00.000Z";
  const std::string t1 = "2024-01-01T00:00:00.001Z";
  const std::string older = rule(1, t, "old", uuid_text(9));
  const std::string newer = rule(1, t1, "new", uuid_text(9));
  for (const auto& rules : {older + "," + newer, newer + "," + older}) {
    SCOPED_TRACE(rules);
    const auto model = read("{" + head + R"(, "rules": [)" + rules + "]}");
    ASSERT_TRUE(model);
    EXPECT_EQ(model->rules.at(uuid_n(1)).abbreviation, "new");
  }
  // With equal time stamps the version already stored stays, and the second is dropped and logged
  // as outdated. The capture starts here to record just this read.
  test::LogCapture log;
  const auto model = read("{" + head + R"(, "rules": [)" + rule(1, t, "first", uuid_text(9)) + "," +
                          rule(1, t, "second", uuid_text(9)) + "]}");
  ASSERT_TRUE(model);
  EXPECT_EQ(model->rules.at(uuid_n(1)).abbreviation, "first");
  EXPECT_TRUE(log.contains("QuillomatRule " + uuid_text(1) + " " + t + " outdated"));
}

TEST_F(ModelReading, EveryKindKeepsTheFirstOfEqualVersions) {
  const std::string t = "2024-01-01T00:00:00.000Z";
  const std::string uuid = R"("uuid": ")" + uuid_text(7) + R"(", "timestamp": ")" + t + R"(")";
  struct kind_case {
    std::string key;
    std::string first;
    std::string second;
    std::string logged;
  };
  const kind_case cases[] = {
      {"hosts", "{" + uuid + R"(, "name": "a", "user_name": "u", "location": "l"})",
       "{" + uuid + R"(, "name": "b", "user_name": "u", "location": "l"})", "QuillomatHost"},
      {"sets", "{" + uuid + ", " + set_members + R"(, "name": "a"})", "{" + uuid + ", " + set_members + R"(, "name": "b"})",
       "QuillomatSet"},
      {"subscriptions",
       "{" + uuid + R"(, "subscription_url": "https://x.example/a", "recommended_check_interval_secs": 1,)"
                    R"( "check_interval_secs": 1, "latest_failed_checks_count": 0, "name": "a"})",
       "{" + uuid + R"(, "subscription_url": "https://x.example/b", "recommended_check_interval_secs": 1,)"
                    R"( "check_interval_secs": 1, "latest_failed_checks_count": 0, "name": "b"})",
       "QuillomatSetSubscription"},
      {"variables", "{" + uuid + R"(, "scope": "expansion", "name": "a", "value": "1"})",
       "{" + uuid + R"(, "scope": "expansion", "name": "b", "value": "2"})", "QuillomatVariable"},
      {"extensions", "{" + uuid + R"(, "key": "a", "value": 1})", "{" + uuid + R"(, "key": "b", "value": 2})",
       "QuillomatDataExtension"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    test::LogCapture log;
    const auto model = read("{" + head + R"(, ")" + c.key + R"(": [)" + c.first + "," + c.second + "]}");
    ASSERT_TRUE(model);
    std::string expected = c.logged + " " + uuid_text(7) + " " + t;
    // Variable lines go on with scope and name. The name is b, so it was the second record that
    // was turned away.
    if (c.key == "variables") expected += " expansion::b";
    EXPECT_TRUE(log.contains(expected + " outdated")) << expected;
  }
  const auto model = read("{" + head + R"(, "variables": [{"uuid": ")" + uuid_text(7) +
                          R"(", "timestamp": "2024-01-01T00:00:00.000Z", "scope": "expansion", "name": "a", "value": "1"},)"
                          R"({"uuid": ")" + uuid_text(7) +
                          R"(", "timestamp": "2024-01-01T00:00:00.001Z", "scope": "expansion", "name": "a", "value": "2"}]})");
  ASSERT_TRUE(model);
  EXPECT_EQ(model->variables.at(uuid_n(7)).value, "2");
}

// Set 10 comes twice, with rule 1 in the newer version and rule 2 in the older. Set 11 has no time
// stamp, rule_type or purpose and holds rule 3. Rule 4 names set 12, which the document doesn't
// contain. That leaves one set and the rules 1, 2 and 4.
TEST_F(ModelReading, NestedAndTopLevelRules) {
  const std::string t = "2024-01-01T00:00:00.000Z";
  const std::string t1 = "2024-01-02T00:00:00.000Z";
  const auto model = read("{" + head + R"(, "sets": [)" + set(10, t1, rule(1, t, "a")) + "," +
                          set(10, t, rule(2, t, "b")) + "," + R"({"uuid": ")" + uuid_text(11) +
                          R"(", "rules": [)" + rule(3, t, "c") + "]}" + R"(], "rules": [)" +
                          rule(4, t, "d", uuid_text(12)) + "]}");
  ASSERT_TRUE(model);
  ASSERT_EQ(model->sets.size(), 1U);
  EXPECT_EQ(model->sets.at(uuid_n(10)).timestamp, from_utc_iso_time_stamp_str(t1));
  // The losing set still adds its rule; the rejected set drops its rule.
  EXPECT_EQ(model->rules.size(), 3U);
  EXPECT_EQ(model->rules.at(uuid_n(2)).set_uuid, uuid_n(10));
  EXPECT_FALSE(model->rules.contains(uuid_n(3)));
  EXPECT_EQ(model->rules.at(uuid_n(4)).set_uuid, uuid_n(12));
  // Records without a host take the document's.
  EXPECT_EQ(model->rules.at(uuid_n(4)).host_uuid, uuid_n(1000));
  // Counts rules, not groups: rules 1 and 2 belong to set 10 and rule 4 to set 12, so two groups
  // give three entries.
  EXPECT_EQ(model->grouped_rules.size(), 3U);
}

// The host of a record without one comes from the origin passed to the reader, and from the
// document's head when the origin names none.
TEST_F(ModelReading, RecordsWithoutAHostTakeTheReadersThenTheDocuments) {
  const std::string t = "2024-01-01T00:00:00.000Z";
  const std::string text = "{" + head + R"(, "sets": [)" + set(10, t, rule(1, t, "a")) + R"(], "rules": [)" +
                           rule(2, t, "b", uuid_text(12)) + R"(], "extensions": [{"key": "k", "value": 1}]})";
  struct origin_case {
    json_record_origin origin;
    interned_uuid expected;
  };
  // With host 77 in the origin the records get 77 although the document says 1000; with an empty
  // origin they get 1000.
  const origin_case cases[] = {{{uuid_n(77), "user-7"}, uuid_n(77)}, {{}, uuid_n(1000)}};
  for (const origin_case& c : cases) {
    SCOPED_TRACE(to_string(c.expected));
    const auto model = model_from_json_value(parse(text), make_string_pool(), uuids, c.origin);
    ASSERT_TRUE(model);
    // The extension has no UUID in the text, so it is reached through begin(), and this assertion
    // keeps that from touching an empty map.
    ASSERT_EQ(model->extensions.size(), 1U);
    EXPECT_EQ(model->sets.at(uuid_n(10)).host_uuid, c.expected);
    EXPECT_EQ(model->rules.at(uuid_n(1)).host_uuid, c.expected);
    EXPECT_EQ(model->rules.at(uuid_n(2)).host_uuid, c.expected);
    EXPECT_EQ(model->extensions.begin()->second.host_uuid, c.expected);
    EXPECT_EQ(model->extensions.begin()->second.user_id, c.origin.user_id);
  }
}

// A model with every record kind, built in code.
QuillomatModel full_model() {
  QuillomatModel model = test::new_model();
  model.timestamp = test::ms(5000);
  QuillomatHost host;
  host.uuid = uuid_n(1000);
  host.timestamp = test::ms(10);
  host.name = model.intern("desk");
  model.hosts.emplace(host.uuid, host);
  // Sets and rules go in against their expected order: B has the lower UUID and is added first but
  // has rank 2.0, while A has 1.0. Rule b1 likewise goes in before b0. A writer that followed
  // insertion or UUID order would be noticed.
  test::add_set(model, 10, "B", 2.0).purpose = model.intern("shortcut_expansion");
  test::add_set(model, 11, "A", 1.0).purpose = model.intern("shortcut_expansion");
  // The key is the digest of the plain data, while the stored bytes are compressed. The rule finds
  // its expansion through that digest, so both are set together.
  auto add = [&](int uuid, int set, std::string_view abbreviation, double rank, std::string_view data) {
    QuillomatRule& rule = test::add_rule(model, uuid, set, abbreviation, rank);
    rule.expansion_sha = sha256(data);
    model.expansions[rule.expansion_sha] = QuillomatExpansion{zstd_compress(data)};
  };
  add(1, 10, "b1", 1.0, "one");
  add(2, 10, "b0", 0.0, "two, with punctuation!");
  add(3, 11, "a", 0.0, "three");
  add(4, 99, "orphan", 0.0, "four");
  for (int i = 0; i < 3; ++i) {
    QuillomatVariable v;
    v.uuid = uuid_n(20 + i);
    v.timestamp = test::ms(7);  // equal time stamps: the UUID decides
    v.host_uuid = model.host_uuid;
    v.scope = model.intern("expansion");
    v.name = model.intern(std::string("v") + std::to_string(i));
    v.value = model.intern("x");
    model.variables.emplace(v.uuid, v);
  }
  QuillomatStats stats;
  stats.host_uuid = model.host_uuid;
  stats.rule_uuid = uuid_n(1);
  stats.rule_timestamp = test::ms(1);
  stats.begin_timestamp = test::ms(2);
  stats.end_timestamp = test::ms(3);
  stats.expansion_count = 4;
  model.stats.push_back(stats);
  // Derived from the sets and rules, so it is built after the last of them is added.
  model.grouped_rules = rules_grouped_by_set_uuid_and_ordered_by_rank(model);
  return model;
}

TEST(JSONModelWriter, EveryRuleIsWrittenInAFixedOrder) {
  test::FakeRuleStates expansion_model;
  expansion_model.caches.push_back({"", {}});
  const QuillomatModel model = full_model();
  const auto value = model_to_json_value(model, expansion_model, make_json_arena());
  const auto& object = value.as_object();
  std::vector<std::string> keys;
  for (const auto& member : object) keys.emplace_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "host_uuid", "hosts", "subscriptions", "variables",
                                            "extensions", "expansion_stats", "sets", "rules"}));
  const auto& sets = object.at("sets").as_array();
  ASSERT_EQ(sets.size(), 2U);
  EXPECT_EQ(sets[0].at("name").as_string(), "A");
  const auto& b_rules = sets[1].at("rules").as_array();
  ASSERT_EQ(b_rules.size(), 2U);
  EXPECT_EQ(b_rules[0].at("abbreviation").as_string(), "b0");
  // The data of b0 have a comma and an exclamation mark, which is why they are written encoded and
  // not as plain text.
  EXPECT_EQ(b_rules[0].at("expansion_encoding").as_string(), "base64");
  // The rule of a set the model lacks is kept in the top-level array.
  ASSERT_EQ(object.at("rules").as_array().size(), 1U);
  EXPECT_EQ(object.at("rules").as_array()[0].at("abbreviation").as_string(), "orphan");
  const auto& variables = object.at("variables").as_array();
  ASSERT_EQ(variables.size(), 3U);
  // The three time stamps are equal, so the UUIDs 20, 21 and 22 fix the order.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(variables[i].at("uuid").as_string(), uuid_text(20 + int(i)));
}

// The place of the rules array depends on the model. With neither sets nor rules it follows sets;
// with rules but no sets it comes before sets, which is then the last member. With sets present it
// comes last.
TEST(JSONModelWriter, WithoutSetsRulesComeFirst) {
  QuillomatModel model = test::new_model();
  EXPECT_EQ(internal::model_to_json_string(model).substr(internal::model_to_json_string(model).find("\"expansion_stats\"")),
            R"("expansion_stats":[],"sets":[],"rules":[]})");
  test::add_rule(model, 1, 10, "a");
  const auto value = model_to_json_value(model, make_json_arena());
  std::vector<std::string> keys;
  for (const auto& member : value.as_object()) keys.emplace_back(member.key());
  EXPECT_EQ(keys.back(), "sets");
  EXPECT_EQ(value.at("rules").as_array().size(), 1U);
}

// The model is written, read and written, then read and written once more, and the last two texts
// must agree byte for byte.
TEST(JSONModelWriter, RoundTripGivesTheSameBytes) {
  test::LangServicesStandIn lang;
  test::FakeRuleStates expansion_model;
  const std::string first = internal::model_to_json_string(full_model(), expansion_model);
  EXPECT_EQ(verify_model_json_value(parse(first)), "");
  identifier_map uuids;
  const auto read = model_from_json_value(parse(first), make_string_pool(), uuids);
  ASSERT_TRUE(read);
  const std::string second = internal::model_to_json_string(*read, expansion_model);
  const auto again = model_from_json_value(parse(second), make_string_pool(), uuids);
  ASSERT_TRUE(again);
  EXPECT_EQ(internal::model_to_json_string(*again, expansion_model), second);
  EXPECT_EQ(read->rules.size(), 4U);
  EXPECT_EQ(read->stats.size(), 1U);
}

// A large model's text is written rule by rule on several threads: the same bytes as the
// whole document serialized at once, with and without rule states, rules of sets and of
// missing sets, text that needs escapes.
TEST(JSONModelWriter, LargeModelTextIsTheSerializedDocument) {
  test::LangServicesStandIn lang;
  test::FakeRuleStates expansion_model;
  expansion_model.caches.push_back({"", {}});
  QuillomatModel model = full_model();
  // Rule r goes to set 98, which the model lacks, when r is a multiple of 7, and otherwise to set
  // 10 or 11 by parity: r = 8 gives set 10, abbreviation q8 and rank 2, while r = 14 gives set 98.
  // With three ranks for thousands of rules the order has many ties to settle. UUIDs from 100000
  // up stay clear of those in full_model.
  for (int r = 0; r < 20500; ++r) {
    const std::string data = "text \"" + std::to_string(r) + "\"\n\u00e4";
    QuillomatRule& rule = test::add_rule(model, 100000 + r, r % 7 == 0 ? 98 : 10 + r % 2,
                                         "q" + std::to_string(r % 500), static_cast<double>(r % 3));
    rule.expansion_sha = sha256(data);
    model.expansions[rule.expansion_sha] = QuillomatExpansion{zstd_compress(data)};
  }
  // The grouping made in full_model doesn't cover the rules just added, so it is made anew before
  // writing.
  model.grouped_rules = rules_grouped_by_set_uuid_and_ordered_by_rank(model);
  EXPECT_EQ(internal::model_to_json_string(model), boost::json::serialize(model_to_json_value(model, make_json_arena())));
  const rule_state_writer& tables = expansion_model;
  EXPECT_EQ(internal::model_to_json_string(model, tables),
            boost::json::serialize(model_to_json_value(model, tables, make_json_arena())));
  // A rule the writer refuses (a time past what it writes) fails the text as on one thread,
  // whichever thread meets it, instead of ending the process.
  model.rules.at(uuid_n(100000 + 20499)).timestamp = test::ms(47'335'000'000'000);
  // The rule changed above is the last one the loop added. The value writer sets the standard
  // here, and the text writer must throw as well.
  EXPECT_ANY_THROW(boost::json::serialize(model_to_json_value(model, make_json_arena())));
  EXPECT_ANY_THROW(internal::model_to_json_string(model));
}

// Lists without entries are still written as []. A base time stamp of zero is left out, as for the
// host, and a set one is written, as for the rule. Of the two numbers in the blob record, 12
// appears as size and 30 doesn't appear.
TEST(JSONModelMetadata, Documents) {
  QuillomatModelMetaData metadata;
  metadata.hosts.push_back({uuid_n(1), test::ms(1), {}});
  metadata.rules.push_back({uuid_n(2), test::ms(2), test::ms(1)});
  blob_metadata_list blobs;
  blobs.push_back({sha256("x"), 12, 30, test::ms(3)});
  EXPECT_EQ(boost::json::serialize(model_metadata_to_json_value(metadata, blobs, make_json_arena())),
            R"({"hosts":[{"uuid":")" + uuid_text(1) + R"(","timestamp":"1970-01-01T00:00:00.001Z"}],)"
            R"("rules":[{"uuid":")" + uuid_text(2) + R"(","timestamp":"1970-01-01T00:00:00.002Z",)"
            R"("base_timestamp":"1970-01-01T00:00:00.001Z"}],"sets":[],"subscriptions":[],"variables":[],)"
            R"("extensions":[],"blobs":[{"sha":")" + to_sha256_str(sha256("x")) +
                R"(","timestamp":"1970-01-01T00:00:00.003Z","size":12}]})");
}

TEST(JSONModelArrays, RecordsOfTheMap) {
  const QuillomatModel model = full_model();
  boost::json::array hosts(make_json_arena());
  internal::hosts_to_json_array(model, hosts);
  ASSERT_EQ(hosts.size(), 1U);
  EXPECT_EQ(hosts[0].at("name").as_string(), "desk");
  // One array serves both calls, since full_model has no extensions and no subscriptions and each
  // call must leave the array empty.
  boost::json::array extensions;
  internal::data_extensions_to_json_array(model, extensions);
  internal::subscriptions_to_json_array(model, extensions);
  EXPECT_TRUE(extensions.empty());
}

}  // namespace
}  // namespace quillomat
