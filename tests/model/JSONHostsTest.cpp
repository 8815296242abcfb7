/*
 * Checks the JSON reading, writing and verifying of hosts, then of data extensions. Readers take a
 * string pool and a map from content hashes to UUIDs; a record that brings no usable UUID takes a
 * matching one out of the map or gets a new one. Extensions also take an origin, which decides
 * their host and user. Verifiers report faults by path and use a table of UUIDs seen so far, so
 * that duplicates within a document show up. Written text is compared exactly, so the order of
 * members matters.
 */
#include <string>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "foundation/BoostUtilsJson.h"
#include "foundation/DateUtils.h"
#include "model/QuillomatJSONExtensions.h"
#include "model/QuillomatJSONHosts.h"
#include "model/QuillomatModelIdentity.h"
#include "support/LogCapture.h"
#include "ModelFixture.h"

namespace quillomat {
namespace {

using test::uuid_n;

// Throws on malformed text, so the cases passed to it must be well-formed JSON even where the
// reader is meant to fail.
boost::json::value parse(const std::string& text) { return boost::json::parse(text); }

std::string write_host(const QuillomatHost& host) {
  return boost::json::serialize(host_to_json_value(host, make_json_arena()));
}

std::string write_extension(const QuillomatDataExtension& extension) {
  return boost::json::serialize(extension_to_json_value(extension, make_json_arena()));
}

// Spelled as the writer spells it, with base_timestamp last and times to the millisecond, so that
// the round trip can compare text. It has no enabled or deleted; the reader sets them to true and
// false.
const char* const full_host =
    R"({"uuid":"00000000-0000-4000-8000-000000000001","timestamp":"2024-05-06T07:08:09.123Z","name":"Desk",)"
    R"("user_name":"ann","location":"Office","user_id":"u1","license_id":"L-9",)"
    R"("base_timestamp":"2024-05-01T00:00:00.000Z"})";

TEST(JSONHosts, RoundTrip) {
  string_pool pool;
  identifier_map uuids;
  const auto host = host_from_json_value(parse(full_host), pool, uuids);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->uuid, uuid_n(1));
  EXPECT_EQ(host->timestamp, from_utc_iso_time_stamp_str("2024-05-06T07:08:09.123Z"));
  EXPECT_EQ(host->base_timestamp, from_utc_iso_time_stamp_str("2024-05-01T00:00:00Z"));
  EXPECT_EQ(host->name, "Desk");
  EXPECT_TRUE(pool.owns(host->name));
  EXPECT_EQ(host->license_id, "L-9");
  EXPECT_TRUE(host->enabled);
  EXPECT_FALSE(host->deleted);
  EXPECT_EQ(write_host(*host), full_host);
}

// Sets enabled and deleted against the values a read host gets, to show that the writer drops
// both. A zero base_timestamp is left out, while an empty user_id and license_id are written.
TEST(JSONHosts, WriterLeavesOutZeroBaseAndWritesEmptyIds) {
  string_pool pool;
  QuillomatHost host;
  host.uuid = uuid_n(2);
  host.timestamp = test::ms(1000);
  host.name = pool.intern("n");
  host.enabled = false;
  host.deleted = true;
  EXPECT_EQ(write_host(host),
            R"({"uuid":"00000000-0000-4000-8000-000000000002","timestamp":"1970-01-01T00:00:01.000Z","name":"n",)"
            R"("user_name":"","location":"","user_id":"","license_id":""})");
}

// The map's key is the hash of a host with just the name "Desk". The text has that name, an empty
// user_name and location and a timestamp, and still finds the entry, so the timestamp has no part
// in the hash.
TEST(JSONHosts, IdentifierFromContentHash) {
  struct uuid_case {
    const char* uuid_member;  // the "uuid" member with its comma, or nothing
    bool from_map;
  };
  // A missing, empty, malformed or nil UUID counts as none and sends the reader to the map. A
  // valid one is kept and leaves the map untouched.
  const uuid_case cases[] = {
      {"", true},
      {R"("uuid": "",)", true},
      {R"("uuid": "zz",)", true},
      {R"("uuid": "00000000-0000-0000-0000-000000000000",)", true},
      {R"("uuid": "00000000-0000-4000-8000-000000000003",)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uuid_member);
    string_pool pool;
    QuillomatHost held;
    held.name = "Desk";
    identifier_map uuids{{hash_value(held), uuid_n(7)}};
    const std::string text = std::string("{") + c.uuid_member +
                             R"("timestamp": "2024-01-01T00:00:00Z", "name": "Desk", "user_name": "", "location": ""})";
    const auto host = host_from_json_value(parse(text), pool, uuids);
    ASSERT_TRUE(host);
    EXPECT_EQ(host->uuid, c.from_map ? uuid_n(7) : uuid_n(3));
    // A match is removed from the map, which keeps two hosts of equal content from sharing one
    // UUID.
    EXPECT_EQ(uuids.empty(), c.from_map);
    // A second host of the same content gets a new UUID: the held one is handed out once.
    if (c.from_map) {
      const auto second = host_from_json_value(parse(text), pool, uuids);
      ASSERT_TRUE(second);
      EXPECT_NE(second->uuid, uuid_n(7));
      EXPECT_FALSE(is_nil(second->uuid));
    }
  }
}

TEST(JSONHosts, ReaderFailures) {
  // A uuid of the wrong type fails, although a malformed string is merely replaced. base_timestamp
  // shows a similar split: 1 fails, whereas an empty string is accepted. The timestamp itself may
  // not be missing, empty, an impossible day or as early as 1900.
  const char* const cases[] = {
      R"([])",
      R"({"uuid": 5, "timestamp": "2024-01-01T00:00:00Z", "name": "", "user_name": "", "location": ""})",
      R"({"name": "", "user_name": "", "location": ""})",
      R"({"timestamp": "", "name": "", "user_name": "", "location": ""})",
      R"({"timestamp": "2024-02-30T00:00:00Z", "name": "", "user_name": "", "location": ""})",
      R"({"timestamp": "1900-01-01T00:00:00Z", "name": "", "user_name": "", "location": ""})",
      R"({"timestamp": "2024-01-01T00:00:00Z", "base_timestamp": 1, "name": "", "user_name": "", "location": ""})",
      R"({"timestamp": "2024-01-01T00:00:00Z", "user_name": "", "location": ""})",
      R"({"timestamp": "2024-01-01T00:00:00Z", "name": "", "user_name": "", "location": null})",
      R"({"timestamp": "2024-01-01T00:00:00Z", "name": "", "user_name": "", "location": "", "user_id": 3})",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    string_pool pool;
    identifier_map uuids;
    test::LogCapture log;
    EXPECT_FALSE(host_from_json_value(parse(text), pool, uuids));
    EXPECT_TRUE(log.contains("converting QuillomatHost from JSON failed with error: "));
  }
}

// 01:00 at an offset of +01:00 is 00:00 UTC. An empty base_timestamp takes over the timestamp, and
// the enabled and deleted given in the text are ignored.
TEST(JSONHosts, EmptyBaseTimestampAndTimeOffsets) {
  string_pool pool;
  identifier_map uuids;
  const auto host = host_from_json_value(
      parse(R"({"timestamp": "2024-01-01T01:00:00+01:00", "base_timestamp": "", "name": "a", "user_name": "b",)"
            R"( "location": "c", "enabled": false, "deleted": true})"),
      pool, uuids);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->timestamp, from_utc_iso_time_stamp_str("2024-01-01T00:00:00Z"));
  EXPECT_EQ(host->base_timestamp, host->timestamp);
  EXPECT_TRUE(host->enabled);
  EXPECT_FALSE(host->deleted);
}

TEST(JSONHosts, FromText) {
  string_pool pool;
  identifier_map uuids;
  {
    test::LogCapture log;
    EXPECT_FALSE(host_from_json_string(R"({"name": )", pool, uuids));
    EXPECT_TRUE(log.contains("parsing Quillomat host from JSON failed with error: "));
    EXPECT_FALSE(log.contains("converting QuillomatHost"));
  }
  // The text reader allows comments and a trailing comma, which parse() above would refuse.
  const auto host = host_from_json_string(
      "{/* c */ \"timestamp\": \"2024-01-01T00:00:00Z\", \"name\": \"a\", \"user_name\": \"b\", \"location\": \"c\",}",
      pool, uuids);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->location, "c");
}

