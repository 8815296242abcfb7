/*
 * Checks single JSON records, above all rules, on their way in and out. The verifiers return error
 * lines for a rule, set or subscription and share a map of seen UUIDs, the reader turns a rule's
 * JSON into a record or logs why it can't, and the writer turns it back into JSON. Expansion data
 * live apart from the rule, in a map keyed by digest: the reader fills it and the writer looks the
 * data up there. The RuleReading and RuleWriting fixtures hold that shared state for one test, and
 * ReadBackGivesTheSameRule runs both directions in a row.
 */
#include <limits>
#include <string>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "foundation/BoostUtilsJson.h"
#include "foundation/DateUtils.h"
#include "foundation/StringUtilsBytes.h"
#include "model/QuillomatJSONRules.h"
#include "model/QuillomatJSONSets.h"
#include "model/QuillomatModelIdentity.h"
#include "support/LogCapture.h"
#include "JSONServicesFixture.h"
#include "ModelFixture.h"

namespace quillomat {
namespace {

using test::uuid_n;

// Malformed text throws and fails the test, but a number too large for a double, such as 1e400, is
// parsed to infinity. The cases on finite ranks rely on that.
boost::json::value parse(const std::string& text) { return boost::json::parse(text); }

// Starts with an empty map of seen UUIDs on each call, so cases can't report duplicates of one
// another.
std::string verify_rule(const std::string& text, std::string_view path, bool set_uuid_required) {
  seen_uuid_map seen;
  return verify_rule_json_value(parse(text), path, seen, set_uuid_required);
}

// path is the prefix of each error line; an empty one gives lines such as /options/1.
// set_uuid_required separates a top-level rule from one nested in a set, which may leave its set
// out.
TEST(JSONRuleVerifier, ErrorLines) {
  test::LangServicesStandIn lang;
  struct verify_case {
    const char* json;
    const char* path;
    bool set_uuid_required;
    const char* errors;
  };
  // Lines follow the verifier's own order, not the order in the text: the case with expansion_sha,
  // enabled and timestamp reports timestamp first and the digest last. One member can give two
  // lines, as an expansion_encoding of 7 does. An encoding without an expansion is an error, while
  // a rule with neither is fine. Paths inside a template start at the rule, so a bad node is
  // /rules/1/nodes/1 without expansion_json.
  const verify_case cases[] = {
      {R"([1])", "/rules/3", true, "/rules/3 is not an object\n"},
      {R"({})", "/rules/0", true, "/rules/0/set_uuid UUID string expected\n"},
      {R"({})", "/sets/0/rules/0", false, ""},
      {R"({"expansion_encoding": "base64"})", "/rules/0", false, "/rules/0/expansion base64 string expected\n"},
      {R"({"expansion_encoding": 7})", "/rules/0", false,
       "/rules/0/expansion_encoding string expected but is: int64\n/rules/0/expansion_encoding string expected\n"},
      {R"({"expansion_encoding": "gzip", "expansion": 1})", "/rules/0", false,
       "/rules/0/expansion string expected but is: int64\n"
       "/rules/0/expansion_encoding one of [\"binary\",\"base64\",\"quoted-printable\"] expected, but is: gzip\n"},
      {R"({"expansion_encoding": "binary"})", "/r", false, "/r/expansion string expected\n"},
      {R"({"expansion_encoding": "quoted-printable", "expansion": "caf\u00e9"})", "/r", false,
       "/r/expansion quoted-printable string expected but is: caf\xc3\xa9\n"},
      {R"({"rank": 1e400})", "/r", false, "/r/rank finite number expected but is: inf\n"},
      {R"({"rank": "1"})", "/r", false, "/r/rank number expected but is: string\n"},
      {R"({"options": ["case_match", 3]})", "", false, "/options/1 string expected but is: int64\n"},
      {R"({"options": ["case_matches"]})", "", false,
       "/options/0 one of [\"expand_at_word_break\",\"expand_on_match\",\"case_ignore\",\"case_match\","
       "\"case_apply\",\"chain_none\",\"chain_previous\",\"chain_next\",\"chain_previous_next\"] expected, but "
       "is: case_matches\n"},
      {R"({"abbreviation_type": "text/x", "expansion_type": "text/markdown"})", "/r", false,
       "/r/abbreviation_type one of [\"text/plain\",\"text/regex\"] expected, but is: text/x\n"
       "/r/expansion_type one of [\"text/plain\",\"text/richtext\",\"text/rtf\",\"text/html\",\"application/pdf\","
       "\"image/png\",\"image/tiff\",\"image/jpeg\"] expected, but is: text/markdown\n"},
      {R"({"expansion_sha": "sha256:xyz", "enabled": null, "timestamp": "yesterday"})", "/r", false,
       "/r/timestamp ISO UTC timestamp string expected but is: yesterday\n"
       "/r/enabled boolean expected but is: null\n/r/expansion_sha SHA string expected but is: sha256:xyz\n"},
      {R"({"expansion_json": []})", "/rules/1", false, "/rules/1/expansion_json is not an object\n"},
      {R"({"expansion_json": {"kind": "QuillomatLangSequence", "nodes": [{"kind": "QuillomatLangLiteral", "text": "a"},)"
       R"( 2]}})",
       "/rules/1", false, "/rules/1/nodes/1 is not an object\n"},
      {R"({"expansion_json": {"kind": "QuillomatLangSequence", "nodes": [{"kind": "QuillomatLangLiteral", "text": "a"}]}})",
       "/rules/1", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(verify_rule(c.json, c.path, c.set_uuid_required), c.errors);
  }
}

TEST(JSONRuleVerifier, TemplateWithoutTheTemplateLanguageIsRejected) {
  const std::string errors = verify_rule(R"({"expansion_json": {"nodes": []}})", "/rules/0", false);
  if (errors.find("cannot be verified") == std::string::npos) GTEST_SKIP() << "the template language is linked";
  EXPECT_EQ(errors, "/rules/0/expansion_json cannot be verified\n");
  string_pool pool;
  identifier_map uuids;
  expansion_map expansions;
  test::LogCapture log;
  EXPECT_FALSE(rule_from_json_value(parse(R"({"expansion_json": {"kind": "QuillomatLangSequence", "nodes": []}})"),
                                    pool, uuids, expansions, nullptr, {}));
  EXPECT_TRUE(log.contains("converting QuillomatRule from JSON failed with error: "));
}

TEST(JSONSetVerifier, ErrorLines) {
  // The nineteen option names a set may use, in the order the message lists them. A rule is
  // allowed just the first nine. Names are case-sensitive: rw and RW are in the list, Rw is not.
  const std::string nineteen =
      R"(["expand_at_word_break","expand_on_match","case_ignore","case_match","case_apply","chain_none",)"
      R"("chain_previous","chain_next","chain_previous_next","quicksearch_include_none",)"
      R"("quicksearch_include_abbreviation_expansion","quicksearch_include_abbreviation",)"
      R"("quicksearch_include_expansion","local","synced","r","R","rw","RW"])";
  const std::string base = R"("rule_type": "abbreviation_rules", "purpose": "shortcut_expansion")";
  struct verify_case {
    std::string json;
    std::string errors;
  };
  // applications may be an object of booleans or an array of strings, while macros must be an
  // object. 4294967296 is 2 to the power of 32, one more than an unsigned 32-bit integer holds;
  // rules_count has no such range and takes -1. A rules member of 7 passes here because the array
  // is checked by the model verifier. Rank 0 and the first moment of 1970 are the lowest values
  // accepted, and a NUL is refused in common_suffix but allowed in description.
  const verify_case cases[] = {
      {"{" + base + R"(, "options": ["rw", "R"]})", ""},
      {"{" + base + R"(, "options": ["Rw"]})", "/sets/0/options/0 one of " + nineteen + " expected, but is: Rw\n"},
      {R"({"rule_type": "abbreviation_rules"})", "/sets/0/purpose string expected\n"},
      {R"({"rule_type": "abbreviation", "purpose": "x"})",
       "/sets/0/rule_type one of [\"abbreviation_rules\",\"regular_expression_rules\"] expected, but is: "
       "abbreviation\n/sets/0/purpose one of [\"shortcut_expansion\",\"spelling_correction\"] expected, but is: x\n"},
      {"{" + base + R"(, "applications": {"a": true}})", ""},
      {"{" + base + R"(, "applications": {"a": true, "b": 1}})", "/sets/0/applications/b boolean expected but is: int64\n"},
      {"{" + base + R"(, "macros": ["m"]})", "/sets/0/macros is not an object\n"},
      {"{" + base + R"(, "publication_recommended_interval_secs": -1})",
       "/sets/0/publication_recommended_interval_secs unsigned 32-bit integer expected but is: -1\n"},
      {"{" + base + R"(, "publication_recommended_interval_secs": 4294967296, "rules_count": -1})",
       "/sets/0/publication_recommended_interval_secs unsigned 32-bit integer expected but is: 4294967296\n"},
      {"{" + base + R"(, "applications": ["a", 1]})", "/sets/0/applications/1 string expected but is: int64\n"},
      {"{" + base + R"(, "applications": "a"})", "/sets/0/applications is not an object\n"},
      {"{" + base + R"(, "keywords": [true]})", "/sets/0/keywords/0 string expected but is: bool\n"},
      {"{" + base + R"(, "rank": -1e999, "rules_count": 2.0, "publication_url": "no url"})",
       "/sets/0/rank finite number expected but is: -inf\n"
       "/sets/0/publication_url URL string expected but is: no url\n"
       "/sets/0/rules_count integer expected but is: double\n"},
      {"{" + base + R"(, "rules": 7})", ""},
      // What the tables refuse: a negative rank, a time before 1970, a NUL in a text column.
      {"{" + base + R"(, "rank": -2, "timestamp": "1969-12-31T23:00:00Z", "common_suffix": "a\u0000"})",
       "/sets/0/timestamp ISO UTC timestamp string from 1970 on expected but is: 1969-12-31T23:00:00Z\n"
       "/sets/0/rank non-negative number expected but is: -2\n"
       "/sets/0/common_suffix string without NUL expected\n"},
      {"{" + base + R"(, "rank": 0, "timestamp": "1970-01-01T00:00:00Z", "description": "a\u0000"})", ""},
      {"[]", "/sets/0 is not an object\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // New for each case, since the map would otherwise carry UUIDs from one document to the next.
    seen_uuid_map seen;
    EXPECT_EQ(verify_set_json_value(parse(c.json), "/sets/0", seen), c.errors);
  }
}

TEST(JSONSubscriptionVerifier, ErrorLines) {
  const std::string counts =
      R"("recommended_check_interval_secs": 1, "check_interval_secs": 2, "latest_failed_checks_count": 0)";
  struct verify_case {
    std::string json;
    std::string errors;
  };
  // An empty subscription_url is accepted, but a missing one is an error, and options must be
  // present even if empty. The third case has none of the three counts, yet one line appears, for
  // recommended_check_interval_secs: the other two aren't reported after it.
  const verify_case cases[] = {
      {R"({"timestamp": "2024-01-01T00:00:00.000Z", "subscription_url": "", "options": [], )" + counts + "}", ""},
      {R"({"timestamp": "2024-01-01T00:00:00.000Z", "subscription_url": "https://x.example/s", )" + counts + "}",
       "/subscriptions/0/options array expected\n"},
      {R"({"options": ["paused", "stopped"], "redirection_url": "x"})",
       "/subscriptions/0/timestamp ISO UTC timestamp string expected\n"
       "/subscriptions/0/subscription_url URL string expected\n"
       "/subscriptions/0/redirection_url URL string expected but is: x\n"
       "/subscriptions/0/options/1 one of [\"local\",\"synced\",\"paused\",\"resumed\"] expected, but is: stopped\n"
       "/subscriptions/0/recommended_check_interval_secs integer expected\n"},
      {R"({"timestamp": "2024-01-01T00:00:00.000Z", "subscription_url": "", "options": [], )"
       R"("recommended_check_interval_secs": 1, "check_interval_secs": 4294967296, "latest_failed_checks_count": 0})",
       "/subscriptions/0/check_interval_secs unsigned 32-bit integer expected but is: 4294967296\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    seen_uuid_map seen;
    EXPECT_EQ(verify_subscription_json_value(parse(c.json), "/subscriptions/0", seen), c.errors);
  }
}

// The set is verified first, which records its UUID and path in the shared map, so the error on
// the rule can name /sets/0/uuid. The two texts differ in case, AA and aa, and still count as the
// same UUID, because parsed values are compared.
TEST(JSONRecordVerifiers, UuidsAreUniqueAcrossRecordKinds) {
  seen_uuid_map seen;
  const auto set = parse(R"({"uuid": "00000000-0000-4000-8000-0000000000AA", "rule_type": "abbreviation_rules",)"
                         R"( "purpose": "shortcut_expansion"})");
  const auto rule = parse(R"({"uuid": "00000000-0000-4000-8000-0000000000aa"})");
  EXPECT_EQ(verify_set_json_value(set, "/sets/0", seen), "");
  EXPECT_EQ(verify_rule_json_value(rule, "/sets/0/rules/0", seen, false),
            "/sets/0/rules/0/uuid unique UUID string expected but 00000000-0000-4000-8000-0000000000aa is duplicate "
            "of /sets/0/uuid\n");
}

// ---- reader ----

struct RuleReading : ::testing::Test {
  string_pool pool;
  identifier_map uuids;
  // Filled by the reader with the expansion data of the rules it reads, keyed by digest.
  expansion_map expansions;
  QuillomatSet set;
  json_record_origin origin;
  test::LangServicesStandIn lang;

  // The three modes differ from the ones a rule gets without a set (at word break, ignore, none),
  // so a test can tell an inherited mode from a default.
  RuleReading() {
    set.uuid = uuid_n(0x50);
    set.rule_type = "abbreviation_rules";
    set.expand = internal::expand_mode::on_match;
    set.letter_case = internal::case_mode::apply;
    set.chain = internal::chain_mode::previous;
  }

  // A null with_set reads the rule as a top-level one; a set makes it a nested rule that inherits
  // from that set.
  std::optional<QuillomatRule> read(const std::string& text, const QuillomatSet* with_set = nullptr) {
    return rule_from_json_value(parse(text), pool, uuids, expansions, with_set, origin);
  }
  // The marker tells a digest with no stored data from data that are stored but empty.
  std::string data_of(const QuillomatRule& rule) {
    const auto found = expansions.find(rule.expansion_sha);
    return found == expansions.end() ? std::string("<none>") : zstd_decompress(found->second.data);
  }
};

TEST_F(RuleReading, DefaultsFromTheSet) {
  origin.host_uuid = uuid_n(0x77);
  // A rule without a time stamp gets the current time, so the clock is read before and after to
  // bound it. The base time stamp then takes the same value.
  const time_point before = now_ms();
  const auto rule = read(R"({"abbreviation": "sig", "set_uuid": "00000000-0000-4000-8000-000000000009"})", &set);
  const time_point after = now_ms();
  ASSERT_TRUE(rule);
  EXPECT_EQ(rule->expand, internal::expand_mode::on_match);
  EXPECT_EQ(rule->letter_case, internal::case_mode::apply);
  EXPECT_EQ(rule->chain, internal::chain_mode::previous);
  EXPECT_FALSE(rule->is_regex);
  EXPECT_EQ(rule->rank, 0.0);
  EXPECT_EQ(rule->expansion_type, "text/plain");
  EXPECT_EQ(rule->set_uuid, set.uuid);
  EXPECT_EQ(rule->host_uuid, uuid_n(0x77));
  EXPECT_GE(rule->timestamp, before);
  EXPECT_LE(rule->timestamp, after);
  EXPECT_EQ(rule->base_timestamp, rule->timestamp);
  // A rule without an expansion is stored as one with empty text: its digest is that of the empty
  // string, and the map has an entry for it.
  EXPECT_EQ(rule->expansion_sha, sha256(""));
  EXPECT_EQ(data_of(*rule), "");
  EXPECT_TRUE(rule->effective_abbreviation.empty());
  EXPECT_FALSE(is_nil(rule->uuid));
}

TEST_F(RuleReading, ModesWithoutASetAndWithEmptyOptions) {
  const auto plain = read(R"({"abbreviation": "sig"})");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->expand, internal::expand_mode::at_word_break);
  EXPECT_EQ(plain->letter_case, internal::case_mode::ignore);
  EXPECT_EQ(plain->chain, internal::chain_mode::none);
  EXPECT_TRUE(is_nil(plain->set_uuid));
  // An empty options array isn't the same as a missing one. It states that no mode is chosen, so
  // the modes end up unset instead of coming from the set.
  const auto empty_options = read(R"({"abbreviation": "sig", "options": []})", &set);
  ASSERT_TRUE(empty_options);
  EXPECT_EQ(empty_options->expand, internal::expand_mode::unset);
  EXPECT_EQ(empty_options->letter_case, internal::case_mode::unset);
  EXPECT_EQ(empty_options->chain, internal::chain_mode::unset);
}

TEST_F(RuleReading, RegexFlagAndRank) {
  QuillomatSet regex_set = set;
  regex_set.rule_type = "regular_expression_rules";
  struct rank_case {
    const char* json;
    bool is_regex;
    double rank;
  };
  // Without a rank a regex rule gets 1.0 and another rule 0.0. The rule's own abbreviation_type
  // goes before the type of the set, so text/plain in a regex set gives no regex and rank 0.0. The
  // lowest finite double counts as no rank given, which is why the last case ends at 1.0 again.
  const rank_case cases[] = {
      {R"({})", true, 1.0},
      {R"({"abbreviation_type": "text/plain"})", false, 0.0},
      {R"({"rank": 5})", true, 5.0},
      {R"({"abbreviation_type": "text/plain", "rank": 5})", false, 5.0},
      {R"({"rank": -1.7976931348623157e308})", true, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto rule = read(c.json, &regex_set);
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->is_regex, c.is_regex);
    EXPECT_EQ(rule->rank, c.rank);
  }
}

TEST_F(RuleReading, ExpansionForms) {
  struct form_case {
    const char* json;
    const char* data;  // the stored data
  };
  // Each form ends as the same text, Hello. An expansion_encoding that is no string is ignored and
  // the text taken as it stands. When several forms are present, expansion wins over
  // expansion_json and expansion_sha, which aren't read then: in the last case both are invalid
  // and the rule is still accepted.
  const form_case cases[] = {
      {R"({"expansion": "Hello"})", "Hello"},
      {R"({"expansion": "SGVsbG8=", "expansion_encoding": "base64"})", "Hello"},
      {R"({"expansion": "Hello", "expansion_encoding": 7})", "Hello"},
      {R"({"expansion": "H=65llo", "expansion_encoding": "quoted-printable"})", "Hello"},
      {R"({"expansion_json": {"kind": "QuillomatLangSequence", "nodes": [{"kind": "QuillomatLangLiteral",)"
       R"( "text": "Hello"}]}})",
       "Hello"},
      {R"({"expansion": "Hello", "expansion_json": {"nodes": 1}, "expansion_sha": "sha256:00"})", "Hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto rule = read(c.json);
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->expansion_sha, sha256("Hello"));
    EXPECT_EQ(data_of(*rule), c.data);
  }
  // Same data, same digest: the rules share one entry.
  EXPECT_EQ(expansions.size(), 1U);
}

TEST_F(RuleReading, DigestOnlyStoresNoData) {
  const std::string hex = bytes_to_hex(to_bytes(sha256("elsewhere")));
  std::string upper = hex;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // A digest may be given as bare hexadecimal digits without a prefix, and in upper case. The rule
  // then only refers to data held elsewhere, so no entry is stored.
  const auto rule = read(R"({"expansion_sha": ")" + upper + R"("})");
  ASSERT_TRUE(rule);
  EXPECT_EQ(rule->expansion_sha, sha256("elsewhere"));
  EXPECT_TRUE(expansions.empty());
}

TEST_F(RuleReading, AnExpansionThatCannotBeReadFailsTheRule) {
  // An unknown encoding name such as hex fails the rule, unlike an encoding that is no string. An
  // expansion_sha must hold a digest if it is what the rule relies on, so an empty one fails as
  // well.
  const char* const cases[] = {
      R"({"expansion": "Hello", "expansion_encoding": "hex"})",
      R"({"expansion": "not base64!", "expansion_encoding": "base64"})",
      R"({"expansion_json": [1]})",
      R"({"expansion_json": {"kind": "QuillomatLangSequence", "nodes": [{"kind": "QuillomatNoSuchNode"}]}})",
      R"({"expansion_sha": ""})",
      R"({"expansion_sha": "sha256:xyz"})",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    test::LogCapture log;
    EXPECT_FALSE(read(c));
    EXPECT_TRUE(log.contains("converting QuillomatRule from JSON failed with error: "));
  }
  // A failed read leaves no data behind in the shared map.
  EXPECT_TRUE(expansions.empty());
}

TEST_F(RuleReading, BadMembersFailTheRule) {
  const char* const cases[] = {
      R"({"uuid": 12})",         R"({"rank": "1"})",         R"({"rank": 1e400})",
      R"({"options": "x"})",     R"({"enabled": 1})",        R"({"timestamp": "yesterday"})",
      R"({"expansion": 5})",     R"({"abbreviation": null})", R"([])",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    test::LogCapture log;
    EXPECT_FALSE(read(c));
    // Lines that aren't warnings must be errors; how many of each there are is left open.
    EXPECT_EQ(log.count(spdlog::level::err), log.lines().size() - log.count(spdlog::level::warn));
    EXPECT_TRUE(log.contains("converting QuillomatRule from JSON failed with error: "));
  }
}

TEST_F(RuleReading, IdentifiersTimeStampsAndSetUuid) {
  // A uuid string that can't be parsed is replaced by another UUID and an empty time stamp by the
  // current time, whereas a uuid of the wrong JSON type fails the rule.
  const auto malformed = read(R"({"uuid": "zz", "abbreviation": "a", "timestamp": ""})");
  ASSERT_TRUE(malformed);
  EXPECT_FALSE(is_nil(malformed->uuid));
  EXPECT_FALSE(is_zero(malformed->timestamp));
  // The UUID held for the content hash is handed out.
  QuillomatRule same = *malformed;
  same.uuid = nil_uuid();
  // The hash is taken with the UUID set to nil, so it stands for the content alone. emplace
  // doesn't overwrite, so the check below also needs the first read to have left no UUID under
  // this hash. The next read has the same content, finds the entry and gets UUID 0x44.
  uuids.emplace(hash_value(same), uuid_n(0x44));
  const auto again = read(R"({"abbreviation": "a", "timestamp": ")" + to_utc_iso_time_stamp_str(malformed->timestamp) +
                          R"("})");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->uuid, uuid_n(0x44));
  // A nested rule keeps its set's UUID, whatever it names.
  const auto nested = read(R"({"set_uuid": "00000000-0000-4000-8000-000000000001"})", &set);
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->set_uuid, set.uuid);
  // Without a set around it the rule keeps the set_uuid it names. The fraction .5 means 500
  // milliseconds, and a base time stamp that is given stays apart from the time stamp.
  const auto top = read(R"({"set_uuid": "00000000-0000-4000-8000-000000000001", "base_timestamp": )"
                        R"("2024-01-01T00:00:00.000Z", "timestamp": "2024-02-01T00:00:00.5Z"})");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->set_uuid, uuid_n(1));
  EXPECT_EQ(top->timestamp, from_utc_iso_time_stamp_str("2024-02-01T00:00:00.500Z"));
  EXPECT_EQ(top->base_timestamp, from_utc_iso_time_stamp_str("2024-01-01T00:00:00Z"));
}

