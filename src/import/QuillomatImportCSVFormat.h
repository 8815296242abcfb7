#pragma once
// How the CSV reader splits a file: the delimiter, the header row and the column names. The
// CSV import options document is read into it.

#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

namespace quillomat {

struct QuillomatCSVFormat {
  char delimiter = ',';
  // The line that names the columns; none: every line is data.
  std::optional<std::size_t> header_row;
  // Names given to the columns in order when no header row names them.
  std::vector<std::string> column_names;

  // Setting the header row (or none) drops column names given before.
  QuillomatCSVFormat& set_header_row(std::optional<std::size_t> row) {
    header_row = row;
    column_names.clear();
    return *this;
  }
};

// Starts from the default format with the columns "abbreviation" and "expansion";
// "value_separator" "semicolon" gives ';', "comma" ','; "has_header" true reads the names
// from line 0, false makes every line data. Empty, with the error logged, for a value that is
// no object, a member of the wrong kind or another separator.
std::optional<QuillomatCSVFormat> import_options_from_json_value(const boost::json::value& value);

}  // namespace quillomat
