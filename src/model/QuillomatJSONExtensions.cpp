/*
 * Reads, writes and checks one keyed JSON value record. The value travels as structured JSON but
 * is held as compact text: the reader flattens it into a pooled string, the writer parses that
 * text again. The reader turns a standard exception from its helpers into a logged error and an
 * empty result, so one bad element costs its caller just that element. The verifier builds no
 * record; it gathers error lines and notes UUIDs in the map its caller passes along.
 */
#include "model/QuillomatJSONExtensions.h"

#include <exception>
#include <stdexcept>

#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "foundation/BoostUtilsJson.h"
#include "foundation/DateUtils.h"
#include "foundation/Logger.h"
#include "model/QuillomatJSONReading.h"
#include "model/QuillomatModelIdentity.h"

namespace quillomat {

std::optional<QuillomatDataExtension> extension_from_json_value(const boost::json::value& value, string_pool& pool,
                                                                identifier_map& uuids,
                                                                const json_record_origin& origin) {
  try {
    const boost::json::object& object = internal::json_object_or_throw(value);
    QuillomatDataExtension extension;
    // Whole milliseconds, as the databases keep them: a finer time would read back as an
    // older version than the one held.
    extension.timestamp = now_ms();
    // Three steps settle the two times: both start at the current time, a non-empty "timestamp"
    // replaces both, and a non-empty "base_timestamp" then replaces the base alone. With a
    // "timestamp" and no base, both end at the given time. Reading them the other way round would
    // let "timestamp" overwrite a given base.
    extension.base_timestamp = extension.timestamp;
    extension.host_uuid = origin.host_uuid;
    if (!origin.user_id.empty()) extension.user_id = pool.intern(origin.user_id);
    if (auto text = internal::json_optional_string(object, "uuid")) extension.uuid = uuid_from_str(*text);
    if (auto text = internal::json_optional_string(object, "timestamp"); text && !text->empty()) {
      extension.timestamp = internal::read_json_time_stamp(*text);
      extension.base_timestamp = extension.timestamp;
    }
    if (auto text = internal::json_optional_string(object, "base_timestamp"); text && !text->empty()) {
      extension.base_timestamp = internal::read_json_time_stamp(*text);
    }
    extension.key = pool.intern(internal::json_required_string(object, "key"));
    const boost::json::value* stored = internal::json_member(object, "value");
    if (stored == nullptr) throw std::invalid_argument("missing member \"value\"");
    extension.value = pool.intern(internal::json_compact_text(*stored));
    if (auto text = internal::json_optional_string(object, "reference_uuid")) {
      extension.reference_uuid = uuid_from_str(*text);
    }
    if (auto text = internal::json_optional_string(object, "reference_kind")) {
      extension.reference_kind = pool.intern(*text);
    }
    // Comes after the other members are filled in, because the hash is taken over the record and
    // selects the UUID held for it. Hashing a half-filled record could look up another entry.
    if (is_nil(extension.uuid)) extension.uuid = internal::take_or_create_uuid(uuids, hash_value(extension));
    return extension;
  } catch (const std::exception& e) {
    QLOG_ERROR("converting QuillomatDataExtensions from JSON failed with error: {}", e.what());
    return std::nullopt;
  }
}

boost::json::value extension_to_json_value(const QuillomatDataExtension& extension, boost::json::storage_ptr storage) {
  boost::json::object object(storage);
  object.reserve(11);
  object.emplace("uuid", to_string(extension.uuid));
  object.emplace("timestamp", to_utc_iso_time_stamp_str(extension.timestamp));
  object.emplace("base_timestamp", to_utc_iso_time_stamp_str(extension.base_timestamp));
  object.emplace("host_uuid", to_string(extension.host_uuid));
  object.emplace("user_id", extension.user_id);
  object.emplace("key", extension.key);
  object.emplace("enabled", extension.enabled);
  object.emplace("deleted", extension.deleted);
  boost::system::error_code ec;
  // The storage handle was copied into the object above, not moved, because it is needed again
  // here. With both on one resource, moving the parsed value into the object hands over its memory
  // and copies nothing.
  boost::json::value parsed = parse_json(extension.value, storage, ec);
  if (ec) {
    QLOG_ERROR("parsing QuillomatDataExtensions value from JSON failed with error: {}", ec.message());
    object.emplace("value", extension.value);
  } else {
    object.emplace("value", std::move(parsed));
  }
  // The two reference members go out as a pair, so a reference_kind without a reference_uuid is
  // not written.
  if (!is_nil(extension.reference_uuid)) {
    object.emplace("reference_uuid", to_string(extension.reference_uuid));
    object.emplace("reference_kind", extension.reference_kind);
  }
  return boost::json::value(std::move(object));
}

std::string verify_extension_json_value(const boost::json::value& value, std::string_view path,
                                        seen_uuid_map& seen) {
  const boost::json::object* object = value.if_object();
  if (object == nullptr) return fmt::format("{} is not an object\n", path);
  std::string errors;
  errors += internal::expect_optional_unique_uuid_properties(seen, *object, path, {"uuid"});
  errors += internal::expect_optional_uuid_properties(*object, path, {"host_uuid"});
  errors += internal::expect_optional_stored_timestamp_properties(*object, path, {"timestamp", "base_timestamp"});
  errors += internal::expect_non_empty_string_properties(*object, path, {"key"});
  errors += internal::expect_optional_boolean_properties(*object, path, {"enabled", "deleted"});
  if (const boost::json::value* v = object->if_contains("value")) {
    // Scalars are refused: 5, true and "a" each give an error line, while objects, arrays and null
    // pass.
    if (v->is_bool() || v->is_number() || v->is_string()) errors += fmt::format("{}/value structured JSON expected\n", path);
  }
  if (object->contains("reference_uuid")) errors += internal::expect_uuid_properties(*object, path, {"reference_uuid"});
  if (object->contains("reference_kind")) {
    errors += internal::expect_string_property_with_values(*object, path, "reference_kind",
                                                           {"QuillomatSet", "QuillomatRule", "None"}, false);
  }
  return errors;
}

}  // namespace quillomat
