/*
 * Checks the options handed to importers and writes the outcome of an import as JSON. Importers
 * with options get their document checked member by member, while those without any accept every
 * object and only warn about its members. The result writer builds the nested lists from the
 * inside out, skipped lines and rules first, then their set, then the whole, all on one storage.
 */
#include "model/QuillomatJSONImport.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <fmt/format.h>

#include "foundation/BoostUtilsJson.h"
#include "foundation/DateUtils.h"
#include "foundation/Logger.h"
#include "foundation/StringUtilsUtf8.h"
#include "model/QuillomatJSONChecks.h"

namespace quillomat {

std::string verify_import_options_json_value(const boost::json::value& value) {
  const boost::json::object* object = value.if_object();
  if (object == nullptr) return "/ is not an object\n";
  // The options sit at the root of their document, hence the empty path in front of the member
  // names.
  std::string errors =
      internal::expect_string_property_with_values(*object, "", "value_separator", {"comma", "semicolon"}, false);
  errors += internal::expect_optional_boolean_properties(*object, "", {"has_header"});
  return errors;
}

std::string verify_ignored_import_options_json(std::string_view options_text, std::string_view importer_name) {
  if (options_text.empty()) return {};
  if (!is_valid_utf8(options_text)) {
    return fmt::format("invalid {} import options JSON: invalid UTF8 input encoding", importer_name);
  }
  // A byte order mark is itself valid UTF-8, so the check above lets it through and it needs a
  // test of its own. Testing it before the parse gives a message that names the cause.
  if (options_text.size() >= 3 && options_text.substr(0, 3) == "\xEF\xBB\xBF") {
    return fmt::format("invalid {} import options JSON: UTF8 begins with BOM", importer_name);
  }
  boost::system::error_code ec;
  const boost::json::value value = parse_json(options_text, make_json_arena(), ec);
  if (ec) return fmt::format("invalid {} import options JSON: {}", importer_name, ec.message());
  const boost::json::object* object = value.if_object();
  if (object == nullptr) return fmt::format("invalid {} import options JSON: expected a JSON object", importer_name);
  // Unsupported options do not stop the import: {"has_header": true} logs that name and returns
  // the empty text, which means success. An empty object passes without a warning.
  if (!object->empty()) {
    std::string names;
    for (const auto& member : *object) {
      if (!names.empty()) names += ", ";
      names.append(member.key().data(), member.key().size());
    }
    QLOG_WARN("{} import ignores unsupported import options: {}", importer_name, names);
  }
  return {};
}

boost::json::value parse_import_options_json_string(std::string_view text, boost::json::storage_ptr storage) {
  return parse_json_document(text, std::move(storage), "CSVFormat");
}

namespace internal {

boost::json::value import_result_to_json_value(const QuillomatImportResult& result, boost::json::storage_ptr storage) {
  boost::json::array sets(storage);
  sets.reserve(result.imported_sets.size());
  for (const QuillomatImportSetResult& set : result.imported_sets) {
    // Shares the storage of the outer document, so the moves into the set's object below transfer
    // memory and do not copy elements.
    boost::json::array lines(storage);
    lines.reserve(set.skipped_lines.size());
    for (std::int32_t line : set.skipped_lines) lines.push_back(line);
    boost::json::array rules(storage);
    rules.reserve(set.skipped_rules.size());
    for (const QuillomatImportSkippedRule& rule : set.skipped_rules) {
      boost::json::object skipped(storage);
      skipped.reserve(2);
      skipped.emplace("abbreviation", rule.abbreviation);
      skipped.emplace("reason", rule.reason);
      rules.push_back(std::move(skipped));
    }
    boost::json::object object(storage);
    object.reserve(6);
    object.emplace("set_uuid", to_string(set.set_uuid));
    object.emplace("set_name", set.set_name);
    object.emplace("imported_count", set.imported_count);
    object.emplace("skipped_count", set.skipped_count);
    object.emplace("skipped_lines", std::move(lines));
    object.emplace("skipped_rules", std::move(rules));
    sets.push_back(std::move(object));
  }
  boost::json::object object(storage);
  object.reserve(5);
  object.emplace("uuid", to_string(result.uuid));
  object.emplace("timestamp", to_utc_iso_time_stamp_str(result.timestamp));
  // Both totals are written as the result carries them; they are not summed from the sets here.
  object.emplace("total_imported_count", result.total_imported_count);
  object.emplace("total_skipped_count", result.total_skipped_count);
  object.emplace("imported_sets", std::move(sets));
  return boost::json::value(std::move(object));
}

std::string import_result_to_json_string(const QuillomatImportResult& result) {
  // The temporary value lives to the end of the whole expression, so its arena is still there
  // while serialize reads it.
  return boost::json::serialize(import_result_to_json_value(result, make_json_arena()));
}

}  // namespace internal
}  // namespace quillomat
