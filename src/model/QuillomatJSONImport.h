#pragma once
// The importers' documents: the verifiers of their options and the common import result.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include "foundation/BoostUtilsUuid.h"
#include "foundation/DateUtilsTimePoint.h"

namespace quillomat {

struct QuillomatImportSkippedRule {
  std::string abbreviation;
  std::string reason;
};

struct QuillomatImportSetResult {
  interned_uuid set_uuid = nil_uuid();
  std::string set_name;
  std::int32_t imported_count = 0;
  std::int32_t skipped_count = 0;
  std::vector<std::int32_t> skipped_lines;
  std::vector<QuillomatImportSkippedRule> skipped_rules;
};

struct QuillomatImportResult {
  interned_uuid uuid = nil_uuid();
  time_point timestamp{};
  std::int32_t total_imported_count = 0;
  std::int32_t total_skipped_count = 0;
  std::vector<QuillomatImportSetResult> imported_sets;
};

// The CSV importer's options: {"value_separator": "comma" | "semicolon", "has_header": bool}.
std::string verify_import_options_json_value(const boost::json::value& value);

// For importers that take no options: the empty text and any JSON object pass (the names of
// its members are logged as ignored); else one error line without "\n" naming the importer.
std::string verify_ignored_import_options_json(std::string_view options_text, std::string_view importer_name);

// The syntax error convention of the document parsers: a JSON string with the message.
boost::json::value parse_import_options_json_string(std::string_view text, boost::json::storage_ptr storage);

namespace internal {

boost::json::value import_result_to_json_value(const QuillomatImportResult& result, boost::json::storage_ptr storage);
// Built on a 1 KiB arena, compact.
std::string import_result_to_json_string(const QuillomatImportResult& result);

}  // namespace internal
}  // namespace quillomat
