// Sound records and documents with members replaced at random: no verifier or reader throws,
// what a verifier accepts its reader reads, and what a writer writes its verifier accepts.

#include <limits>
#include <random>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "foundation/BoostUtilsJson.h"
#include "foundation/Logger.h"
#include "foundation/StringUtilsBytes.h"
#include "model/QuillomatJSONCommands.h"
#include "model/QuillomatJSONModel.h"
#include "model/QuillomatJSONRules.h"
#include "model/QuillomatJSONSets.h"
#include "model/QuillomatJSONSyncedDirectories.h"
#include "JSONServicesFixture.h"
#include "ModelFixture.h"
#include "support/LogCapture.h"

namespace quillomat {
namespace {


// Builds the stock of replacement values that all key lists share, so a value often lands under a
// member that expects another type. Many are near misses: 4294967295 is the largest unsigned
// 32-bit number and 4294967296 the first beyond it, 7.0 is a whole number stored as a double, and
// 2024-02-30 has the form of a date but names no day.
std::vector<boost::json::value> sample_values() {
  const std::string digest = to_sha256_str(sha256("x"));
  std::vector<boost::json::value> values = {
      nullptr, true, false, -1, 0, 7, 4294967295LL, 4294967296LL, std::uint64_t{18446744073709551615u}, 1.5, 7.0,
      -0.0, 1e300, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
      "", "0a6e2f43-0c3a-4c1b-9d61-3a3e0f6c1b2a", "{0a6e2f43-0c3a-4c1b-9d61-3a3e0f6c1b2a}",
      "00000000-0000-0000-0000-000000000000", "2024-05-06T07:08:09.123Z", "2024-02-30T00:00:00Z",
      "1900-01-01T00:00:00Z", "yesterday", "binary", "base64", "quoted-printable", "gzip", "SGVsbG8=", "not base64!",
      "H=65llo", "caf\xC3\xA9", "text/regex", "text/plain", "image/png", "abbreviation_rules",
      "regular_expression_rules", "shortcut_expansion", "https://example.com/x", "no url", digest.c_str(),
      "sha256:xyz", "rw", "r", "local", "paused", "quick", "comma",
      boost::json::array{"case_match", "rw"}, boost::json::array{"local", 3}, boost::json::array{},
      boost::json::array{boost::json::array{1, 2}}, boost::json::object{{"a", true}}, boost::json::object{{"a", 1}},
      boost::json::object{}};
  return values;
}

// Damages sound objects with draws from one seeded engine. mutate and pick share it, so a call
// added, removed or moved changes what the later calls draw. A seed repeats the same documents
// under one standard library; another may differ, since the standard leaves the method of
// uniform_int_distribution open.
class mutator {
 public:
  explicit mutator(std::uint32_t seed) : engine_(seed), values_(sample_values()) {}

  // Works on a copy and makes one to three changes, as pick(3) yields 0, 1 or 2. Keys are drawn
  // with repetition, so a member set to 7 in the first step may be erased in the second. The key
  // list must not be empty.
  boost::json::value mutate(const boost::json::object& sound, const std::vector<std::string>& keys) {
    boost::json::object object = sound;
    for (std::size_t n = pick(3) + 1; n > 0; --n) {
      const std::string& key = keys[pick(keys.size())];
      // One change in five removes the member. Erasing a key the object lacks does nothing, so a
      // document can also come out unchanged.
      if (pick(5) == 0) {
        object.erase(key);
      } else {
        // Indexing adds a missing key before the assignment, which is how members absent from the
        // sound object, such as "rank" of a rule, get in.
        object[key] = values_[pick(values_.size())];
      }
    }
    return object;
  }
  // The bounds of the distribution are inclusive, hence n - 1. n must be at least 1: 0 - 1 wraps
  // around to the largest size_t, and the result would be no valid index.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine_); }