// ---- writer ----

struct RuleWriting : ::testing::Test {
  QuillomatModel model = test::new_model();
  test::FakeRuleStates expansion_model;

  // Uses UUID 1 and set 10 on each call and stores the compressed data under the digest of the
  // plain data, where the writer looks for them. The reference points into the model, so tests can
  // go on changing the rule.
  QuillomatRule& rule_with(std::string_view type, std::string_view data) {
    QuillomatRule& rule = test::add_rule(model, 1, 10, "sig");
    rule.expansion_type = model.intern(type);
    rule.expansion_sha = sha256(data);
    model.expansions[rule.expansion_sha] = QuillomatExpansion{zstd_compress(data)};
    return rule;
  }
  // as_object refers into a temporary value; returning an object by value gives the caller one
  // that outlives it.
  boost::json::object write(const QuillomatRule& rule) {
    return rule_to_json_value(model, rule, expansion_model, make_json_arena()).as_object();
  }
};

TEST_F(RuleWriting, MembersInOrder) {
  QuillomatRule& rule = rule_with("text/plain", "Hello world");
  // A zero base time stamp is left out of the output, so the expected text has no base_timestamp.
  rule.base_timestamp = {};
  rule.external_id = model.intern("ext-1");
  rule.letter_case = internal::case_mode::match;
  rule.chain = internal::chain_mode::next;
  // Each cache gives one member of states, named after the cache. The first lists this rule, and
  // its state and reference UUID 2 are written. The second has no entry for the rule, so the state
  // is unknown and the reference is the rule's own UUID.
  expansion_model.caches.push_back({"", {{rule.uuid, {7, uuid_n(2)}}}});
  expansion_model.caches.push_back({"com.app", {}});
  EXPECT_EQ(boost::json::serialize(write(rule)),
            R"({"uuid":"00000000-0000-4000-8000-000000000001","host_uuid":"00000000-0000-4000-8000-0000000003e8",)"
            R"("set_uuid":"00000000-0000-4000-8000-00000000000a","timestamp":"1970-01-01T00:00:00.001Z","rank":0E0,)"
            R"("abbreviation":"sig","effective_abbreviation":"","abbreviation_type":"text/plain",)"
            R"("expansion_type":"text/plain","expansion_sha":")" +
                to_sha256_str(sha256("Hello world")) +
                R"(","description":"","options":["case_match","chain_next"],"enabled":true,"deleted":false,)"
                R"("states":{"":{"state":"overridden","reference_uuid":"00000000-0000-4000-8000-000000000002"},)"
                R"("com.app":{"state":"unknown","reference_uuid":"00000000-0000-4000-8000-000000000001"}},)"
                R"("external_id":"ext-1","expansion_encoding":"binary","expansion":"Hello world"})");
}

