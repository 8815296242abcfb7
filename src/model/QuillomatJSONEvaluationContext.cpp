/*
 * Converts evaluation contexts from and to JSON and verifies their documents. The reader gives up
 * at the first member it cannot convert, whereas the verifier gathers lines from all its checks.
 * Neither calls the other, and they differ in strictness: the reader does without
 * reference_date_time, reference_time_zone and application_id, which the verifier demands.
 * Variables are nested by scope in JSON but held in one map keyed by scope and name, and positions
 * become ranges with the smaller number first.
 */
#include "model/QuillomatJSONEvaluationContext.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <vector>

#include <boost/json/array.hpp>
#include <fmt/format.h>

#include "foundation/BoostUtilsJson.h"
#include "foundation/DateUtils.h"
#include "foundation/DateUtilsTimeZones.h"
#include "foundation/Logger.h"
#include "model/QuillomatJSONChecks.h"
#include "model/QuillomatJSONMembers.h"
#include "model/QuillomatJSONReading.h"
#include "model/QuillomatJSONVariables.h"

namespace quillomat {

namespace {


// Takes a whole non-negative number in whichever of the three numeric kinds it is stored, so 7 and
// 7.0 both give 7, while -1, 7.5 and non-numbers throw.
std::uint64_t exact_uint64(const boost::json::value& v) {
  if (v.is_uint64()) return v.get_uint64();
  if (v.is_int64() && v.get_int64() >= 0) return static_cast<std::uint64_t>(v.get_int64());
  if (v.is_double()) {
    const double d = v.get_double();
    // The upper bound is 2^64 and is exclusive, because converting a double that large to uint64
    // is undefined. The largest uint64 could not serve as the bound, since no double holds it
    // exactly. NaN fails the comparisons and ends in the throw.
    if (d >= 0.0 && d < 18446744073709551616.0 && std::trunc(d) == d) return static_cast<std::uint64_t>(d);
  }
  throw std::invalid_argument(
      fmt::format("position {} is no unsigned 64-bit integer", internal::json_compact_text(v)));
}

void read_positions(const boost::json::object& object, std::string_view key, lang_output_ranges& ranges) {
  const boost::json::array* list = internal::json_optional_array(object, key);
  if (list == nullptr) return;
  ranges.reserve(list->size());
  for (const boost::json::value& element : *list) {
    const boost::json::array* pair = element.if_array();
    // Two elements are the minimum; further ones are ignored here.
    if (pair == nullptr || pair->size() < 2) {
      throw std::invalid_argument(fmt::format("\"{}\" element {} is no pair", key, internal::json_compact_text(element)));
    }
    const std::uint64_t a = exact_uint64((*pair)[0]);
    const std::uint64_t b = exact_uint64((*pair)[1]);
    // A reversed pair is put in order, so [9,4] is stored as 4 and 9, and each range read here has
    // its start no larger than its end. The order of the ranges in the list is kept.
    ranges.emplace_back(std::min(a, b), std::max(a, b));
  }
}

// Flattens {"s":{"a":"1"}} into the key (s, a) with the value "1". A scope without variables
// leaves no entry, so it is absent when the context is written again. A throw can leave the map
// partly filled, which is harmless because the calling reader then drops the whole context.
void read_variables(const boost::json::object& object, std::string_view key, variable_map& variables) {
  const boost::json::object* scopes = internal::json_optional_object(object, key);
  if (scopes == nullptr) return;
  for (const auto& scope : *scopes) {
    const boost::json::object* names = scope.value().if_object();
    if (names == nullptr) {
      throw std::invalid_argument(fmt::format("\"{}\" scope \"{}\" is not an object", key, internal::json_view(scope.key())));
    }
    for (const auto& variable : *names) {
      if (!variable.value().is_string()) {
        throw std::invalid_argument(fmt::format("\"{}\" variable \"{}\" is not a string", key,
                                                internal::json_view(variable.key())));
      }
      // An entry already in the map under the same scope and name is replaced.
      variables.insert_or_assign(
          variable_key(std::string(internal::json_view(scope.key())), std::string(internal::json_view(variable.key()))),
          std::string(internal::json_view(variable.value().get_string())));
    }
  }
}

boost::json::object write_variables(const variable_map& variables, const boost::json::storage_ptr& storage) {
  // Pointers to the entries are sorted instead of copies of their strings; the map must stay
  // unchanged until the loop below is done. Sorting makes the member order independent of the
  // map's iteration order, so equal variables give equal JSON.
  std::vector<const variable_map::value_type*> entries;
  entries.reserve(variables.size());
  for (const auto& entry : variables) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  boost::json::object object(storage);
  for (const auto* entry : entries) {
    // operator[] adds a null for a scope not met before, which the next line turns into an object.
    // Later variables of that scope find the object and join it; without the kind test each one
    // would wipe out those before it. The reference is fetched anew in each round because adding a
    // scope can move the members.
    boost::json::value& scope = object[entry->first.first];
    if (!scope.is_object()) scope = boost::json::object(storage);
    scope.get_object().emplace(entry->first.second, entry->second);
  }
  return object;
}

boost::json::array write_positions(const lang_output_ranges& ranges, const boost::json::storage_ptr& storage) {
  boost::json::array array(storage);
  array.reserve(ranges.size());
  for (const auto& [start, end] : ranges) {
    // The pair uses the same storage as the outer array, so push_back can take over its memory;
    // with different storage it would have to copy the elements.
    boost::json::array pair(storage);
    pair.reserve(2);
    pair.emplace_back(start);
    pair.emplace_back(end);
    array.push_back(std::move(pair));
  }
  return array;
}

void verify_variables(const boost::json::object& object, std::string_view key, std::string& errors) {
  const boost::json::value* v = internal::json_member(object, key);
  if (v == nullptr) return;
  const boost::json::object* scopes = v->if_object();
  if (scopes == nullptr) {
    errors += fmt::format("/{} is not an object\n", key);
    return;
  }
  // A bad scope does not end the loop, so each scope gets its own check, with a position such as
  // "/updated_variables/s" for the scope s.
  for (const auto& scope : *scopes) {
    errors += verify_variable_scope_json_value(scope.value(), fmt::format("/{}/{}", key, internal::json_view(scope.key())));
  }
}

void verify_positions(const boost::json::object& object, std::string_view key, std::string& errors) {
  const boost::json::value* v = internal::json_member(object, key);
  if (v == nullptr) return;
  const boost::json::array* list = v->if_array();
  if (list == nullptr) {
    errors += fmt::format("/{} is not an array\n", key);
    return;
  }
  // Each element is judged on its own: [[1,2],5] gives one line, for position 1.
  for (std::size_t i = 0; i < list->size(); ++i) {
    const std::string position = fmt::format("/{}/{}", key, i);
    if (const boost::json::array* pair = (*list)[i].if_array()) {
      errors += internal::expect_integer_array_property(*pair, position, 2);
    } else {
      errors += fmt::format("{} is not an array\n", position);
    }
  }
}

}  // namespace

// Only uuid and timestamp are required. A failed conversion of any member throws, and the handler
// logs it and returns an empty optional, so callers do not see a half-filled context.
std::optional<QuillomatLangEvaluationContext> evaluation_context_from_json_value(const boost::json::value& value,
                                                                                 string_pool&) {
  using namespace internal;
  try {
    const boost::json::object& object = json_object_or_throw(value);
    QuillomatLangEvaluationContext context;
    context.uuid = plain_uuid_from_str(json_required_string(object, "uuid"));
    context.timestamp = read_json_time_stamp(json_required_string(object, "timestamp"));
    // Both are set to nil first, so that a missing member means nil. The writer relies on this
    // when it leaves out a nil rule_uuid.
    context.host_uuid = nil_uuid();
    context.rule_uuid = nil_uuid();
    if (auto text = json_optional_string(object, "host_uuid")) context.host_uuid = uuid_from_str(*text);
    if (auto text = json_optional_string(object, "rule_uuid")) context.rule_uuid = uuid_from_str(*text);
    if (auto text = json_optional_string(object, "application_id")) context.application_id = std::string(*text);
    if (auto text = json_optional_string(object, "reference_date_time")) {
      const std::int64_t ticks = to_ticks(read_json_time_stamp(*text));
      // The integer division drops the fraction of a second, so 12:00:05.789 becomes 12:00:05; the
      // timestamp above keeps its fraction. Division truncates toward zero, so a negative tick
      // count moves to the later second.
      context.reference_date_time = from_ticks(ticks / ticks_per_second * ticks_per_second);
    }
    if (auto text = json_optional_string(object, "reference_time_zone")) {
      context.reference_time_zone = lookup_time_zone(*text);
    }
    if (const boost::json::value* count = json_member(object, "unevaluated_interactive_count")) {
      // Only the signed integer kind is accepted: 3 is read but 3.0, stored as a double, throws,
      // unlike in the position lists.
      if (!count->is_int64()) {
        throw std::invalid_argument(fmt::format("\"unevaluated_interactive_count\" is no signed integer: {}",
                                                json_compact_text(*count)));
      }
      const std::int64_t n = count->get_int64();
      // The range is tested before the cast, which would otherwise change the number silently;
      // 2147483648 throws.
      if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max()) {
        throw std::out_of_range(fmt::format("\"unevaluated_interactive_count\" {} is out of range", n));
      }
      context.unevaluated_interactive_count = static_cast<std::int32_t>(n);
    }
    read_variables(object, "initial_variables", context.initial_variables);
    read_variables(object, "updated_variables", context.updated_variables);
    read_positions(object, "unevaluated_positions", context.unevaluated_positions);
    read_positions(object, "unevaluated_grapheme_positions", context.unevaluated_grapheme_positions);
    return context;
  } catch (const std::exception& e) {
    QLOG_ERROR("converting QuillomatLangEvaluationContext from JSON failed with error: {}", e.what());
    return std::nullopt;
  }
}

