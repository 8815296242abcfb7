/*
 * Checks the JSON printer and the two parsing helpers against exact texts and error results. The
 * printer tests compare whole outputs, so a change of one tab or digit shows. The parsing tests
 * cover parse_json, which reports through an error code, and parse_json_document, which logs a
 * failure and returns its message as a JSON string.
 */
#include "foundation/BoostUtilsJson.h"

#include <sstream>
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "support/LogCapture.h"

namespace quillomat {
namespace {

namespace json = boost::json;

TEST(PrettyPrintJson, Layout) {
  struct Case {
    const char* input;
    const char* printed;
  };
  // Members and elements go on their own lines, one tab per level, while empty containers stay on
  // one line. Doubles are printed with six significant digits, so 3.14159265 gives 3.14159. The
  // largest unsigned 64-bit integer must keep all its digits and so can't pass through a double.
  const Case cases[] = {
      {R"({"a":[1,{}],"b":"say \"hi\""})", "{\n\t\"a\": [\n\t\t1,\n\t\t{}\n\t],\n\t\"b\": \"say \\\"hi\\\"\"\n}"},
      {"null", "null"},
      {"true", "true"},
      {"false", "false"},
      {"[]", "[]"},
      {"{}", "{}"},
      {"-7", "-7"},
      {"18446744073709551615", "18446744073709551615"},
      {"0.1", "0.1"},
      {"3.14159265", "3.14159"},
      {"1e20", "1e+20"},
      {R"("tab\t nl\n back\\ é \u0001")", R"("tab\t nl\n back\\ é \u0001")"},
      // Members keep their stored order, nesting indents by depth.
      {R"({"z":1,"a":[[[]],[2]]})", "{\n\t\"z\": 1,\n\t\"a\": [\n\t\t[\n\t\t\t[]\n\t\t],\n\t\t[\n\t\t\t2\n\t\t]\n\t]\n}"},
      {R"([{"k":"v"},[]])", "[\n\t{\n\t\t\"k\": \"v\"\n\t},\n\t[]\n]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(pretty_print_json_to_string(json::parse(c.input)), c.printed);
  }
  EXPECT_EQ(pretty_print_json_to_string(json::value(2.0 / 3.0)), "0.666667");
}

// The "x=" written beforehand must survive: the printer appends to the caller's stream.
TEST(PrettyPrintJson, UsesTheStreamAndReturnsIt) {
  std::ostringstream os;
  os << "x=";
  std::ostream& same = pretty_print_json(os, json::value(0.5));
  EXPECT_EQ(&same, &os);
  EXPECT_EQ(os.str(), "x=0.5");
}

TEST(PrettyPrintJson, DeepNesting) {
  // The output grows with the square of the depth, so keep it moderate.
  constexpr int depth = 1000;
  json::value root = json::array();
  json::value* inner = &root;
  // Starts at 1 because the root is already the first of the 1000 arrays. Each array gets a single
  // element, so the pointer to the innermost one stays valid.
  for (int i = 1; i < depth; ++i) {
    inner = &inner->get_array().emplace_back(json::array());
  }
  inner->get_array().emplace_back(1);
  std::string expected;
  // The bracket at depth i has i tabs before it. The closing loop runs backwards and puts its line
  // feed first, so the text ends without one.
  for (int i = 0; i < depth; ++i) expected += std::string(i, '\t') + "[\n";
  expected += std::string(depth, '\t') + "1";
  for (int i = depth - 1; i >= 0; --i) expected += "\n" + std::string(i, '\t') + "]";
  EXPECT_EQ(pretty_print_json_to_string(root), expected);
}

TEST(JsonParsing, SharedOptions) {
  struct Case {
    std::string text;
    bool parses;
  };
  // Comments and trailing commas are accepted, and nesting is allowed to a depth of exactly 32.
  // Broken UTF-8, lone surrogates, Infinity and NaN are refused.
  const Case cases[] = {
      {R"({"a": 1, /* note */ "b": [1, 2,], // end
})",
       true},
      {std::string(32, '[') + std::string(32, ']'), true},
      {std::string(33, '[') + std::string(33, ']'), false},
      {"{\"a\": \"\xC3\x28\"}", false},       // invalid UTF-8
      {R"({"a": "\uD800"})", false},           // lone surrogate escape
      {R"({"a": Infinity})", false},
      {R"({"a": NaN})", false},
      {"{", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    boost::system::error_code ec;
    json::value v = parse_json(c.text, make_json_arena(), ec);
    EXPECT_EQ(!ec, c.parses) << ec.message();
  }
}

TEST(JsonParsing, DocumentParserTurnsErrorsIntoStrings) {
  {
    test::LogCapture log;
    json::value v = parse_json_document("{", make_json_arena(), "QuillomatModel");
    // A failed parse still returns a value, so callers have to check its kind before they use it
    // as an object.
    ASSERT_TRUE(v.is_string());
    const std::string text(v.get_string());
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(text.rfind("parsing QuillomatModel from JSON failed with error: ", 0), 0u) << text;
    EXPECT_TRUE(log.contains(text));
    EXPECT_EQ(log.count(spdlog::level::warn), 1u);
  }
  test::LogCapture log;
  json::storage_ptr arena = make_json_arena();
  // The trailing comma shows that documents are read with the same lenient options as above.
  json::value v = parse_json_document(R"({"timestamp": "x",})", arena, "QuillomatModel");
  ASSERT_TRUE(v.is_object());
  // The result must live in the arena passed in, not in the default storage.
  EXPECT_EQ(v.storage().get(), arena.get());
  EXPECT_EQ(v.at("timestamp").as_string(), "x");
  EXPECT_EQ(log.lines().size(), 0u);
}

}  // namespace
}  // namespace quillomat
