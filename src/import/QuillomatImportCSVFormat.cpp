/*
 * Reads the CSV import options object into a format, turning every exception on the way into a
 * logged warning and an empty result.
 */
#include "import/QuillomatImportCSVFormat.h"

#include <exception>
#include <stdexcept>

#include "foundation/Logger.h"
#include "model/QuillomatJSONMembers.h"
#include "model/QuillomatJSONReading.h"

namespace quillomat {

std::optional<QuillomatCSVFormat> import_options_from_json_value(const boost::json::value& value) {
  try {
    const boost::json::object& object = internal::json_object_or_throw(value);
    QuillomatCSVFormat format;
    // These names survive only when "has_header" is absent.
    format.column_names = {"abbreviation", "expansion"};
    if (auto separator = internal::json_optional_string(object, "value_separator")) {
      if (*separator != "comma" && *separator != "semicolon")
        throw std::invalid_argument("value_separator must be \"comma\" or \"semicolon\"");
      format.delimiter = *separator == "semicolon" ? ';' : ',';
    }
    if (auto has_header = internal::json_optional_bool(object, "has_header")) {
      // Either value clears the column names set above, since set_header_row drops them even when
      // it is given no row.
      format.set_header_row(*has_header ? std::optional<std::size_t>(0) : std::nullopt);
    }
    return format;
  } catch (const std::exception& e) {
    QLOG_WARN("converting CSVFormat from JSON failed with error: {}", e.what());
    return std::nullopt;
  }
}

}  // namespace quillomat