boost::json::object evaluation_context_to_json_value(const QuillomatLangEvaluationContext& context,
                                                     boost::json::storage_ptr storage) {
  boost::json::object object(storage);
  // Room for the twelve members written at most, eleven when rule_uuid is nil.
  object.reserve(12);
  object.emplace("uuid", to_string(context.uuid));
  object.emplace("host_uuid", to_string(context.host_uuid));
  object.emplace("timestamp", to_utc_iso_time_stamp_str(context.timestamp));
  object.emplace("application_id", context.application_id);
  object.emplace("reference_date_time", to_utc_iso_time_stamp_str(context.reference_date_time));
  // With stored_variables set, the result of all_initial_variables is written instead of the
  // context's own map. Reading the document back puts all of these into initial_variables and does
  // not restore stored_variables.
  object.emplace("initial_variables", write_variables(context.stored_variables ? all_initial_variables(context) : context.initial_variables, storage));
  object.emplace("updated_variables", write_variables(context.updated_variables, storage));
  object.emplace("unevaluated_positions", write_positions(context.unevaluated_positions, storage));
  object.emplace("unevaluated_grapheme_positions", write_positions(context.unevaluated_grapheme_positions, storage));
  object.emplace("unevaluated_interactive_count", context.unevaluated_interactive_count);
  if (!is_nil(context.rule_uuid)) object.emplace("rule_uuid", to_string(context.rule_uuid));
  object.emplace("reference_time_zone", context.reference_time_zone.name());
  return object;
}