TEST(JSONHosts, Verifier) {
  struct verify_case {
    const char* object;
    const char* expected;
  };
  // The verifier is stricter than the reader on the nil UUID, which the reader replaces, but both
  // accept the empty base_timestamp. A null user_id is reported as a wrong type, not treated as a
  // missing member.
  const verify_case cases[] = {
      {full_host, ""},
      {"[]", "/hosts/0 is not an object\n"},
      {R"({"timestamp": "2024-01-01T00:00:00Z", "name": "a", "user_name": "b", "location": "c"})", ""},
      {R"({})",
       "/hosts/0/timestamp ISO UTC timestamp string expected\n/hosts/0/name string expected\n"},
      {R"({"uuid": "00000000-0000-0000-0000-000000000000", "timestamp": "2024-01-01", "base_timestamp": "",)"
       R"( "name": "a", "user_name": 1, "location": "c", "user_id": null, "license_id": 2})",
       "/hosts/0/uuid UUID string expected but is: 00000000-0000-0000-0000-000000000000\n"
       "/hosts/0/timestamp ISO UTC timestamp string expected but is: 2024-01-01\n"
       "/hosts/0/user_name string expected but is: int64\n"
       "/hosts/0/user_id string expected but is: null\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object);
    seen_uuid_map seen;
    EXPECT_EQ(verify_host_json_value(parse(c.object), "/hosts/0", seen), c.expected);
  }
  // The table of seen UUIDs spans the records of one document.
  seen_uuid_map seen;
  EXPECT_EQ(verify_host_json_value(parse(full_host), "/hosts/0", seen), "");
  // The message names the place of the first use, so the table has to keep the path along with
  // each UUID.
  EXPECT_EQ(verify_host_json_value(parse(full_host), "/hosts/1", seen),
            "/hosts/1/uuid unique UUID string expected but 00000000-0000-4000-8000-000000000001 is duplicate of "
            "/hosts/0/uuid\n");
}

// host_uuid is nil and user_id empty to match the empty origin that RoundTrip passes. The reader
// takes both from the origin, so other values here would not come back.
const char* const full_extension =
    R"({"uuid":"00000000-0000-4000-8000-000000000011","timestamp":"2024-05-06T07:08:09.123Z",)"
    R"("base_timestamp":"2024-05-01T00:00:00.000Z","host_uuid":"00000000-0000-0000-0000-000000000000",)"
    R"("user_id":"","key":"color","enabled":true,"deleted":false,"value":{"rgb":[1,2,3],"name":"x\"y"},)"
    R"("reference_uuid":"00000000-0000-4000-8000-000000000012","reference_kind":"QuillomatSet"})";

