/*
 * Reads one stored variable from JSON, writes it back, and checks such JSON without building a
 * record. The reader works with exceptions inside and turns them into an empty result at its end,
 * while the two checks collect error lines that begin with the caller's path. Texts read are
 * interned in the caller's pool, so a record made here depends on that pool staying alive.
 */
#include "model/QuillomatJSONVariables.h"

#include <array>
#include <exception>

#include <fmt/format.h>

#include "foundation/DateUtils.h"
#include "foundation/Logger.h"
#include "model/QuillomatJSONReading.h"
#include "model/QuillomatJSONStringLists.h"
#include "model/QuillomatModelFlags.h"
#include "model/QuillomatModelIdentity.h"

namespace quillomat {

std::optional<QuillomatVariable> variable_from_json_value(const boost::json::value& value, string_pool& pool,
                                                          identifier_map& uuids) {
  // One bad member rejects the whole variable: whatever std::exception is raised below ends in the
  // handler as an empty result, so no half-filled record reaches the caller.
  try {
    const boost::json::object& object = internal::json_object_or_throw(value);
    QuillomatVariable variable;
    if (auto text = internal::json_optional_string(object, "uuid")) variable.uuid = uuid_from_str(*text);
    variable.timestamp = internal::read_json_time_stamp(internal::json_required_string(object, "timestamp"));
    // The base time starts as the variable's own time and is replaced only by a non-empty text, so
    // an absent "base_timestamp" and "" both leave the two times equal.
    variable.base_timestamp = variable.timestamp;
    if (auto text = internal::json_optional_string(object, "base_timestamp"); text && !text->empty()) {
      variable.base_timestamp = internal::read_json_time_stamp(*text);
    }
    if (auto text = internal::json_optional_string(object, "host_uuid")) variable.host_uuid = uuid_from_str(*text);
    variable.scope = pool.intern(internal::json_required_string(object, "scope"));
    variable.name = pool.intern(internal::json_required_string(object, "name"));
    variable.value = pool.intern(internal::json_required_string(object, "value"));
    if (const boost::json::value* options = internal::json_member(object, "options")) {
      if (!options->is_array()) {
        throw std::invalid_argument(
            fmt::format("member \"options\" is not an array but {}", internal::json_kind_name(*options)));
      }
      // The last known word wins, so ["local", "synced"] gives synced. An empty array sets the
      // storage to unset, whereas an absent member leaves the record's default untouched.
      const string_list words = vector_from_json_array(options->get_array(), pool);
      internal::variable_flags_from_words(variable, words);
    }
    // This has to follow the scope and name assignments, because the key is a hash of the variable
    // and would otherwise be taken from an unfinished record. A "uuid" text that parsed to nil is
    // handled like an absent one.
    if (is_nil(variable.uuid)) variable.uuid = internal::take_or_create_uuid(uuids, hash_value(variable));
    return variable;
  } catch (const std::exception& e) {
    QLOG_ERROR("converting QuillomatVariable from JSON failed with error: {}", e.what());
    return std::nullopt;
  }
}

boost::json::value variable_to_json_value(const QuillomatVariable& variable, boost::json::storage_ptr storage) {
  boost::json::object object(storage);
  // Eight is the most that is written below: seven members in every case, and "base_timestamp"
  // only when it is set.
  object.reserve(8);
  object.emplace("uuid", to_string(variable.uuid));
  object.emplace("host_uuid", to_string(variable.host_uuid));
  object.emplace("timestamp", to_utc_iso_time_stamp_str(variable.timestamp));
  object.emplace("scope", variable.scope);
  object.emplace("name", variable.name);
  object.emplace("value", variable.value);
  const internal::word_list words = internal::variable_flags_to_words(variable);
  object.emplace("options", internal::vector_to_json_array(words, storage));
  // A zero base time is left out instead of being written as a date. Reading the result back then
  // gives a base time equal to "timestamp", not zero.
  if (!is_zero(variable.base_timestamp)) {
    object.emplace("base_timestamp", to_utc_iso_time_stamp_str(variable.base_timestamp));
  }
  return boost::json::value(std::move(object));
}

std::string verify_variable_json_value(const boost::json::value& value, std::string_view path, seen_uuid_map& seen) {
  const boost::json::object* object = value.if_object();
  if (object == nullptr) return fmt::format("{} is not an object\n", path);
  static constexpr std::array<std::string_view, 3> scopes = {"expansion", "placeholders", "quicksearch"};
  std::string errors;
  // Every check runs even when an earlier one has reported something, so one call can return
  // several lines; an empty result means that none of them complained.
  errors += internal::expect_optional_unique_uuid_properties(seen, *object, path, {"uuid"});
  errors += internal::expect_optional_uuid_properties(*object, path, {"host_uuid"});
  errors += internal::expect_stored_timestamp_properties(*object, path, {"timestamp"});
  errors += internal::expect_optional_stored_timestamp_properties(*object, path, {"base_timestamp"});
  errors += internal::expect_scope_property(*object, path, "scope", scopes);
  errors += internal::expect_non_empty_string_properties(*object, path, {"name"});
  errors += internal::expect_string_properties(*object, path, {"value"});
  errors += internal::expect_string_array_property_with_values(*object, path, "options", {"local", "synced"});
  return errors;
}

std::string verify_variable_scope_json_value(const boost::json::value& value, std::string_view path) {
  const boost::json::object* object = value.if_object();
  if (object == nullptr) return fmt::format("{} is not an object\n", path);
  std::string errors;
  // Each member's own name is passed as the name to check, so names are free and only the values
  // are tested. An empty object gives no errors.
  for (const auto& member : *object) {
    const std::string_view name(member.key().data(), member.key().size());
    errors += internal::expect_string_properties(*object, path, {name});
  }
  return errors;
}

namespace internal {

std::string expect_scope_property(const boost::json::object& object, std::string_view path, std::string_view name,
                                  word_span words) {
  // A UUID text is accepted before the word list is looked at, since it could never be one of the
  // words. Plain words such as "expansion", and an absent member, go on to the last call, which
  // decides about them.
  if (const boost::json::value* v = json_member(object, name)) {
    if (!v->is_string()) return fmt::format("{}/{} string expected\n", path, name);
    if (is_uuid_str(json_view(v->get_string()))) return {};
  }
  return expect_string_property_with_values(object, path, name, words, true);
}

}  // namespace internal
}  // namespace quillomat
