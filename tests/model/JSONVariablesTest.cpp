/*
 * Checks how a single variable is read from JSON, written back and verified, and how a whole scope
 * object is verified. The reader and the verifier are separate and differ in strictness: a record
 * without options reads well but fails verification. The reader also needs a string pool, which
 * holds the text of the value, and a map of known identifiers, which supplies a UUID when the
 * record has no usable one. Most tests start with a new pool, map or seen map, so that no result
 * depends on an earlier record.
 */
#include <string>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "foundation/BoostUtilsJson.h"
#include "foundation/DateUtils.h"
#include "model/QuillomatJSONVariables.h"
#include "model/QuillomatModelIdentity.h"
#include "support/LogCapture.h"
#include "ModelFixture.h"

namespace quillomat {
namespace {

using test::uuid_n;

// Malformed text makes boost::json::parse throw, so a typing error in a test string shows up as an
// exception and not as a failed expectation.
boost::json::value parse(const std::string& text) { return boost::json::parse(text); }

// Gives the exact text for comparison. Boost.JSON objects keep the order of insertion, so the
// order in which the writer adds members is tested too.
std::string write(const QuillomatVariable& variable) {
  return boost::json::serialize(variable_to_json_value(variable, make_json_arena()));
}

// Laid out just as the writer lays it out: the same member order, no spaces, time stamps with
// three decimals. RoundTrip compares whole strings, so a change to any of these breaks it. The
// base time stamp is older than the time stamp, which shows that the two are not mixed up.
const char* const full_variable =
    R"({"uuid":"00000000-0000-4000-8000-000000000001","host_uuid":"00000000-0000-4000-8000-000000000002",)"
    R"("timestamp":"2024-05-06T07:08:09.123Z","scope":"expansion","name":"counter","value":"41",)"
    R"("options":["synced"],"base_timestamp":"2024-05-01T00:00:00.000Z"})";

TEST(JSONVariables, RoundTrip) {
  // Declared before the variable so that it outlives it: the value of the variable lies in this
  // pool, as the owns check below confirms.
  string_pool pool;
  identifier_map uuids;
  const auto variable = variable_from_json_value(parse(full_variable), pool, uuids);
  ASSERT_TRUE(variable);
  EXPECT_EQ(variable->uuid, uuid_n(1));
  EXPECT_EQ(variable->host_uuid, uuid_n(2));
  EXPECT_EQ(variable->scope, "expansion");
  EXPECT_EQ(variable->name, "counter");
  EXPECT_EQ(variable->value, "41");
  EXPECT_EQ(variable->storage, internal::storage_kind::synced);
  EXPECT_TRUE(pool.owns(variable->value));
  EXPECT_EQ(write(*variable), full_variable);
  seen_uuid_map seen;
  EXPECT_EQ(verify_variable_json_value(parse(full_variable), "/variables/0", seen), "");
}

TEST(JSONVariables, WithoutOptions) {
  // Differs from a full record in several ways at once: no UUIDs, no options, an empty base time
  // stamp, and a time stamp without decimals.
  const char* const text = R"({"timestamp": "2024-01-01T00:00:00Z", "scope": "expansion", "name": "n",)"
                           R"( "value": "", "enabled": false, "base_timestamp": ""})";
  string_pool pool;
  identifier_map uuids;
  const auto variable = variable_from_json_value(parse(text), pool, uuids);
  ASSERT_TRUE(variable);
  EXPECT_EQ(variable->storage, internal::storage_kind::unset);
  // The record says false, but the reader does not take "enabled" from a variable, so the default
  // stays.
  EXPECT_TRUE(variable->enabled);
  EXPECT_TRUE(is_nil(variable->host_uuid));
  // An empty base time stamp falls back to the time stamp of the record.
  EXPECT_EQ(variable->base_timestamp, variable->timestamp);
  const boost::json::value written = variable_to_json_value(*variable, make_json_arena());
  EXPECT_EQ(boost::json::serialize(written.at("options")), "[]");
  seen_uuid_map seen;
  // Only the missing options are reported. The absent UUIDs, the empty value and the empty base
  // time stamp all pass.
  EXPECT_EQ(verify_variable_json_value(parse(text), "/variables/0", seen), "/variables/0/options array expected\n");
}

TEST(JSONVariables, WriterLeavesOutZeroBase) {
  QuillomatVariable variable;
  variable.scope = "s";
  variable.name = "n";
  variable.storage = internal::storage_kind::local;
  // A zero time stamp is still written, as the start of 1970, and nil UUIDs are written as zeros.
  // Only the base time stamp is dropped when zero.
  EXPECT_EQ(write(variable),
            R"({"uuid":"00000000-0000-0000-0000-000000000000","host_uuid":"00000000-0000-0000-0000-000000000000",)"
            R"("timestamp":"1970-01-01T00:00:00.000Z","scope":"s","name":"n","value":"","options":["local"]})");
}

TEST(JSONVariables, IdentifierFromScopeAndName) {
  string_pool pool;
  QuillomatVariable held;
  held.scope = "expansion";
  held.name = "n";
  // The key is the hash of a variable with just scope and name set, so the record below, with the
  // same two, finds this entry although its value differs.
  identifier_map uuids{{hash_value(held), uuid_n(5)}};
  const char* const text =
      R"({"uuid": "bad", "timestamp": "2024-01-01T00:00:00Z", "scope": "expansion", "name": "n", "value": "v"})";
  // "bad" is a string but no UUID, so the reader turns to the map. The first read uses the entry
  // up: it gets UUID 5, and the second read of the same text gets another UUID that is not nil.
  // Without that, two records would share one identifier.
  const auto first = variable_from_json_value(parse(text), pool, uuids);
  const auto second = variable_from_json_value(parse(text), pool, uuids);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->uuid, uuid_n(5));
  EXPECT_NE(second->uuid, uuid_n(5));
  EXPECT_FALSE(is_nil(second->uuid));
}

TEST(JSONVariables, OptionsSkipNonStrings) {
  string_pool pool;
  identifier_map uuids;
  test::LogCapture log;
  // The number is skipped with a log line, "local" sets the storage, and the unknown word "other"
  // changes nothing. An options member that is no array at all is a failure instead, see the last
  // case of ReaderFailures.
  const auto variable = variable_from_json_value(
      parse(R"({"timestamp": "2024-01-01T00:00:00Z", "scope": "e", "name": "n", "value": "v",)"
            R"( "options": [1, "local", "other"]})"),
      pool, uuids);
  ASSERT_TRUE(variable);
  EXPECT_EQ(variable->storage, internal::storage_kind::local);
  EXPECT_TRUE(log.contains("skipping non-string element in string vector JSON: int64"));
}

TEST(JSONVariables, ReaderFailures) {
  // Apart from the bare 7, each record has one fault. A type fault counts even in optional
  // members: a null uuid fails, while the unreadable string "bad" in the test above does not. The
  // year 9999 is well formed but is refused all the same.
  const char* const cases[] = {
      R"(7)",
      R"({"scope": "e", "name": "n", "value": "v"})",
      R"({"timestamp": "", "scope": "e", "name": "n", "value": "v"})",
      R"({"timestamp": "9999-01-01T00:00:00Z", "scope": "e", "name": "n", "value": "v"})",
      R"({"timestamp": "2024-01-01T00:00:00Z", "name": "n", "value": "v"})",
      R"({"timestamp": "2024-01-01T00:00:00Z", "scope": "e", "name": "n"})",
      R"({"timestamp": "2024-01-01T00:00:00Z", "scope": "e", "name": "n", "value": 1})",
      R"({"timestamp": "2024-01-01T00:00:00Z", "scope": "e", "name": "n", "value": "v", "uuid": null})",
      R"({"timestamp": "2024-01-01T00:00:00Z", "scope": "e", "name": "n", "value": "v", "host_uuid": 1})",
      R"({"timestamp": "2024-01-01T00:00:00Z", "scope": "e", "name": "n", "value": "v", "options": "local"})",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    string_pool pool;
    identifier_map uuids;
    // A new capture for each case, so that the message must come from this case and not from an
    // earlier one.
    test::LogCapture log;
    EXPECT_FALSE(variable_from_json_value(parse(text), pool, uuids));
    EXPECT_TRUE(log.contains("converting QuillomatVariable from JSON failed with error: "));
  }
}

TEST(JSONVariables, Verifier) {
  struct verify_case {
    const char* object;
    const char* expected;
  };
  // A scope is one of the three words, matched with case, or a UUID, where capital hex digits are
  // allowed. The last case holds many faults to show that checking goes on after the first one. It
  // also shows the strict forms: a UUID in braces is refused, and so is the offset +00:00,
  // although it means UTC.
  const verify_case cases[] = {
      {R"({"timestamp": "2024-01-01T00:00:00Z", "scope": "00000000-0000-4000-8000-0000000000AB", "name": "label",)"
       R"( "value": "x", "options": []})",
       ""},
      {R"({"timestamp": "2024-01-01T00:00:00Z", "scope": "Placeholders", "name": "n", "value": "", "options": []})",
       "/v/scope one of [\"expansion\",\"placeholders\",\"quicksearch\"] expected, but is: Placeholders\n"},
      {R"({"timestamp": "2024-01-01T00:00:00Z", "scope": 5, "name": "n", "value": "", "options": []})",
       "/v/scope string expected\n"},
      {R"({"timestamp": "2024-01-01T00:00:00Z", "name": "n", "value": "", "options": []})",
       "/v/scope string expected\n"},
      {R"({"timestamp": "2024-01-01T00:00:00Z", "scope": "quicksearch", "name": "", "value": "", "options": []})",
       "/v/name non-empty string required\n"},
      {"[]", "/v is not an object\n"},
      {R"({"uuid": "x", "host_uuid": "{00000000-0000-4000-8000-000000000001}", "timestamp": "2024",)"
       R"( "base_timestamp": "2024-01-01T00:00:00.5+00:00", "scope": "expansion", "name": null, "value": 3,)"
       R"( "options": ["synced", "Local"]})",
       "/v/uuid UUID string expected but is: x\n"
       "/v/host_uuid UUID string expected but is: {00000000-0000-4000-8000-000000000001}\n"
       "/v/timestamp ISO UTC timestamp string expected but is: 2024\n"
       "/v/base_timestamp ISO UTC timestamp string expected but is: 2024-01-01T00:00:00.5+00:00\n"
       "/v/name string expected but is: null\n"
       "/v/value string expected but is: int64\n"
       "/v/options/1 one of [\"local\",\"synced\"] expected, but is: Local\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object);
    seen_uuid_map seen;
    EXPECT_EQ(verify_variable_json_value(parse(c.object), "/v", seen), c.expected);
  }
}

TEST(JSONVariables, ScopeVerifier) {
  struct scope_case {
    const char* object;
    const char* expected;
  };
  // A scope object maps variable names to values, so the member names are free and even an empty
  // name passes. Only values that are no strings are reported, one line each.
  const scope_case cases[] = {
      {R"({"a": "x", "b": 1, "c": 2})", "/expansion/b string expected but is: int64\n"
                                        "/expansion/c string expected but is: int64\n"},
      {R"({})", ""},
      {R"({"": "x", "d": null})", "/expansion/d string expected but is: null\n"},
      {R"(["a"])", "/expansion is not an object\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object);
    EXPECT_EQ(verify_variable_scope_json_value(parse(c.object), "/expansion"), c.expected);
  }
}

}  // namespace
}  // namespace quillomat
