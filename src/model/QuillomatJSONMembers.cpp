/*
 * Fetches typed members out of a parsed JSON object and checks them ahead of reading. The readers
 * report a bad member by throwing std::invalid_argument, the expect_ functions by returning text
 * that is empty when all is well. Each exported expect_ function runs a broader check first and
 * goes on to its narrower rule only if that found nothing, so the second step can build on the
 * first. The second step returns at its first bad member.
 */
#include "model/QuillomatJSONMembers.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "model/QuillomatJSONReading.h"

namespace quillomat::internal {

namespace {

[[noreturn]] void throw_kind(std::string_view key, std::string_view what, const boost::json::value& v) {
  throw std::invalid_argument(fmt::format("member \"{}\" is not {} but {}", key, what, json_kind_name(v)));
}

}  // namespace

std::optional<bool> json_optional_bool(const boost::json::object& object, std::string_view key) {
  const boost::json::value* v = json_member(object, key);
  if (v == nullptr) return std::nullopt;
  // A member of the wrong kind is an error and does not count as absent: "deleted": 1 throws here,
  // where treating it as missing would hide the mistake behind a default.
  if (!v->is_bool()) throw_kind(key, "a boolean", *v);
  return v->get_bool();
}

const boost::json::array* json_optional_array(const boost::json::object& object, std::string_view key) {
  const boost::json::value* v = json_member(object, key);
  if (v == nullptr) return nullptr;
  if (!v->is_array()) throw_kind(key, "an array", *v);
  // Points into the caller's object, so the result is good only while that object lives and is
  // left unchanged. The object and required array readers hand out the same kind of borrowed
  // access.
  return &v->get_array();
}

const boost::json::object* json_optional_object(const boost::json::object& object, std::string_view key) {
  const boost::json::value* v = json_member(object, key);
  if (v == nullptr) return nullptr;
  if (!v->is_object()) throw_kind(key, "an object", *v);
  return &v->get_object();
}

const boost::json::array& json_required_array(const boost::json::object& object, std::string_view key) {
  const boost::json::array* a = json_optional_array(object, key);
  if (a == nullptr) throw std::invalid_argument(fmt::format("missing array member \"{}\"", key));
  return *a;
}

double json_finite_double(const boost::json::value& value, std::string_view key) {
  double d = 0.0;
  // A parsed number has one of three kinds: 5 is an int64, 9223372036854775808 no longer fits and
  // is a uint64, 5.0 is a double. All three are accepted. Integers beyond 2^53 may be rounded by
  // the conversion.
  if (value.is_int64()) {
    d = static_cast<double>(value.get_int64());
  } else if (value.is_uint64()) {
    d = static_cast<double>(value.get_uint64());
  } else if (value.is_double()) {
    d = value.get_double();
  } else {
    throw_kind(key, "a number", value);
  }
  if (!std::isfinite(d)) throw std::invalid_argument(fmt::format("member \"{}\" is not a finite number", key));
  return d;
}

std::uint32_t json_exact_uint32(const boost::json::value& value, std::string_view key) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
  if (value.is_int64()) {
    const std::int64_t i = value.get_int64();
    // A number out of range does not return here but falls through to the throw at the end, which
    // shows its value. For -1 the sign test fails first, so the cast never sees a negative number.
    if (i >= 0 && static_cast<std::uint64_t>(i) <= max) return static_cast<std::uint32_t>(i);
  } else if (value.is_uint64()) {
    if (value.get_uint64() <= max) return static_cast<std::uint32_t>(value.get_uint64());
  } else if (value.is_double()) {
    const double d = value.get_double();
    // The range is tested before the cast, because converting a double that does not fit is
    // undefined. 2.5 fails since its truncation is 2, NaN fails the first comparison, and
    // 4294967295.0 is held exactly and passes.
    if (d >= 0.0 && d <= static_cast<double>(max) && std::trunc(d) == d) return static_cast<std::uint32_t>(d);
  } else {
    throw_kind(key, "a number", value);
  }
  throw std::invalid_argument(
      fmt::format("member \"{}\" is no unsigned 32-bit integer: {}", key, json_compact_text(value)));
}