 private:
  std::mt19937 engine_;
  std::vector<boost::json::value> values_;
};

const boost::json::object sound_rule = {{"uuid", "0a6e2f43-0c3a-4c1b-9d61-3a3e0f6c1b2a"},
                                        {"set_uuid", "0a6e2f43-0c3a-4c1b-9d61-3a3e0f6c1b2b"},
                                        {"timestamp", "2024-05-06T07:08:09.123Z"},
                                        {"abbreviation", "sig"},
                                        {"expansion", "Hello"}};
// Mutations touch a member only if it is named here, so a member the reader learns later has to be
// added before the test can reach it. The list repeats the members of sound_rule so that these get
// damaged too.
const std::vector<std::string> rule_keys = {
    "uuid", "host_uuid", "set_uuid", "timestamp", "base_timestamp", "rank", "enabled", "deleted", "abbreviation",
    "description", "external_id", "expansion", "abbreviation_type", "expansion_sha", "expansion_type",
    "expansion_encoding", "options"};

const boost::json::object sound_set = {{"uuid", "0a6e2f43-0c3a-4c1b-9d61-3a3e0f6c1b2c"},
                                       {"rule_type", "abbreviation_rules"},
                                       {"purpose", "shortcut_expansion"}};
const std::vector<std::string> set_keys = {
    "uuid", "host_uuid", "timestamp", "base_timestamp", "import_timestamp", "publication_timestamp", "rank",
    "enabled", "deleted", "rule_type", "purpose", "name", "common_prefix", "description", "external_id",
    "publication_url", "publication_recommended_interval_secs", "rules_count", "options", "applications",
    "keywords", "macros"};

const boost::json::object sound_subscription = {{"uuid", "0a6e2f43-0c3a-4c1b-9d61-3a3e0f6c1b2d"},
                                                {"timestamp", "2024-05-06T07:08:09.123Z"},
                                                {"subscription_url", "https://example.com/x"},
                                                {"options", boost::json::array{}},
                                                {"recommended_check_interval_secs", 1},
                                                {"check_interval_secs", 2},
                                                {"latest_failed_checks_count", 0}};
const std::vector<std::string> subscription_keys = {
    "uuid", "host_uuid", "set_uuid", "timestamp", "base_timestamp", "subscription_url", "redirection_url",
    "publication_timestamp", "options", "recommended_check_interval_secs", "check_interval_secs",
    "latest_failed_checks_count", "name", "latest_failed_message", "enabled", "deleted"};

// Takes three kinds of record through one cycle: damage, verify, read and, if the verifier
// reported nothing, write, verify and read again. The implication goes one way: a reader may
// accept what its verifier rejects. An exception needs no guard here, as GoogleTest by default
// turns one that escapes into a failure.
TEST(JSONDocumentFuzz, RecordsTheVerifierAcceptsReadAndWriteBackSound) {
  const test::QuietLog quiet;
  test::LangServicesStandIn lang;
  mutator random(20261231);
  for (int i = 0; i < 3000; ++i) {
    string_pool pool;
    identifier_map uuids;
    expansion_map expansions;
    QuillomatModel model = test::new_model();

    const boost::json::value rule_value = random.mutate(sound_rule, rule_keys);
    SCOPED_TRACE(boost::json::serialize(rule_value));
    seen_uuid_map seen;
    const std::string rule_errors = verify_rule_json_value(rule_value, "/rules/0", seen, true);
    test::expect_lines(rule_errors);
    // The reader runs on rejected records too. Its result is then ignored; what counts is that it
    // returns instead of throwing.
    const auto rule = rule_from_json_value(rule_value, pool, uuids, expansions, nullptr, {});
    if (rule_errors.empty()) {
      ASSERT_TRUE(rule);
      // The reader is given the expansions as a separate map, but the writer gets the model, so
      // the map has to be handed over before writing.
      model.expansions = expansions;
      const boost::json::value written = rule_to_json_value(model, *rule, make_json_arena());
      // The written rule carries a UUID that the first check may have entered in the table.
      // Without clearing, the second check could report it as a duplicate.
      seen.clear();
      EXPECT_EQ(verify_rule_json_value(written, "/rules/0", seen, true), "") << boost::json::serialize(written);
      EXPECT_TRUE(rule_from_json_value(written, pool, uuids, expansions, nullptr, {}));
    }

    const boost::json::value set_value = random.mutate(sound_set, set_keys);
    SCOPED_TRACE(boost::json::serialize(set_value));
    seen.clear();
    const std::string set_errors = verify_set_json_value(set_value, "/sets/0", seen);
    test::expect_lines(set_errors);
    const auto set = set_from_json_value(set_value, pool, uuids, {});
    if (set_errors.empty()) {
      ASSERT_TRUE(set);
      const boost::json::value written = set_to_json_value(*set, make_json_arena());
      seen.clear();
      EXPECT_EQ(verify_set_json_value(written, "/sets/0", seen), "") << boost::json::serialize(written);
      EXPECT_TRUE(set_from_json_value(written, pool, uuids, {}));
    }

    const boost::json::value subscription_value = random.mutate(sound_subscription, subscription_keys);
    SCOPED_TRACE(boost::json::serialize(subscription_value));
    seen.clear();
    const std::string subscription_errors = verify_subscription_json_value(subscription_value, "/s/0", seen);
    test::expect_lines(subscription_errors);
    const auto subscription = subscription_from_json_value(subscription_value, pool, uuids);
    if (subscription_errors.empty()) {
      ASSERT_TRUE(subscription);
      const boost::json::value written = subscription_to_json_value(*subscription, make_json_arena());
      seen.clear();
      EXPECT_EQ(verify_subscription_json_value(written, "/s/0", seen), "") << boost::json::serialize(written);
      EXPECT_TRUE(subscription_from_json_value(written, pool, uuids));
    }
  }
}

// Feeds model documents, commands and lists of synced directories through verifiers and readers.
// Model documents are also written and verified again; for the rest it is enough that nothing
// throws and that the verifiers' messages pass expect_lines.
TEST(JSONDocumentFuzz, DocumentsNeverThrow) {
  const test::QuietLog quiet;
  test::LangServicesStandIn lang;
  mutator random(7);
  const std::vector<boost::json::value> samples = sample_values();
  // Mutations reach the top level alone: the set and the rule inside stay as they are unless
  // "sets" or "rules" is replaced or removed whole.
  const boost::json::object model_document = {{"timestamp", "2024-05-06T07:08:09.123Z"},
                                              {"host_uuid", "0a6e2f43-0c3a-4c1b-9d61-3a3e0f6c1b2e"},
                                              {"sets", boost::json::array{sound_set}},
                                              {"rules", boost::json::array{sound_rule}}};
  const std::vector<std::string> model_keys = {"timestamp", "host_uuid", "hosts", "sets", "rules", "subscriptions",
                                               "variables", "extensions", "expansion_stats", "synced_directory_uuid"};
  const boost::json::object command = {{"kind", "export"}, {"payload", boost::json::object{{"file_path", "/f"}}}};
  const std::vector<std::string> command_keys = {"kind", "payload"};
  for (int i = 0; i < 2000; ++i) {
    const boost::json::value document = random.mutate(model_document, model_keys);
    SCOPED_TRACE(boost::json::serialize(document));
    // The preprocessor splits macro arguments at commas, and braces do not shield them, only
    // parentheses do. Each comma in this block therefore stands inside the parentheses of a call;
    // a declaration such as int a, b; would break the macro.
    ASSERT_NO_THROW({
      const std::string errors = verify_model_json_value(document);
      test::expect_lines(errors);
      identifier_map uuids;
      const auto model = model_from_json_value(document, make_string_pool(), uuids);
      if (errors.empty()) {
        ASSERT_TRUE(model);
        // Goes through text, unlike the record test, which checks the written value directly.
        // boost::json::parse throws on malformed text, so output that is not JSON fails here too.
        EXPECT_EQ(verify_model_json_value(boost::json::parse(internal::model_to_json_string(*model))), "");
      }
      const boost::json::value command_value = random.mutate(command, command_keys);
      test::expect_lines(verify_command_json_value(command_value));
      string_pool pool;
      command_from_json_value(command_value, pool);
      const boost::json::value& sample = samples[random.pick(samples.size())];
      test::expect_lines(verify_command_json_value(
          boost::json::object{{"kind", command_value.as_object().if_contains("kind") ? command_value.at("kind") : nullptr},
                              {"payload", boost::json::object{{"set_uuids", sample}, {"input_json", sample},
                                                              {"search_options_json", sample}}}}));
      test::expect_lines(verify_synced_directories_json_value(boost::json::array{sample, sound_set}));
      synced_directories_from_json_value(boost::json::array{sample}, "team_synced_directories");
    });
  }
}

}  // namespace
}  // namespace quillomat