TEST(JSONExtensions, RoundTrip) {
  string_pool pool;
  identifier_map uuids;
  const auto extension = extension_from_json_value(parse(full_extension), pool, uuids, {});
  ASSERT_TRUE(extension);
  EXPECT_EQ(extension->uuid, uuid_n(0x11));
  // The value is held as JSON text and parsed again on writing, so it comes out as an object and
  // not as a quoted string.
  EXPECT_EQ(extension->value, R"({"rgb":[1,2,3],"name":"x\"y"})");
  EXPECT_EQ(extension->reference_uuid, uuid_n(0x12));
  EXPECT_EQ(extension->reference_kind, "QuillomatSet");
  EXPECT_EQ(write_extension(*extension), full_extension);
}

// The object's own host_uuid, user_id, enabled and deleted are set to other values and must have
// no effect. The empty timestamp stands for the time of reading, hence the clock readings before
// and after the second call.
TEST(JSONExtensions, TakesHostAndUserFromTheOriginNotTheObject) {
  string_pool pool;
  identifier_map uuids;
  const interned_uuid host = uuid_n(0x77);
  const std::string text = R"({"key": "k", "value": null, "host_uuid": "00000000-0000-4000-8000-000000000005",)"
                           R"( "user_id": "someone", "enabled": false, "deleted": true, "timestamp": ""})";
  // The core reads with an empty user id: the extension gets none, never the object's.
  const auto anonymous = extension_from_json_value(parse(text), pool, uuids, {host, {}});
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->user_id, "");
  const time_point before = now_ms();
  const auto extension = extension_from_json_value(parse(text), pool, uuids, {host, "user-7"});
  const time_point after = now_ms();
  ASSERT_TRUE(extension);
  EXPECT_EQ(extension->host_uuid, host);
  EXPECT_EQ(extension->user_id, "user-7");
  EXPECT_TRUE(extension->enabled);
  EXPECT_FALSE(extension->deleted);
  EXPECT_EQ(extension->value, "null");
  // The time of reading, in whole milliseconds as the databases keep them.
  EXPECT_GE(extension->timestamp, before);
  EXPECT_LE(extension->timestamp, after);
  EXPECT_EQ(to_ticks(extension->timestamp) % ticks_per_millisecond, 0);
  EXPECT_EQ(extension->base_timestamp, extension->timestamp);
  EXPECT_TRUE(is_nil(extension->reference_uuid));
}

// The held extension has nothing but a key, yet the one read, with a value and a timestamp,
// matches it. Neither of these two therefore has a part in the hash.
TEST(JSONExtensions, IdentifierFromKey) {
  string_pool pool;
  QuillomatDataExtension held;
  held.key = "k";
  identifier_map uuids{{hash_value(held), uuid_n(9)}};
  const auto extension = extension_from_json_value(parse(R"({"uuid": "", "key": "k", "value": []})"), pool, uuids, {});
  ASSERT_TRUE(extension);
  EXPECT_EQ(extension->uuid, uuid_n(9));
}