std::uint32_t json_required_uint32(const boost::json::object& object, std::string_view key) {
  const boost::json::value* v = json_member(object, key);
  if (v == nullptr) throw std::invalid_argument(fmt::format("missing number member \"{}\"", key));
  return json_exact_uint32(*v, key);
}

double json_writable_rank(double rank) {
  if (std::isfinite(rank)) return rank;
  // NaN compares false with everything, so it skips this branch and ends at the largest value.
  // Minus infinity becomes the lowest double, which expect_optional_rank_properties accepts.
  if (rank < 0) return std::numeric_limits<double>::lowest();
  return std::numeric_limits<double>::max();
}

std::string expect_optional_finite_number_properties(const boost::json::object& object, std::string_view path,
                                                     property_names names) {
  std::string errors = expect_optional_number_properties(object, path, names);
  if (!errors.empty()) return errors;
  for (std::string_view name : names) {
    const boost::json::value* v = json_member(object, name);
    // Only a double can be infinite or NaN, so integers need no test.
    if (v != nullptr && v->is_double() && !std::isfinite(v->get_double())) {
      return fmt::format("{}/{} finite number expected but is: {}\n", path, name, v->get_double());
    }
  }
  return {};
}

std::string expect_optional_rank_properties(const boost::json::object& object, std::string_view path,
                                            property_names names) {
  std::string errors = expect_optional_finite_number_properties(object, path, names);
  if (!errors.empty()) return errors;
  for (std::string_view name : names) {
    // An absent member counts as 0.0 below and passes; -0.5 gives an error line.
    const boost::json::value* v = json_member(object, name);
    // The lowest double is the mark of a rank not given, which is stored as 0.
    if (const double d = v != nullptr ? v->to_number<double>() : 0.0; d < 0 && d != std::numeric_limits<double>::lowest()) {
      return fmt::format("{}/{} non-negative number expected but is: {}\n", path, name, v->to_number<double>());
    }
  }
  return {};
}

std::string expect_optional_storable_string_properties(const boost::json::object& object, std::string_view path,
                                                       property_names names) {
  std::string errors = expect_optional_string_properties(object, path, names);
  if (!errors.empty()) return errors;
  for (std::string_view name : names) {
    const boost::json::value* v = json_member(object, name);
    if (v != nullptr && json_view(v->get_string()).find('\0') != std::string_view::npos) {
      return fmt::format("{}/{} string without NUL expected\n", path, name);
    }
  }
  return {};
}

namespace {

std::string expect_uint32_range(const boost::json::object& object, std::string_view path, property_names names) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
  for (std::string_view name : names) {
    const boost::json::value* v = json_member(object, name);
    if (v == nullptr) continue;
    // A number held as a double fails even when it is whole: 2.0 is refused here although
    // json_exact_uint32 would read it as 2.
    const bool in_range = (v->is_int64() && v->get_int64() >= 0 && static_cast<std::uint64_t>(v->get_int64()) <= max) ||
                          (v->is_uint64() && v->get_uint64() <= max);
    if (!in_range) {
      return fmt::format("{}/{} unsigned 32-bit integer expected but is: {}\n", path, name, json_compact_text(*v));
    }
  }
  return {};
}

}  // namespace

std::string expect_uint32_properties(const boost::json::object& object, std::string_view path, property_names names) {
  // Only the kind check treats required and optional members differently. The range pass skips
  // absent ones, so both functions can share it.
  std::string errors = expect_integer_properties(object, path, names);
  return errors.empty() ? expect_uint32_range(object, path, names) : errors;
}

std::string expect_optional_uint32_properties(const boost::json::object& object, std::string_view path,
                                              property_names names) {
  std::string errors = expect_optional_integer_properties(object, path, names);
  return errors.empty() ? expect_uint32_range(object, path, names) : errors;
}

}  // namespace quillomat::internal
