/*
 * Turns host records into JSON and back and checks their JSON form. Text is parsed into a
 * temporary document and then takes the same path as an element of a model's hosts array. A
 * missing name or time throws inside the reader and comes out as an empty result, which rejects
 * this host and leaves the caller running. The writer leaves out a zero base time, and the reader
 * fills such a gap with the time stamp.
 */
#include "model/QuillomatJSONHosts.h"

#include <exception>

#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "foundation/BoostUtilsJson.h"
#include "foundation/DateUtils.h"
#include "foundation/Logger.h"
#include "model/QuillomatJSONReading.h"
#include "model/QuillomatModelIdentity.h"

namespace quillomat {

std::optional<QuillomatHost> host_from_json_value(const boost::json::value& value, string_pool& pool,
                                                  identifier_map& uuids) {
  try {
    const boost::json::object& object = internal::json_object_or_throw(value);
    QuillomatHost host;
    if (auto text = internal::json_optional_string(object, "uuid")) host.uuid = uuid_from_str(*text);
    host.timestamp = internal::read_json_time_stamp(internal::json_required_string(object, "timestamp"));
    // Set before the optional member is looked at, so that an absent or empty "base_timestamp"
    // leaves the base equal to the time stamp instead of zero.
    host.base_timestamp = host.timestamp;
    if (auto text = internal::json_optional_string(object, "base_timestamp"); text && !text->empty()) {
      host.base_timestamp = internal::read_json_time_stamp(*text);
    }
    host.name = pool.intern(internal::json_required_string(object, "name"));
    host.user_name = pool.intern(internal::json_required_string(object, "user_name"));
    host.location = pool.intern(internal::json_required_string(object, "location"));
    if (auto text = internal::json_optional_string(object, "user_id")) host.user_id = pool.intern(*text);
    if (auto text = internal::json_optional_string(object, "license_id")) host.license_id = pool.intern(*text);
    // Runs once the other members are set, since the hash of the host is the key into uuids.
    if (is_nil(host.uuid)) host.uuid = internal::take_or_create_uuid(uuids, hash_value(host));
    return host;
  } catch (const std::exception& e) {
    QLOG_ERROR("converting QuillomatHost from JSON failed with error: {}", e.what());
    return std::nullopt;
  }
}

std::optional<QuillomatHost> host_from_json_string(std::string_view text, string_pool& pool,
                                                   identifier_map& uuids) {
  boost::system::error_code ec;
  const boost::json::value value = parse_json(text, make_json_arena(), ec);
  if (ec) {
    QLOG_ERROR("parsing Quillomat host from JSON failed with error: {}", ec.message());
    return std::nullopt;
  }
  // The parsed document ends with this function, so the returned host must not depend on it; the
  // reader interns the host's texts in pool.
  return host_from_json_value(value, pool, uuids);
}

boost::json::value host_to_json_value(const QuillomatHost& host, boost::json::storage_ptr storage) {
  // This is the last use of the handle, so it is moved; the returned value stays on the same
  // storage.
  boost::json::object object(std::move(storage));
  object.reserve(8);
  object.emplace("uuid", to_string(host.uuid));
  object.emplace("timestamp", to_utc_iso_time_stamp_str(host.timestamp));
  object.emplace("name", host.name);
  object.emplace("user_name", host.user_name);
  object.emplace("location", host.location);
  object.emplace("user_id", host.user_id);
  object.emplace("license_id", host.license_id);
  if (!is_zero(host.base_timestamp)) object.emplace("base_timestamp", to_utc_iso_time_stamp_str(host.base_timestamp));
  return boost::json::value(std::move(object));
}

std::string verify_host_json_value(const boost::json::value& value, std::string_view path, seen_uuid_map& seen) {
  const boost::json::object* object = value.if_object();
  if (object == nullptr) return fmt::format("{} is not an object\n", path);
  // Checking goes on after a failure, so one call can report a bad time stamp and a missing name
  // together.
  std::string errors;
  errors += internal::expect_optional_unique_uuid_properties(seen, *object, path, {"uuid"});
  errors += internal::expect_stored_timestamp_properties(*object, path, {"timestamp"});
  errors += internal::expect_optional_stored_timestamp_properties(*object, path, {"base_timestamp"});
  errors += internal::expect_string_properties(*object, path, {"name", "user_name", "location"});
  errors += internal::expect_optional_string_properties(*object, path, {"user_id", "license_id"});
  return errors;
}

}  // namespace quillomat
