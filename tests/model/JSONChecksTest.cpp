/*
 * Feeds small JSON objects to the property checks and compares the returned text exactly. A check
 * returns an empty string when the object passes; otherwise it returns one line that starts with
 * the caller's path plus the property name. Table rows pair a check with an object and the
 * expected text, and a loop runs them. The UUID uniqueness check also carries a map from call to
 * call, so its cases are sequences of records instead of single objects.
 */
#include <functional>
#include <string>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "model/QuillomatJSONChecks.h"

namespace quillomat::internal {
namespace {

using check_fn = std::function<std::string(const boost::json::object&)>;

// The object is returned by value, so it does not depend on the parsed temporary. A syntax error
// makes parse throw, which fails the test before the check runs.
boost::json::object parse_object(const std::string& text) { return boost::json::parse(text).as_object(); }

// One row of the property table. The row's callable binds the path and the property names, so
// checks with different argument lists can share one loop that passes just the object.
struct check_case {
  const char* name;
  // Rows supply generic lambdas; the const object in check_fn's signature makes auto& deduce a
  // const reference.
  check_fn check;
  // A std::string, as some rows join the JSON from pieces at run time.
  std::string object;
  std::string expected;
};

// The text depends on how the property fails. An absent string gives "/name string expected", and
// the value 5 under path "/a/0" gives "/a/0/name string expected but is: int64". A value of the
// wrong JSON type is reported by its type name, whereas a string with the wrong content is quoted
// itself, as in "/subscription_url URL string expected but is: a/b".
TEST(JSONChecks, PropertyChecks) {
  // '!' is outside the base64 alphabet, so the value fails on content and is quoted in the
  // message.
  const std::string long_bad(300, '!');
  // The quote stops after 100 bytes, so 300 marks come back as 100.
  const std::string cut_bad(100, '!');
  // 99 ASCII letters then a two-byte character: the 100-byte cut falls inside it.
  const std::string long_non_ascii = std::string(99, 'a') + "\xC3\xA9" + std::string(50, 'b');
  // Optional checks accept an absent property, but null fails for booleans, integers, strings and
  // timestamps and passes for objects. Empty strings differ too: URL, quoted-printable and
  // optional timestamp take them; timestamp, UUID and SHA do not. Integer checks go by the stored
  // type, so 1.0 fails as a double while 18446744073709551615 passes. For long_non_ascii the quote
  // backs up to 99 bytes, so no half character is left. The DEL row needs an ordinary literal, as
  // a raw one would keep \x7f as four characters.
  const check_case cases[] = {
      {"any kind, present", [](auto& o) { return expect_properties(o, "", {"a"}); }, R"({"a": null})", ""},
      {"any kind, missing", [](auto& o) { return expect_properties(o, "/x", {"a"}); }, R"({})", "/x/a expected\n"},
      {"boolean", [](auto& o) { return expect_boolean_properties(o, "", {"enabled"}); }, R"({"enabled": true})", ""},
      {"boolean missing", [](auto& o) { return expect_boolean_properties(o, "", {"enabled"}); }, R"({})",
       "/enabled boolean expected\n"},
      {"optional boolean null", [](auto& o) { return expect_optional_boolean_properties(o, "", {"enabled"}); },
       R"({"enabled": null})", "/enabled boolean expected but is: null\n"},
      {"optional boolean missing", [](auto& o) { return expect_optional_boolean_properties(o, "", {"enabled"}); },
       R"({})", ""},
      {"integer from double", [](auto& o) { return expect_integer_properties(o, "/r", {"n"}); }, R"({"n": 1.0})",
       "/r/n integer expected but is: double\n"},
      {"integer uint64", [](auto& o) { return expect_integer_properties(o, "", {"n"}); },
       R"({"n": 18446744073709551615})", ""},
      {"integer missing", [](auto& o) { return expect_integer_properties(o, "", {"n"}); }, R"({})",
       "/n integer expected\n"},
      {"optional integer string", [](auto& o) { return expect_optional_integer_properties(o, "", {"n"}); },
       R"({"n": "1"})", "/n integer expected but is: string\n"},
      {"optional integer null", [](auto& o) { return expect_optional_integer_properties(o, "", {"n"}); },
       R"({"n": null})", "/n integer expected but is: null\n"},
      {"number double", [](auto& o) { return expect_optional_number_properties(o, "", {"rank"}); },
       R"({"rank": 1.5})", ""},
      {"number int64", [](auto& o) { return expect_optional_number_properties(o, "", {"rank"}); },
       R"({"rank": -3})", ""},
      {"number bool", [](auto& o) { return expect_optional_number_properties(o, "", {"rank"}); },
       R"({"rank": true})", "/rank number expected but is: bool\n"},
      {"object array", [](auto& o) { return expect_object_properties(o, "", {"p"}); }, R"({"p": []})",
       "/p object expected but is: array\n"},
      {"object missing", [](auto& o) { return expect_object_properties(o, "", {"p"}); }, R"({})",
       "/p object expected\n"},
      {"optional object null", [](auto& o) { return expect_optional_object_properties(o, "", {"import_options_json"}); },
       R"({"import_options_json": null})", ""},
      {"optional object string", [](auto& o) { return expect_optional_object_properties(o, "", {"p"}); },
       R"({"p": "x"})", "/p object expected but is: string\n"},
      {"string int", [](auto& o) { return expect_string_properties(o, "/a/0", {"name"}); }, R"({"name": 5})",
       "/a/0/name string expected but is: int64\n"},
      {"string missing", [](auto& o) { return expect_string_properties(o, "", {"name"}); }, R"({})",
       "/name string expected\n"},
      {"optional string null", [](auto& o) { return expect_optional_string_properties(o, "", {"s"}); },
       R"({"s": null})", "/s string expected but is: null\n"},
      {"non-empty empty", [](auto& o) { return expect_non_empty_string_properties(o, "", {"file_path"}); },
       R"({"file_path": ""})", "/file_path non-empty string required\n"},
      {"non-empty kind", [](auto& o) { return expect_non_empty_string_properties(o, "", {"file_path"}); },
       R"({"file_path": {}})", "/file_path string expected but is: object\n"},
      {"non-empty missing", [](auto& o) { return expect_non_empty_string_properties(o, "", {"file_path"}); },
       R"({})", "/file_path string expected\n"},
      {"base64 ok", [](auto& o) { return expect_base64_properties(o, "", {"expansion"}); },
       R"({"expansion": "aGVsbG8="})", ""},
      {"base64 kind", [](auto& o) { return expect_base64_properties(o, "", {"expansion"}); },
       R"({"expansion": 3})", "/expansion base64 string expected but is: int64\n"},
      {"base64 missing", [](auto& o) { return expect_base64_properties(o, "", {"expansion"}); }, R"({})",
       "/expansion base64 string expected\n"},
      {"base64 long value cut", [](auto& o) { return expect_base64_properties(o, "", {"expansion"}); },
       R"({"expansion": ")" + long_bad + R"("})", "/expansion base64 string expected but is: " + cut_bad + "\n"},
      {"quoted-printable ok", [](auto& o) { return expect_quoted_printable_properties(o, "", {"e"}); },
       R"({"e": "a=3Db"})", ""},
      {"quoted-printable empty", [](auto& o) { return expect_quoted_printable_properties(o, "", {"e"}); },
       R"({"e": ""})", ""},
      {"quoted-printable DEL", [](auto& o) { return expect_quoted_printable_properties(o, "", {"e"}); },
       "{\"e\": \"a\x7f\"}", "/e quoted-printable string expected but is: a\x7f\n"},
      {"quoted-printable cut at a character",
       [](auto& o) { return expect_quoted_printable_properties(o, "", {"e"}); },
       R"({"e": ")" + long_non_ascii + R"("})",
       "/e quoted-printable string expected but is: " + std::string(99, 'a') + "\n"},
      {"timestamp ok", [](auto& o) { return expect_timestamp_properties(o, "", {"timestamp"}); },
       R"({"timestamp": "2024-05-06T07:08:09.123Z"})", ""},
      {"timestamp empty", [](auto& o) { return expect_timestamp_properties(o, "", {"timestamp"}); },
       R"({"timestamp": ""})", "/timestamp ISO UTC timestamp string expected but is: \n"},
      {"timestamp offset", [](auto& o) { return expect_timestamp_properties(o, "", {"timestamp"}); },
       R"({"timestamp": "2024-05-06T07:08:09.123+01:00"})",
       "/timestamp ISO UTC timestamp string expected but is: 2024-05-06T07:08:09.123+01:00\n"},
      {"timestamp no such day", [](auto& o) { return expect_timestamp_properties(o, "", {"timestamp"}); },
       R"({"timestamp": "2024-02-30T00:00:00Z"})",
       "/timestamp ISO UTC timestamp string expected but is: 2024-02-30T00:00:00Z\n"},
      {"timestamp not writable", [](auto& o) { return expect_timestamp_properties(o, "", {"timestamp"}); },
       R"({"timestamp": "1900-01-01T00:00:00Z"})",
       "/timestamp ISO UTC timestamp string expected but is: 1900-01-01T00:00:00Z\n"},
      {"timestamp last writable", [](auto& o) { return expect_timestamp_properties(o, "", {"timestamp"}); },
       R"({"timestamp": "3001-01-19T21:59:59.999Z"})", ""},
      {"timestamp missing", [](auto& o) { return expect_timestamp_properties(o, "", {"timestamp"}); }, R"({})",
       "/timestamp ISO UTC timestamp string expected\n"},
      {"optional timestamp empty", [](auto& o) { return expect_optional_timestamp_properties(o, "", {"timestamp"}); },
       R"({"timestamp": ""})", ""},
      {"optional timestamp null", [](auto& o) { return expect_optional_timestamp_properties(o, "", {"timestamp"}); },
       R"({"timestamp": null})", "/timestamp ISO UTC timestamp string expected but is: null\n"},
      {"url empty", [](auto& o) { return expect_url_properties(o, "", {"subscription_url"}); },
       R"({"subscription_url": ""})", ""},
      {"url ok", [](auto& o) { return expect_url_properties(o, "", {"subscription_url"}); },
       R"({"subscription_url": "https://example.com/a.qset"})", ""},
      {"url relative", [](auto& o) { return expect_url_properties(o, "", {"subscription_url"}); },
       R"({"subscription_url": "a/b"})", "/subscription_url URL string expected but is: a/b\n"},
      {"url missing", [](auto& o) { return expect_url_properties(o, "", {"subscription_url"}); }, R"({})",
       "/subscription_url URL string expected\n"},
      {"optional url kind", [](auto& o) { return expect_optional_url_properties(o, "", {"u"}); }, R"({"u": 1})",
       "/u URL string expected but is: int64\n"},
      {"uuid ok", [](auto& o) { return expect_uuid_properties(o, "", {"set_uuid"}); },
       R"({"set_uuid": "0A6E2F43-0C3A-4C1B-9D61-3A3E0F6C1B2A"})", ""},
      {"uuid empty", [](auto& o) { return expect_uuid_properties(o, "", {"set_uuid"}); }, R"({"set_uuid": ""})",
       "/set_uuid UUID string expected but is: \n"},
      {"uuid missing", [](auto& o) { return expect_uuid_properties(o, "", {"set_uuid"}); }, R"({})",
       "/set_uuid UUID string expected\n"},
      {"optional uuid braces", [](auto& o) { return expect_optional_uuid_properties(o, "", {"uuid"}); },
       R"({"uuid": "{0a6e2f43-0c3a-4c1b-9d61-3a3e0f6c1b2a}"})",
       "/uuid UUID string expected but is: {0a6e2f43-0c3a-4c1b-9d61-3a3e0f6c1b2a}\n"},
      {"sha ok", [](auto& o) { return expect_optional_sha_properties(o, "", {"expansion_sha"}); },
       R"({"expansion_sha": "sha256:)" + std::string(64, 'a') + R"("})", ""},
      {"sha empty", [](auto& o) { return expect_optional_sha_properties(o, "", {"expansion_sha"}); },
       R"({"expansion_sha": ""})", "/expansion_sha SHA string expected but is: \n"},
      {"first failing name only", [](auto& o) { return expect_optional_string_properties(o, "", {"a", "b", "c"}); },
       R"({"a": "x", "b": 1, "c": 2})", "/b string expected but is: int64\n"},
      {"names in list order", [](auto& o) { return expect_string_properties(o, "", {"b", "a"}); }, R"({"c": 1})",
       "/b string expected\n"},
      {"word ok", [](auto& o) { return expect_string_property_with_values(o, "", "kind", {"regular", "quick"}, true); },
       R"({"kind": "quick"})", ""},
      {"word outside",
       [](auto& o) { return expect_string_property_with_values(o, "", "kind", {"regular", "quick"}, true); },
       R"({"kind": "Quick"})", "/kind one of [\"regular\",\"quick\"] expected, but is: Quick\n"},
      {"word missing required",
       [](auto& o) { return expect_string_property_with_values(o, "", "kind", {"regular"}, true); }, R"({})",
       "/kind string expected\n"},
      {"word missing optional",
       [](auto& o) { return expect_string_property_with_values(o, "", "kind", {"regular"}, false); }, R"({})", ""},
      {"word kind", [](auto& o) { return expect_string_property_with_values(o, "", "kind", {"regular"}, false); },
       R"({"kind": []})", "/kind string expected but is: array\n"},
      {"word empty list", [](auto& o) { return expect_string_property_with_values(o, "", "kind", {}, true); },
       R"({"kind": "anything"})", ""},
      {"word list escapes", [](auto& o) { return expect_string_property_with_values(o, "", "k", {"a\"b"}, true); },
       R"({"k": "c"})", "/k one of [\"a\\\"b\"] expected, but is: c\n"},
      {"array element kind",
       [](auto& o) { return expect_string_array_property_with_values(o, "", "options", {"case_match"}); },
       R"({"options": ["case_match", 3]})", "/options/1 string expected but is: int64\n"},
      {"array element word",
       [](auto& o) { return expect_string_array_property_with_values(o, "/v", "options", {"local", "synced"}); },
       R"({"options": ["local", "x", 4]})", "/v/options/1 one of [\"local\",\"synced\"] expected, but is: x\n"},
      {"array missing", [](auto& o) { return expect_string_array_property_with_values(o, "", "options", {"a"}); },
       R"({})", "/options array expected\n"},
      {"array kind", [](auto& o) { return expect_string_array_property_with_values(o, "", "options", {"a"}); },
       R"({"options": "a"})", "/options array expected but is: string\n"},
      {"array empty", [](auto& o) { return expect_string_array_property_with_values(o, "", "options", {"a"}); },
       R"({"options": []})", ""},
      {"array any strings", [](auto& o) { return expect_string_array_property_with_values(o, "", "keywords", {}); },
       R"({"keywords": ["x", "y"]})", ""},
  };
  // A check reports just its first failure, so a row expects at most one line. With a valid, b = 1
  // and c = 2, the text names b alone; with b and a both absent, list order decides and b is
  // named. Array elements follow the same rule: ["local", "x", 4] stops at index 1. An empty word
  // list puts no limit on the words.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole-string equality also pins the trailing newline, which keeps joined texts one per line.
    EXPECT_EQ(c.check(parse_object(c.object)), c.expected);
  }
}

// seen_uuid_map is the check's memory: a UUID already in it is reported together with the path
// where it was first met. Comparison is by UUID and not by text, so upper case, braces and the 32
// plain digits of one UUID collide, while the message quotes the spelling of the failing record.
// An absent uuid passes and nil fails.
TEST(JSONChecks, UniqueUuids) {
  const std::string a = "0a6e2f43-0c3a-4c1b-9d61-3a3e0f6c1b2a";
  struct unique_case {
    const char* name;
    // Order is significant: the earlier record of an equal pair passes and the later one fails.
    std::vector<std::pair<std::string, std::string>> records;  // (path, object)
    std::vector<std::string> expected;                         // one text per record
  };
  // In "first position kept" both /y and /z are told they duplicate /x, so a duplicate must not
  // replace the stored position. Braces count only as a pair: "{" without its "}" is malformed, as
  // is one extra character after a valid UUID. The braced form passes here, though
  // expect_optional_uuid_properties rejects it in the table above.
  const unique_case cases[] = {
      {"duplicate names both positions",
       {{"/sets/0", R"({"uuid": ")" + a + R"("})"}, {"/sets/1", R"({"uuid": ")" + a + R"("})"}},
       {"", "/sets/1/uuid unique UUID string expected but " + a + " is duplicate of /sets/0/uuid\n"}},
      {"case does not matter",
       {{"/rules/0", R"({"uuid": ")" + a + R"("})"}, {"/rules/1", R"({"uuid": "0A6E2F43-0C3A-4C1B-9D61-3A3E0F6C1B2A"})"}},
       {"", "/rules/1/uuid unique UUID string expected but 0A6E2F43-0C3A-4C1B-9D61-3A3E0F6C1B2A is duplicate of "
            "/rules/0/uuid\n"}},
      {"braces and plain digits are the same UUID",
       {{"/a", R"({"uuid": "{)" + a + R"(}"})"}, {"/b", R"({"uuid": "0a6e2f430c3a4c1b9d613a3e0f6c1b2a"})"}},
       {"", "/b/uuid unique UUID string expected but 0a6e2f430c3a4c1b9d613a3e0f6c1b2a is duplicate of /a/uuid\n"}},
      {"first position kept",
       {{"/x", R"({"uuid": ")" + a + R"("})"}, {"/y", R"({"uuid": ")" + a + R"("})"},
        {"/z", R"({"uuid": ")" + a + R"("})"}},
       {"", "/y/uuid unique UUID string expected but " + a + " is duplicate of /x/uuid\n",
        "/z/uuid unique UUID string expected but " + a + " is duplicate of /x/uuid\n"}},
      {"nil", {{"", R"({"uuid": "00000000-0000-0000-0000-000000000000"})"}},
       {"/uuid UUID string expected but is: 00000000-0000-0000-0000-000000000000\n"}},
      {"malformed and trailing text",
       {{"", R"({"uuid": "not-a-uuid"})"}, {"", R"({"uuid": ")" + a + R"(x"})"}, {"", R"({"uuid": "{)" + a + R"("})"}},
       {"/uuid UUID string expected but is: not-a-uuid\n", "/uuid UUID string expected but is: " + a + "x\n",
        "/uuid UUID string expected but is: {" + a + "\n"}},
      {"kind", {{"", R"({"uuid": 12})"}}, {"/uuid UUID string expected but is: int64\n"}},
      {"absent", {{"", R"({})"}}, {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts empty for each case. Several rows reuse the same UUID, so a map kept across cases
    // would turn their first records into duplicates.
    seen_uuid_map seen;
    // Guards the indexing of expected below. ASSERT_EQ leaves the whole test function, so a
    // mismatch also skips the remaining cases.
    ASSERT_EQ(c.records.size(), c.expected.size());
    for (std::size_t i = 0; i < c.records.size(); ++i) {
      // One call fills seen and the next reads it, so records must go through in order. In the
      // first row, record 0 stores its position and returns an empty text; record 1 finds it and
      // names /sets/0/uuid.
      EXPECT_EQ(expect_optional_unique_uuid_properties(seen, parse_object(c.records[i].second), c.records[i].first,
                                                       {"uuid"}),
                c.expected[i]);
    }
  }
}

// This check takes the array itself and a path that already names it. A wrong length is reported
// against that path, and an element failure adds the index: the 2.5 in [1, 2.5] is reported at
// /p/unevaluated_positions/0/1.
TEST(JSONChecks, IntegerArrays) {
  struct array_case {
    const char* array;
    std::size_t size;
    const char* expected;
  };
  // An integer above the int64 range still counts as an integer. In ["1", null] both elements are
  // wrong, and the text stops at index 0.
  const array_case cases[] = {
      {"[1, 2]", 2, ""},
      {"[1, 18446744073709551615]", 2, ""},
      {"[1]", 2, "/p/unevaluated_positions/0 is not an integer array of size 2\n"},
      {"[1, 2.5]", 2, "/p/unevaluated_positions/0/1 integer expected but is: double\n"},
      {"[\"1\", null]", 2, "/p/unevaluated_positions/0/0 integer expected but is: string\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.array);
    // The parsed temporary lives until the end of the full expression, so the array taken from it
    // stays valid during the call.
    EXPECT_EQ(expect_integer_array_property(boost::json::parse(c.array).as_array(), "/p/unevaluated_positions/0",
                                            c.size),
              c.expected);
  }
}

TEST(JSONChecks, WordLookupAndKindNames) {
  // "a" appears twice to show that the first match wins: the lookup gives index 0, not 2.
  static constexpr std::string_view words[] = {"a", "b", "a"};
  const word_span list(words);
  // The lookup returns an iterator, so subtracting begin() turns a hit into an index, and a miss
  // equals end().
  EXPECT_EQ(json_string_in_list(list, boost::json::string("a")) - list.begin(), 0);
  EXPECT_EQ(json_string_in_list(list, boost::json::string("b")) - list.begin(), 1);
  EXPECT_EQ(json_string_in_list(list, boost::json::string("A")), list.end());
  // With an empty list even an empty string is not found.
  const word_span none;
  EXPECT_EQ(json_string_in_list(none, boost::json::string("")), none.end());
  // The name follows from how Boost.JSON stores a number, not from its value. 9223372036854775808
  // is one above the int64 maximum and so becomes uint64; 1e2 equals 100 but is a double because
  // of its exponent, and 1.0 because of its fraction.
  const std::pair<const char*, const char*> kinds[] = {
      {"null", "null"},     {"true", "bool"},          {"-1", "int64"},           {"9223372036854775808", "uint64"},
      {"1e2", "double"},    {"1.0", "double"},         {"\"\"", "string"},        {"[]", "array"},
      {"{}", "object"},
  };
  // Streaming text names the failing input, which does the job of SCOPED_TRACE in the other loops.
  for (const auto& [text, kind] : kinds) EXPECT_EQ(json_kind_name(boost::json::parse(text)), kind) << text;
}

}  // namespace
}  // namespace quillomat::internal
