/*
 * Hands named JSON dumps to dump_debug_file as callbacks, so that the cost of making and
 * formatting a text falls only on a dump that is written. The callbacks refer to the caller's
 * arguments and must therefore run before these functions return.
 */
#include "core/QuillomatCoreDumps.h"

#include <boost/system/error_code.hpp>

#include "db/QuillomatDBCoreServices.h"
#include "foundation/BoostUtilsJson.h"

namespace quillomat::internal {

namespace {

std::string pretty_or_as_is(std::string text) {
  boost::system::error_code ec;
  const boost::json::value value = parse_json(text, make_json_arena(), ec);
  // Text that does not parse is kept unchanged, so a dump of malformed input still shows what was
  // given.
  if (ec) return text;
  return pretty_print_json_to_string(value);
}

}  // namespace

void dump_json_debug_file(std::string_view name, const std::function<std::string()>& make_text) {
  dump_debug_file("jsons", "json", name, [&make_text] { return pretty_or_as_is(make_text()); });
}

void dump_json_debug_file(std::string_view name, std::string_view text) {
  dump_debug_file("jsons", "json", name, [text] { return pretty_or_as_is(std::string(text)); });
}

void dump_json_debug_file(std::string_view name, const boost::json::value& value) {
  dump_debug_file("jsons", "json", name, [&value] { return pretty_print_json_to_string(value); });
}

}  // namespace quillomat::internal
