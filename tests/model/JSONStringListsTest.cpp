/*
 * Checks the conversion of JSON text to lists and maps of strings and of lists back to text. The
 * readers intern strings in a pool passed by the caller, skip entries of the wrong type, and
 * answer unusable text with an empty result and a log message, so the tests look at both the
 * result and the log.
 */
#include <string>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "model/QuillomatJSONStringLists.h"
#include "support/LogCapture.h"

namespace quillomat {
namespace {

// Copies the elements into owned strings, which can be compared and do not depend on the pool.
std::vector<std::string> strings(const string_list& list) { return {list.begin(), list.end()}; }

TEST(JSONStringLists, ListsFromText) {
  struct list_case {
    const char* text;
    std::vector<std::string> expected;
    const char* warning;
  };
  // A wrong element costs only itself, but a wrong top level or a syntax error costs the whole
  // list. Order and duplicates are kept.
  const list_case cases[] = {
      {R"(["a", 1, "b"])", {"a", "b"}, "skipping non-string element in string vector JSON: int64"},
      {R"({"x": 1})", {}, "string vector JSON is not of an array but a object"},
      {"[\"a\",", {}, "parsing string vector JSON failed with error: "},
      {"[\"a\", /* comment */ \"b\",]", {"a", "b"}, nullptr},
      {"[\"a\", \"b\", \"c\", \"d\", \"e\", \"a\"]", {"a", "b", "c", "d", "e", "a"}, nullptr},
      {"[]", {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    string_pool pool;
    test::LogCapture log;
    EXPECT_EQ(strings(vector_from_json_string(c.text, pool)), c.expected);
    if (c.warning) {
      EXPECT_TRUE(log.contains(c.warning));
    } else {
      EXPECT_TRUE(log.lines().empty());
    }
  }
}

TEST(JSONStringLists, ListStringsAreInternedInThePool) {
  string_pool pool;
  const auto list = vector_from_json_string(R"(["same", "same"])", pool);
  ASSERT_EQ(list.size(), 2u);
  // Compares addresses, not contents: both elements refer to the one stored copy, so the pool has
  // to outlive the list.
  EXPECT_EQ(list[0].data(), list[1].data());
  EXPECT_TRUE(pool.owns(list[0]));
  EXPECT_EQ(pool.size(), 1u);
  // Both elements asked the pool for their string, yet it stored one: two requests, size 1.
  EXPECT_EQ(pool.request_count(), 2u);
}

TEST(JSONStringLists, NestingDeeperThan32IsRejected) {
  string_pool pool;
  test::LogCapture log;
  // Balanced, so only the depth of 40 is at fault. The log check matters, as an accepted text
  // would give an empty list too, its sole element being no string.
  const std::string deep = std::string(40, '[') + std::string(40, ']');
  EXPECT_TRUE(vector_from_json_string(deep, pool).empty());
  EXPECT_TRUE(log.contains("parsing string vector JSON failed with error"));
}

TEST(JSONStringLists, MapsFromText) {
  struct map_case {
    const char* text;
    std::vector<std::pair<std::string, std::string>> expected;
    const char* warning;
  };
  // The map iterates by key, so "z" before "a" in the text comes out as "a", "z".
  const map_case cases[] = {
      {R"({"a": "1", "b": true})", {{"a", "1"}}, "skipping non-string value for key 'b' in string map JSON: bool"},
      {R"({"z": "1", "a": "2"})", {{"a", "2"}, {"z", "1"}}, nullptr},
      {R"(["a"])", {}, "string map JSON is not of an object but a array"},
      {"{", {}, "parsing string map from JSON failed with error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    string_pool pool;
    test::LogCapture log;
    const string_map map = map_from_json_string(c.text, pool);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& [key, value] : map) got.emplace_back(key, std::string(value));
    EXPECT_EQ(got, c.expected);
    if (c.warning) {
      EXPECT_TRUE(log.contains(c.warning));
    }
  }
}

TEST(JSONStringLists, ListsWritten) {
  EXPECT_EQ(internal::vector_to_json_string(string_list{}), "[]");
  EXPECT_TRUE(internal::vector_to_json_array(string_list{}, {}).empty());
  // The writer needs no pool, so plain literals do; only reading back takes one. Quotes are
  // escaped and the empty string stays an element.
  const string_list list{"a", "b \"quoted\"", ""};
  EXPECT_EQ(internal::vector_to_json_string(list), R"(["a","b \"quoted\"",""])");
  string_pool pool;
  EXPECT_EQ(strings(vector_from_json_string(internal::vector_to_json_string(list), pool)),
            (std::vector<std::string>{"a", "b \"quoted\"", ""}));
}

}  // namespace
}  // namespace quillomat