TEST_F(RuleWriting, EncodingOfTheExpansion) {
  struct encoding_case {
    const char* type;
    const char* data;
    const char* encoding;
    const char* written;
  };
  // Plain text of letters and spaces is written as it is, with the encoding binary, and so is
  // empty text. The comma and exclamation mark lead to base64, and an image type gets base64 even
  // where its data would pass as plain text.
  const encoding_case cases[] = {
      {"text/plain", "Hello world", "binary", "Hello world"},
      {"text/plain", "Hello, world!", "base64", "SGVsbG8sIHdvcmxkIQ=="},
      {"image/png", "Hello", "base64", "SGVsbG8="},
      {"text/plain", "", "binary", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    const auto object = write(rule_with(c.type, c.data));
    EXPECT_EQ(object.at("expansion_encoding").as_string(), c.encoding);
    EXPECT_EQ(object.at("expansion").as_string(), c.written);
  }
}

TEST_F(RuleWriting, MissingOrBrokenDataAreLeftOut) {
  QuillomatRule& rule = test::add_rule(model, 1, 10, "sig");
  // No data are stored under this digest. The rule is still written, with its digest but without
  // expansion and expansion_encoding.
  rule.expansion_sha = sha256("absent");
  auto object = write(rule);
  EXPECT_FALSE(object.contains("expansion"));
  EXPECT_FALSE(object.contains("expansion_encoding"));
  EXPECT_EQ(boost::json::serialize(object.at("states")), "{}");
  // Fails only if the member is written although the base time stamp is zero.
  EXPECT_FALSE(object.contains("base_timestamp") && rule.base_timestamp == time_point{});

  // These bytes can't be decompressed. The writer logs one error and leaves both expansion members
  // out, so one damaged expansion doesn't stop the rule from being written.
  model.expansions[rule.expansion_sha] = QuillomatExpansion{"not a frame"};
  test::LogCapture log;
  object = write(rule);
  EXPECT_FALSE(object.contains("expansion"));
  EXPECT_FALSE(object.contains("expansion_encoding"));
  EXPECT_EQ(log.count(spdlog::level::err), 1U);
}

TEST_F(RuleWriting, NonFiniteRanksAreWrittenFinite) {
  QuillomatRule& rule = rule_with("text/plain", "x");
  // JSON has no infinity or NaN, so the writer puts the largest or lowest finite double in their
  // place, and NaN becomes the largest. The check parses the serialized text, which covers the
  // number as a reader would get it.
  const double cases[][2] = {
      {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::max()},
      {-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::lowest()},
      {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::max()},
  };
  for (const auto& c : cases) {
    rule.rank = c[0];
    const std::string text = boost::json::serialize(write(rule));
    EXPECT_EQ(boost::json::parse(text).at("rank").as_double(), c[1]);
  }
}

TEST_F(RuleWriting, ReadBackGivesTheSameRule) {
  test::LangServicesStandIn lang;
  QuillomatRule& rule = rule_with("text/html", "<b>x</b>");
  rule.is_regex = true;
  rule.rank = 2.5;
  rule.description = model.intern("d");
  rule.enabled = false;
  const std::string first = boost::json::serialize(write(rule));
  identifier_map uuids;
  expansion_map expansions;
  // The reader interns into the pool of the first model and fills a map of its own. The second
  // model is therefore given the same pool and that map, without which the writer couldn't find
  // the expansion. The rule itself is passed to the writer and needn't be in the second model.
  const auto read = rule_from_json_value(boost::json::parse(first), *model.string_pool, uuids, expansions, nullptr, {});
  ASSERT_TRUE(read);
  QuillomatModel second = test::new_model();
  second.string_pool = model.string_pool;
  second.expansions = expansions;
  EXPECT_EQ(boost::json::serialize(
                rule_to_json_value(second, *read, expansion_model, make_json_arena())),
            first);
}

// The listing takes a rule's UUID and returns the rule's JSON with set_name added as the last
// member. Rule 2 belongs to set 11, which the model lacks, so its object has no set_name; a UUID
// without a rule throws.
TEST(JSONRuleListing, AddsTheSetName) {
  QuillomatModel model = test::new_model();
  test::add_set(model, 10, "Mail");
  test::add_rule(model, 1, 10, "a");
  test::add_rule(model, 2, 11, "b");
  test::FakeRuleStates expansion_model;
  const internal::add_set_fields_to_rule_json listing(model, expansion_model, make_json_arena());
  const auto with_set = listing(uuid_n(1)).as_object();
  EXPECT_EQ(with_set.at("set_name").as_string(), "Mail");
  EXPECT_EQ(std::prev(with_set.end())->key(), "set_name");
  EXPECT_FALSE(listing(uuid_n(2)).as_object().contains("set_name"));
  EXPECT_THROW(listing(uuid_n(3)), std::out_of_range);
}

}  // namespace
}  // namespace quillomat