// Reader and writer carry a scalar through, the text "5" becoming the number 5 again, while the
// verifier complains about it.
TEST(JSONExtensions, ScalarValuesReadAndWriteBack) {
  string_pool pool;
  identifier_map uuids;
  const auto extension = extension_from_json_value(parse(R"({"key": "k", "value": 5})"), pool, uuids, {});
  ASSERT_TRUE(extension);
  EXPECT_EQ(extension->value, "5");
  const boost::json::value written = extension_to_json_value(*extension, make_json_arena());
  EXPECT_EQ(written.at("value"), boost::json::value(5));
  seen_uuid_map seen;
  EXPECT_EQ(verify_extension_json_value(parse(R"({"key": "k", "value": 5})"), "/extensions/0", seen),
            "/extensions/0/value structured JSON expected\n");
}

// A value that is not JSON is written as a plain string and the error logged, so the text is not
// lost. Unlike a host, an extension writes a zero base_timestamp.
TEST(JSONExtensions, WriterFallbacks) {
  string_pool pool;
  QuillomatDataExtension extension;
  extension.uuid = uuid_n(1);
  extension.timestamp = test::ms(0);
  extension.key = pool.intern("k");
  extension.value = pool.intern("{not json");
  extension.reference_kind = pool.intern("QuillomatRule");  // no reference UUID: not written
  test::LogCapture log;
  EXPECT_EQ(write_extension(extension),
            R"({"uuid":"00000000-0000-4000-8000-000000000001","timestamp":"1970-01-01T00:00:00.000Z",)"
            R"("base_timestamp":"1970-01-01T00:00:00.000Z","host_uuid":"00000000-0000-0000-0000-000000000000",)"
            R"("user_id":"","key":"k","enabled":true,"deleted":false,"value":"{not json"})");
  EXPECT_TRUE(log.contains("parsing QuillomatDataExtensions value from JSON failed with error: "));
}

TEST(JSONExtensions, ReaderFailures) {
  // value must be present here, although the verifier passes an object without it. A timestamp
  // that is no date fails, whereas an empty one means now.
  const char* const cases[] = {
      R"("x")",
      R"({"value": 1})",
      R"({"key": "k"})",
      R"({"key": 1, "value": 1})",
      R"({"key": "k", "value": 1, "uuid": []})",
      R"({"key": "k", "value": 1, "timestamp": "yesterday"})",
      R"({"key": "k", "value": 1, "reference_uuid": 4})",
      R"({"key": "k", "value": 1, "reference_kind": false})",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    string_pool pool;
    identifier_map uuids;
    test::LogCapture log;
    EXPECT_FALSE(extension_from_json_value(parse(text), pool, uuids, {}));
    EXPECT_TRUE(log.contains("converting QuillomatDataExtensions from JSON failed with error: "));
  }
  // A reference kind outside the known words is kept as it is.
  string_pool pool;
  identifier_map uuids;
  // A malformed reference_uuid becomes nil, where the number 4 made the reader fail.
  const auto extension = extension_from_json_value(
      parse(R"({"key": "k", "value": {}, "reference_uuid": "bad", "reference_kind": "Thing"})"), pool, uuids, {});
  ASSERT_TRUE(extension);
  EXPECT_EQ(extension->reference_kind, "Thing");
  EXPECT_TRUE(is_nil(extension->reference_uuid));
}

TEST(JSONExtensions, Verifier) {
  struct verify_case {
    const char* object;
    const char* expected;
  };
  // A missing key and an empty one get different lines. An empty timestamp passes, as the reader
  // fills it in, but an empty reference_uuid does not. reference_kind is held to three words,
  // though the reader keeps others.
  const verify_case cases[] = {
      {full_extension, ""},
      {"1", "/e is not an object\n"},
      {R"({"key": "k"})", ""},
      {R"({"key": "k", "value": null})", ""},
      {R"({"key": "k", "value": [1]})", ""},
      {R"({"key": "k", "value": "text"})", "/e/value structured JSON expected\n"},
      {R"({"key": "k", "value": true})", "/e/value structured JSON expected\n"},
      {R"({})", "/e/key string expected\n"},
      {R"({"uuid": 1, "host_uuid": "x", "timestamp": "", "base_timestamp": "bad", "key": "", "enabled": 0,)"
       R"( "value": 1.5, "reference_uuid": "", "reference_kind": "Rule"})",
       "/e/uuid UUID string expected but is: int64\n"
       "/e/host_uuid UUID string expected but is: x\n"
       "/e/base_timestamp ISO UTC timestamp string expected but is: bad\n"
       "/e/key non-empty string required\n"
       "/e/enabled boolean expected but is: int64\n"
       "/e/value structured JSON expected\n"
       "/e/reference_uuid UUID string expected but is: \n"
       "/e/reference_kind one of [\"QuillomatSet\",\"QuillomatRule\",\"None\"] expected, but is: Rule\n"},
      {R"({"key": "k", "reference_kind": "None"})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object);
    seen_uuid_map seen;
    EXPECT_EQ(verify_extension_json_value(parse(c.object), "/e", seen), c.expected);
  }
}

}  // namespace
}  // namespace quillomat
