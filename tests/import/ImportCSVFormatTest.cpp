/*
 * Turns JSON import options into a CSV format, checking accepted objects against expected fields
 * and refused values for an empty result and a logged error.
 */
#include <string>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "import/QuillomatImportCSVFormat.h"
#include "support/LogCapture.h"

namespace quillomat {
namespace {

TEST(ImportCSVFormat, FromImportOptions) {
  struct format_case {
    const char* json;
    char delimiter;
    std::optional<std::size_t> header_row;
    std::vector<std::string> column_names;
  };
  const std::vector<std::string> columns{"abbreviation", "expansion"};
  // Naming has_header, even as false, empties the default column names. True sets header row 0,
  // false leaves it unset.
  const format_case cases[] = {
      {"{}", ',', std::nullopt, columns},
      {R"({"value_separator": "semicolon"})", ';', std::nullopt, columns},
      {R"({"value_separator": "comma", "has_header": true})", ',', 0, {}},
      {R"({"has_header": false})", ',', std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto format = import_options_from_json_value(boost::json::parse(c.json));
    ASSERT_TRUE(format);
    EXPECT_EQ(format->delimiter, c.delimiter);
    EXPECT_EQ(format->header_row, c.header_row);
    EXPECT_EQ(format->column_names, c.column_names);
  }
  // Types are strict: the number 1 is not taken as a boolean, and an unknown separator word is
  // refused instead of falling back to the comma.
  for (const char* bad : {"[]", R"({"has_header": 1})", R"({"value_separator": 1})", R"({"value_separator": "tab"})"}) {
    SCOPED_TRACE(bad);
    test::LogCapture log;
    EXPECT_FALSE(import_options_from_json_value(boost::json::parse(bad)));
    EXPECT_TRUE(log.contains("converting CSVFormat from JSON failed with error: "));
  }
  const QuillomatCSVFormat plain;
  EXPECT_EQ(plain.delimiter, ',');
  EXPECT_FALSE(plain.header_row);
}

}  // namespace
}  // namespace quillomat