std::string verify_evaluation_context_json_value(const boost::json::value& value, std::string_view path) {
  using namespace internal;
  const boost::json::object* object = value.if_object();
  if (object == nullptr) return fmt::format("{} is not an object\n", path);
  std::string errors;
  errors += expect_uuid_properties(*object, path, {"uuid"});
  errors += expect_optional_uuid_properties(*object, path, {"host_uuid", "rule_uuid"});
  errors += expect_timestamp_properties(*object, path, {"timestamp", "reference_date_time"});
  errors += expect_string_properties(*object, path, {"reference_time_zone", "application_id"});
  errors += expect_optional_integer_properties(*object, path, {"unevaluated_interactive_count"});
  // A missing or non-string zone has been reported just above, so only a string goes on to the
  // lookup.
  if (const boost::json::value* zone = json_member(*object, "reference_time_zone"); zone && zone->is_string()) {
    const std::string_view name = json_view(zone->get_string());
    // The lookup returns a zone, not a success flag, so an unsuitable name is recognised by the
    // result carrying a different one. The text must equal the zone's own name exactly.
    if (lookup_time_zone(name).name() != name) {
      errors += fmt::format("{}/reference_time_zone contains invalid time zone '{}'\n", path, name);
    }
  }
  verify_variables(*object, "initial_variables", errors);
  verify_variables(*object, "updated_variables", errors);
  verify_positions(*object, "unevaluated_positions", errors);
  verify_positions(*object, "unevaluated_grapheme_positions", errors);
  return errors;
}

// Only the syntax is examined here; whether the value is a usable context is for the verifier or
// the reader to find out.
boost::json::value parse_evaluation_context_json_string(std::string_view text, boost::json::storage_ptr storage) {
  return parse_json_document(text, std::move(storage), "QuillomatLangEvaluationContext");
}

}  // namespace quillomat
