#include "model/QuillomatJSONSets.h"

#include <exception>
#include <stdexcept>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "foundation/DateUtils.h"
#include "foundation/Logger.h"
#include "foundation/StringUtilsUrl.h"
#include "model/QuillomatJSONMembers.h"
#include "model/QuillomatJSONReading.h"
#include "model/QuillomatJSONStringLists.h"
#include "model/QuillomatModelFlags.h"
#include "model/QuillomatModelIdentity.h"

namespace quillomat {

namespace {

constexpr std::string_view set_option_words[] = {
    "expand_at_word_break",
    "expand_on_match",
    "case_ignore",
    "case_match",
    "case_apply",
    "chain_none",
    "chain_previous",
    "chain_next",
    "chain_previous_next",
    "quicksearch_include_none",
    "quicksearch_include_abbreviation_expansion",
    "quicksearch_include_abbreviation",
    "quicksearch_include_expansion",
    "local",
    "synced",
    "r",
    "R",
    "rw",
    "RW",
};

constexpr std::string_view subscription_option_words[] = {"local", "synced", "paused", "resumed"};

// A URL text as written back: the empty text when unset.
std::string_view written_url(const boost::urls::url& url) {
  const auto text = url.buffer();
  return {text.data(), text.size()};
}

std::optional<time_point> optional_time_stamp(const boost::json::object& object, std::string_view key) {
  auto text = internal::json_optional_string(object, key);
  if (!text || text->empty()) return std::nullopt;
  return internal::read_json_time_stamp(*text);
}

std::string_view intern_optional(const boost::json::object& object, std::string_view key, string_pool& pool,
                                 std::string_view fallback) {
  auto text = internal::json_optional_string(object, key);
  return text ? pool.intern(*text) : fallback;
}

}  // namespace

std::string verify_set_json_value(const boost::json::value& value, std::string_view path, seen_uuid_map& seen) {
  using namespace internal;
  const boost::json::object* object = value.if_object();
  if (object == nullptr) return fmt::format("{} is not an object\n", path);
  std::string errors;
  errors += expect_optional_unique_uuid_properties(seen, *object, path, {"uuid"});
  errors += expect_optional_uuid_properties(*object, path, {"host_uuid"});
  errors += expect_optional_stored_timestamp_properties(
      *object, path, {"timestamp", "base_timestamp", "import_timestamp", "publication_timestamp"});
  errors += expect_optional_rank_properties(*object, path, {"rank"});
  errors += expect_optional_boolean_properties(*object, path, {"enabled", "deleted"});
  errors += expect_string_property_with_values(*object, path, "rule_type",
                                               {"abbreviation_rules", "regular_expression_rules"}, true);
  errors += expect_string_property_with_values(*object, path, "purpose",
                                               {"shortcut_expansion", "spelling_correction"}, true);
  errors += expect_optional_string_properties(*object, path,
                                              {"name", "common_prefix", "common_suffix", "feedback_sound",
                                               "description", "external_id", "publication_file_path",
                                               "publication_script_path"});
  errors += expect_optional_storable_string_properties(*object, path,
                                                       {"common_prefix", "common_suffix", "feedback_sound",
                                                        "external_id", "publication_file_path",
                                                        "publication_script_path"});
  errors += expect_optional_url_properties(*object, path, {"publication_url"});
  // The reader takes the interval as an unsigned 32-bit number; the counts it does not read.
  errors += expect_optional_uint32_properties(*object, path, {"publication_recommended_interval_secs"});
  errors += expect_optional_integer_properties(*object, path, {"rules_count", "deleted_rules_count"});
  if (object->contains("options")) {
    errors += expect_string_array_property_with_values(*object, path, "options", set_option_words);
  }
  if (const boost::json::value* applications = json_member(*object, "applications")) {
    if (applications->is_array()) {
      errors += expect_string_array_property_with_values(*object, path, "applications", word_span{});
    } else if (const boost::json::object* map = applications->if_object()) {
      // The reader takes only flags; any other member value would drop the whole set.
      for (const auto& member : *map) {
        if (!member.value().is_bool()) {
          errors += fmt::format("{}/applications/{} boolean expected but is: {}\n", path, json_view(member.key()),
                                json_kind_name(member.value()));
          break;
        }
      }
    } else {
      errors += fmt::format("{}/applications is not an object\n", path);
    }
  }
  if (const boost::json::value* macros = json_member(*object, "macros"); macros && !macros->is_object()) {
    errors += fmt::format("{}/macros is not an object\n", path);
  }
  if (object->contains("keywords")) {
    errors += expect_string_array_property_with_values(*object, path, "keywords", word_span{});
  }
  return errors;
}

std::string verify_subscription_json_value(const boost::json::value& value, std::string_view path,
                                           seen_uuid_map& seen) {
  using namespace internal;
  const boost::json::object* object = value.if_object();
  if (object == nullptr) return fmt::format("{} is not an object\n", path);
  std::string errors;
  errors += expect_optional_unique_uuid_properties(seen, *object, path, {"uuid"});
  errors += expect_optional_uuid_properties(*object, path, {"host_uuid", "set_uuid"});
  errors += expect_stored_timestamp_properties(*object, path, {"timestamp"});
  errors += expect_optional_stored_timestamp_properties(*object, path, {"base_timestamp"});
  errors += expect_url_properties(*object, path, {"subscription_url"});
  errors += expect_optional_url_properties(*object, path, {"redirection_url"});
  errors += expect_optional_stored_timestamp_properties(
      *object, path, {"publication_timestamp", "latest_failed_timestamp", "latest_check_timestamp"});
  errors += expect_string_array_property_with_values(*object, path, "options", subscription_option_words);
  errors += expect_uint32_properties(
      *object, path, {"recommended_check_interval_secs", "check_interval_secs", "latest_failed_checks_count"});
  errors += expect_optional_string_properties(*object, path, {"external_id", "name", "latest_failed_message"});
  errors += expect_optional_storable_string_properties(*object, path, {"external_id", "latest_failed_message"});
  errors += expect_optional_boolean_properties(*object, path, {"enabled", "deleted"});
  return errors;
}

std::optional<QuillomatSet> set_from_json_value(const boost::json::value& value, string_pool& pool,
                                                identifier_map& uuids, const json_record_origin& origin) {
  using namespace internal;
  try {
    const boost::json::object& object = json_object_or_throw(value);
    QuillomatSet set;
    set.rank = rank_not_given;
    set.expand = expand_mode::at_word_break;
    set.letter_case = case_mode::ignore;
    set.chain = chain_mode::none;
    if (auto text = json_optional_string(object, "uuid")) set.uuid = uuid_from_str(*text);
    if (auto t = optional_time_stamp(object, "timestamp")) set.timestamp = set.base_timestamp = *t;
    if (auto t = optional_time_stamp(object, "base_timestamp")) set.base_timestamp = *t;
    if (auto text = json_optional_string(object, "external_id"); text && !text->empty()) {
      set.external_id = pool.intern(*text);
    }
    if (auto text = json_optional_string(object, "host_uuid")) set.host_uuid = uuid_from_str(*text);
    set.name = intern_optional(object, "name", pool, set.name);
    set.rule_type = pool.intern(json_required_string(object, "rule_type"));
    set.purpose = pool.intern(json_required_string(object, "purpose"));
    set.common_prefix = intern_optional(object, "common_prefix", pool, set.common_prefix);
    set.common_suffix = intern_optional(object, "common_suffix", pool, set.common_suffix);
    set.feedback_sound = intern_optional(object, "feedback_sound", pool, set.feedback_sound);
    set.description = intern_optional(object, "description", pool, set.description);
    if (const boost::json::array* options = json_optional_array(object, "options")) {
      const string_list words = vector_from_json_array(*options, pool);
      set_flags_from_words(set, words);
    }
    if (const boost::json::array* keywords = json_optional_array(object, "keywords")) {
      set.keywords = vector_from_json_array(*keywords, pool);
    }
    if (const boost::json::value* applications = json_member(object, "applications")) {
      if (const boost::json::object* map = applications->if_object()) {
        for (const auto& member : *map) {
          if (!member.value().is_bool()) {
            throw std::invalid_argument(fmt::format("application \"{}\" is not a boolean but {}",
                                                    json_view(member.key()), json_kind_name(member.value())));
          }
          set.applications.emplace(std::string(json_view(member.key())), member.value().get_bool());
        }
      } else if (const boost::json::array* list = applications->if_array()) {
        for (std::string_view id : vector_from_json_array(*list, pool)) set.applications.emplace(std::string(id), true);
      }
    }
    if (const boost::json::object* macros = json_optional_object(object, "macros")) {
      set.macros = map_from_json_object(*macros, pool);
    }
    if (const boost::json::value* rank = json_member(object, "rank")) set.rank = json_finite_double(*rank, "rank");
    if (auto flag = json_optional_bool(object, "enabled")) set.enabled = *flag;
    if (auto flag = json_optional_bool(object, "deleted")) set.deleted = *flag;
    if (auto t = optional_time_stamp(object, "import_timestamp")) set.import_timestamp = *t;
    if (auto t = optional_time_stamp(object, "publication_timestamp")) set.publication_timestamp = *t;
    if (const boost::json::value* v = json_member(object, "publication_recommended_interval_secs")) {
      set.publication_recommended_interval_secs = json_exact_uint32(*v, "publication_recommended_interval_secs");
    }
    set.publication_file_path = intern_optional(object, "publication_file_path", pool, set.publication_file_path);
    set.publication_script_path =
        intern_optional(object, "publication_script_path", pool, set.publication_script_path);
    if (auto text = json_optional_string(object, "publication_url"); text && !text->empty()) {
      set.publication_url = parse_url(pool.intern(*text));
    }

    if (is_nil(set.host_uuid)) set.host_uuid = origin.host_uuid;
    if (is_zero(set.timestamp)) set.timestamp = now_ms();
    if (is_zero(set.base_timestamp)) set.base_timestamp = set.timestamp;
    if (set.rank == rank_not_given) {
      if (set.rule_type == "abbreviation_rules") set.rank = 1.0;
      if (set.rule_type == "regular_expression_rules") set.rank = 1001.0;
    }
    if (set.publication_recommended_interval_secs == 0) set.publication_recommended_interval_secs = 86400;
    if (set.applications.empty()) set.applications.emplace("*", true);
    if (is_nil(set.uuid)) set.uuid = take_or_create_uuid(uuids, hash_value(set));
    return set;
  } catch (const std::exception& e) {
    QLOG_ERROR("converting QuillomatSet from JSON failed with error: {}", e.what());
    return std::nullopt;
  }
}

std::optional<QuillomatSetSubscription> subscription_from_json_value(const boost::json::value& value,
                                                                     string_pool& pool, identifier_map& uuids) {
  using namespace internal;
  try {
    const boost::json::object& object = json_object_or_throw(value);
    QuillomatSetSubscription subscription;
    if (auto text = json_optional_string(object, "uuid")) subscription.uuid = uuid_from_str(*text);
    subscription.timestamp = read_json_time_stamp(json_required_string(object, "timestamp"));
    subscription.base_timestamp = subscription.timestamp;
    if (auto t = optional_time_stamp(object, "base_timestamp")) subscription.base_timestamp = *t;
    if (auto text = json_optional_string(object, "external_id"); text && !text->empty()) {
      subscription.external_id = pool.intern(*text);
    }
    subscription.name = intern_optional(object, "name", pool, subscription.name);
    if (auto text = json_optional_string(object, "set_uuid"); text && !text->empty()) {
      subscription.set_uuid = uuid_from_str(*text);
    }
    if (auto text = json_optional_string(object, "host_uuid")) subscription.host_uuid = uuid_from_str(*text);
    // The verifier lets the empty text through; it reads as no URL rather than losing the record.
    if (const std::string_view url = json_required_string(object, "subscription_url"); !url.empty()) {
      subscription.subscription_url = parse_url(url);
    }
    if (auto text = json_optional_string(object, "redirection_url"); text && !text->empty()) {
      subscription.redirection_url = parse_url(*text);
    }
    subscription.recommended_check_interval_secs = json_required_uint32(object, "recommended_check_interval_secs");
    subscription.check_interval_secs = json_required_uint32(object, "check_interval_secs");
    subscription.latest_failed_checks_count = json_required_uint32(object, "latest_failed_checks_count");
    subscription.latest_failed_message =
        intern_optional(object, "latest_failed_message", pool, subscription.latest_failed_message);
    if (auto t = optional_time_stamp(object, "publication_timestamp")) subscription.publication_timestamp = *t;
    if (auto t = optional_time_stamp(object, "latest_check_timestamp")) subscription.latest_check_timestamp = *t;
    if (auto t = optional_time_stamp(object, "latest_failed_timestamp")) subscription.latest_failed_timestamp = *t;
    if (const boost::json::array* options = json_optional_array(object, "options")) {
      const string_list words = vector_from_json_array(*options, pool);
      subscription_flags_from_words(subscription, words);
    }
    if (auto flag = json_optional_bool(object, "enabled")) subscription.enabled = *flag;
    if (auto flag = json_optional_bool(object, "deleted")) subscription.deleted = *flag;
    if (is_nil(subscription.uuid)) subscription.uuid = take_or_create_uuid(uuids, hash_value(subscription));
    return subscription;
  } catch (const std::exception& e) {
    QLOG_ERROR("converting QuillomatSetSubscription from JSON failed with error: {}", e.what());
    return std::nullopt;
  }
}

boost::json::value set_to_json_value(const QuillomatSet& set, boost::json::storage_ptr storage) {
  boost::json::object object(storage);
  object.reserve(28);
  object.emplace("uuid", to_string(set.uuid));
  object.emplace("host_uuid", to_string(set.host_uuid));
  object.emplace("timestamp", to_utc_iso_time_stamp_str(set.timestamp));
  object.emplace("name", set.name);
  object.emplace("rank", internal::json_writable_rank(set.rank));
  object.emplace("rule_type", set.rule_type);
  object.emplace("purpose", set.purpose);
  object.emplace("common_prefix", set.common_prefix);
  object.emplace("common_suffix", set.common_suffix);
  object.emplace("description", set.description);
  object.emplace("feedback_sound", set.feedback_sound);
  object.emplace("keywords", internal::vector_to_json_array(set.keywords, storage));
  boost::json::object applications(storage);
  applications.reserve(set.applications.size());
  for (const auto& [id, flag] : set.applications) applications.emplace(id, flag);
  object.emplace("applications", std::move(applications));
  boost::json::object macros(storage);
  macros.reserve(set.macros.size());
  for (const auto& [name, text] : set.macros) macros.emplace(name, text);
  object.emplace("macros", std::move(macros));
  object.emplace("options", internal::vector_to_json_array(internal::set_flags_to_words(set), storage));
  object.emplace("enabled", set.enabled);
  object.emplace("deleted", set.deleted);
  object.emplace("publication_file_path", set.publication_file_path);
  object.emplace("publication_script_path", set.publication_script_path);
  object.emplace("publication_url", written_url(set.publication_url));
  object.emplace("publication_recommended_interval_secs", set.publication_recommended_interval_secs);
  object.emplace("rules_count", set.rules_count);
  object.emplace("deleted_rules_count", set.deleted_rules_count);
  object.emplace("rules", boost::json::array(storage));
  if (!is_zero(set.base_timestamp)) object.emplace("base_timestamp", to_utc_iso_time_stamp_str(set.base_timestamp));
  if (!set.external_id.empty()) object.emplace("external_id", set.external_id);
  if (!is_zero(set.import_timestamp)) {
    object.emplace("import_timestamp", to_utc_iso_time_stamp_str(set.import_timestamp));
  }
  if (!is_zero(set.publication_timestamp)) {
    object.emplace("publication_timestamp", to_utc_iso_time_stamp_str(set.publication_timestamp));
  }
  return boost::json::value(std::move(object));
}

boost::json::value subscription_to_json_value(const QuillomatSetSubscription& subscription,
                                              boost::json::storage_ptr storage) {
  boost::json::object object(storage);
  object.reserve(18);
  object.emplace("uuid", to_string(subscription.uuid));
  object.emplace("host_uuid", to_string(subscription.host_uuid));
  object.emplace("timestamp", to_utc_iso_time_stamp_str(subscription.timestamp));
  object.emplace("name", subscription.name);
  object.emplace("subscription_url", written_url(subscription.subscription_url));
  object.emplace("redirection_url", written_url(subscription.redirection_url));
  object.emplace("options",
                 internal::vector_to_json_array(internal::subscription_flags_to_words(subscription), storage));
  object.emplace("recommended_check_interval_secs", subscription.recommended_check_interval_secs);
  object.emplace("check_interval_secs", subscription.check_interval_secs);
  object.emplace("latest_failed_checks_count", subscription.latest_failed_checks_count);
  object.emplace("enabled", subscription.enabled);
  object.emplace("deleted", subscription.deleted);
  if (!is_zero(subscription.base_timestamp)) {
    object.emplace("base_timestamp", to_utc_iso_time_stamp_str(subscription.base_timestamp));
  }
  if (!is_nil(subscription.set_uuid)) object.emplace("set_uuid", to_string(subscription.set_uuid));
  if (!subscription.external_id.empty()) object.emplace("external_id", subscription.external_id);
  if (!is_zero(subscription.publication_timestamp)) {
    object.emplace("publication_timestamp", to_utc_iso_time_stamp_str(subscription.publication_timestamp));
  }
  if (!is_zero(subscription.latest_check_timestamp)) {
    object.emplace("latest_check_timestamp", to_utc_iso_time_stamp_str(subscription.latest_check_timestamp));
  }
  if (!is_zero(subscription.latest_failed_timestamp)) {
    object.emplace("latest_failed_timestamp", to_utc_iso_time_stamp_str(subscription.latest_failed_timestamp));
  }
  return boost::json::value(std::move(object));
}

}  // namespace quillomat
