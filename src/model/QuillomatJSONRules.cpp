#include "model/QuillomatJSONRules.h"

#include <exception>
#include <stdexcept>

#include <boost/json/object.hpp>
#include <fmt/format.h>
#include <zstd.h>

#include "foundation/DateUtils.h"
#include "foundation/Logger.h"
#include "foundation/StringUtils.h"
#include "foundation/StringUtilsBytes.h"
#include "foundation/StringUtilsUnicode.h"
#include "model/QuillomatJSONMembers.h"
#include "model/QuillomatJSONReading.h"
#include "model/QuillomatJSONStringLists.h"
#include "model/QuillomatLangServices.h"
#include "model/QuillomatModelFlags.h"
#include "model/QuillomatModelIdentity.h"

namespace quillomat {

namespace {

constexpr std::string_view rule_option_words[] = {
    "expand_at_word_break", "expand_on_match", "case_ignore",    "case_match",          "case_apply",
    "chain_none",           "chain_previous",  "chain_next",     "chain_previous_next",
};

// The expansion data the rule object carries, in the first form present; nothing for an
// "expansion_sha" (the data are elsewhere). Throws when the form cannot be read.
std::optional<std::string> read_expansion(const boost::json::object& object, QuillomatRule& rule) {
  using namespace internal;
  if (const boost::json::value* expansion = json_member(object, "expansion")) {
    std::string_view encoding = "binary";
    if (const boost::json::value* e = json_member(object, "expansion_encoding"); e != nullptr && e->is_string()) {
      encoding = json_view(e->get_string());
    }
    if (!expansion->is_string()) {
      throw std::invalid_argument(
          fmt::format("member \"expansion\" is not a string but {}", json_kind_name(*expansion)));
    }
    const std::string_view text = json_view(expansion->get_string());
    if (encoding == "binary") return std::string(text);
    if (encoding == "base64") {
      std::optional<std::string> data = base64_decode_checked(text);
      if (!data) throw std::invalid_argument("member \"expansion\" is not base64");
      return data;
    }
    if (encoding == "quoted-printable") return decode_quoted_printable(text);
    throw std::invalid_argument(fmt::format("unknown expansion encoding \"{}\"", encoding));
  }
  if (const boost::json::value* tree = json_member(object, "expansion_json")) {
    const boost::json::object* tree_object = tree->if_object();
    if (tree_object == nullptr) {
      throw std::invalid_argument(
          fmt::format("member \"expansion_json\" is not an object but {}", json_kind_name(*tree)));
    }
    // The converter may keep parts of the tree; it gets its own copy in the same arena.
    const boost::json::value copy(boost::json::object(*tree_object, tree_object->storage()));
    std::optional<std::string> text = internal::lang_json_value_to_marker_text(copy);
    if (!text) throw std::invalid_argument("member \"expansion_json\" does not convert to a template");
    return text;
  }
  if (auto sha = json_optional_string(object, "expansion_sha")) {
    std::optional<sha256_digest> digest = sha256_digest_from_str(*sha);
    if (sha->empty() || !digest) throw std::invalid_argument(fmt::format("\"expansion_sha\" {} is no digest", *sha));
    rule.expansion_sha = *digest;
    return std::nullopt;
  }
  return std::string();
}

void store_expansion(expansion_map& expansions, QuillomatRule& rule, std::string_view data) {
  rule.expansion_sha = sha256(data);
  if (expansions.contains(rule.expansion_sha)) return;
  std::string frame = zstd_compress(data);
  if (frame.empty()) throw std::runtime_error("compressing the expansion failed");
  expansions.emplace(rule.expansion_sha, QuillomatExpansion{std::move(frame)});
}

boost::json::value write_rule(const QuillomatModel& model, const QuillomatRule& rule,
                              const rule_state_writer* state_writer, boost::json::storage_ptr storage) {
  boost::json::object states(storage);
  if (state_writer != nullptr) state_writer->write_states(rule, states);
  boost::json::object object(storage);
  object.reserve(19);
  object.emplace("uuid", to_string(rule.uuid));
  object.emplace("host_uuid", to_string(rule.host_uuid));
  object.emplace("set_uuid", to_string(rule.set_uuid));
  object.emplace("timestamp", to_utc_iso_time_stamp_str(rule.timestamp));
  object.emplace("rank", internal::json_writable_rank(rule.rank));
  object.emplace("abbreviation", rule.abbreviation);
  object.emplace("effective_abbreviation", rule.effective_abbreviation);
  object.emplace("abbreviation_type", internal::rule_abbreviation_type(rule));
  object.emplace("expansion_type", rule.expansion_type);
  object.emplace("expansion_sha", to_sha256_str(rule.expansion_sha));
  object.emplace("description", rule.description);
  object.emplace("options", internal::vector_to_json_array(internal::rule_flags_to_words(rule), storage));
  object.emplace("enabled", rule.enabled);
  object.emplace("deleted", rule.deleted);
  object.emplace("states", std::move(states));
  if (!is_zero(rule.base_timestamp)) object.emplace("base_timestamp", to_utc_iso_time_stamp_str(rule.base_timestamp));
  if (!rule.external_id.empty()) object.emplace("external_id", rule.external_id);
  const auto found = model.expansions.find(rule.expansion_sha);
  if (found == model.expansions.end()) return boost::json::value(std::move(object));
  std::optional<std::string> data = internal::decompress_expansion_frame(found->second.data);
  if (!data) {
    QLOG_ERROR("expansion data {} of QuillomatRule {} do not decompress; written without them",
               to_sha256_str(rule.expansion_sha), to_string(rule.uuid));
    return boost::json::value(std::move(object));
  }
  if (internal::expansion_type_is_text(rule) && is_alphanumeric_or_whitespace(*data)) {
    object.emplace("expansion_encoding", "binary");
    object.emplace("expansion", *data);
  } else {
    object.emplace("expansion_encoding", "base64");
    object.emplace("expansion", base64_encode(*data));
  }
  return boost::json::value(std::move(object));
}

}  // namespace

std::string verify_rule_json_value(const boost::json::value& value, std::string_view path, seen_uuid_map& seen,
                                   bool set_uuid_required) {
  using namespace internal;
  const boost::json::object* object = value.if_object();
  if (object == nullptr) return fmt::format("{} is not an object\n", path);
  std::string errors;
  errors += expect_optional_unique_uuid_properties(seen, *object, path, {"uuid"});
  errors += expect_optional_uuid_properties(*object, path, {"host_uuid"});
  errors += set_uuid_required ? expect_uuid_properties(*object, path, {"set_uuid"})
                              : expect_optional_uuid_properties(*object, path, {"set_uuid"});
  errors += expect_optional_stored_timestamp_properties(*object, path, {"timestamp", "base_timestamp"});
  errors += expect_optional_rank_properties(*object, path, {"rank"});
  errors += expect_optional_boolean_properties(*object, path, {"enabled", "deleted"});
  errors += expect_optional_string_properties(*object, path, {"abbreviation", "description", "external_id", "expansion"});
  errors += expect_optional_storable_string_properties(*object, path, {"abbreviation", "external_id"});
  errors += expect_string_property_with_values(*object, path, "abbreviation_type", {"text/plain", "text/regex"}, false);
  errors += expect_optional_sha_properties(*object, path, {"expansion_sha"});
  errors += expect_string_property_with_values(*object, path, "expansion_type",
                                               {"text/plain", "text/richtext", "text/rtf", "text/html",
                                                "application/pdf", "image/png", "image/tiff", "image/jpeg"},
                                               false);
  errors += expect_string_property_with_values(*object, path, "expansion_encoding",
                                               {"binary", "base64", "quoted-printable"}, false);
  if (object->contains("options")) {
    errors += expect_string_array_property_with_values(*object, path, "options", rule_option_words);
  }
  if (const boost::json::value* encoding = json_member(*object, "expansion_encoding")) {
    if (!encoding->is_string()) {
      errors += fmt::format("{}/expansion_encoding string expected\n", path);
    } else {
      const std::string_view word = json_view(encoding->get_string());
      if (word == "binary") {
        errors += expect_string_properties(*object, path, {"expansion"});
      } else if (word == "base64") {
        errors += expect_base64_properties(*object, path, {"expansion"});
      } else if (word == "quoted-printable") {
        errors += expect_quoted_printable_properties(*object, path, {"expansion"});
      }
    }
  }
  if (const boost::json::value* tree = json_member(*object, "expansion_json")) {
    if (!tree->is_object()) {
      errors += fmt::format("{}/expansion_json is not an object\n", path);
    } else {
      errors += internal::verify_lang_json_value(*tree, path);
    }
  }
  return errors;
}

std::optional<QuillomatRule> rule_from_json_value(const boost::json::value& value, string_pool& pool,
                                                  identifier_map& uuids, expansion_map& expansions,
                                                  const QuillomatSet* set, const json_record_origin& origin) {
  using namespace internal;
  try {
    const boost::json::object& object = json_object_or_throw(value);
    QuillomatRule rule;
    rule.rank = rank_not_given;
    if (auto text = json_optional_string(object, "uuid")) rule.uuid = uuid_from_str(*text);
    if (set != nullptr && !is_nil(set->uuid)) {
      rule.set_uuid = set->uuid;
    } else if (auto text = json_optional_string(object, "set_uuid"); text && !text->empty()) {
      rule.set_uuid = uuid_from_str(*text);
    }
    if (auto text = json_optional_string(object, "timestamp"); text && !text->empty()) {
      rule.timestamp = read_json_time_stamp(*text);
      rule.base_timestamp = rule.timestamp;
    }
    if (auto text = json_optional_string(object, "base_timestamp"); text && !text->empty()) {
      rule.base_timestamp = read_json_time_stamp(*text);
    }
    if (auto text = json_optional_string(object, "external_id"); text && !text->empty()) {
      rule.external_id = pool.intern(*text);
    }
    if (auto text = json_optional_string(object, "host_uuid")) rule.host_uuid = uuid_from_str(*text);
    if (const boost::json::value* rank = json_member(object, "rank")) rule.rank = json_finite_double(*rank, "rank");
    if (auto text = json_optional_string(object, "abbreviation")) rule.abbreviation = std::string(*text);
    const std::optional<std::string_view> abbreviation_type = json_optional_string(object, "abbreviation_type");
    if (abbreviation_type) rule.is_regex = *abbreviation_type == "text/regex";
    if (auto text = json_optional_string(object, "expansion_type")) rule.expansion_type = pool.intern(*text);
    if (std::optional<std::string> data = read_expansion(object, rule)) store_expansion(expansions, rule, *data);
    rule.platform_support = 0;
    if (auto text = json_optional_string(object, "description")) rule.description = pool.intern(*text);
    const boost::json::array* options = json_optional_array(object, "options");
    if (options != nullptr) {
      const string_list words = vector_from_json_array(*options, pool);
      rule_flags_from_words(rule, words);
    }
    if (auto flag = json_optional_bool(object, "enabled")) rule.enabled = *flag;
    if (auto flag = json_optional_bool(object, "deleted")) rule.deleted = *flag;

    if (is_nil(rule.host_uuid)) rule.host_uuid = origin.host_uuid;
    if (is_zero(rule.timestamp)) rule.timestamp = now_ms();
    if (is_zero(rule.base_timestamp)) rule.base_timestamp = rule.timestamp;
    if (!abbreviation_type) rule.is_regex = set != nullptr && set->rule_type == "regular_expression_rules";
    if (rule.rank == rank_not_given) rule.rank = rule.is_regex ? 1.0 : 0.0;
    if (rule.expansion_type.empty()) rule.expansion_type = pool.intern("text/plain");
    if (options == nullptr) {
      if (set != nullptr) {
        rule.expand = set->expand;
        rule.letter_case = set->letter_case;
        rule.chain = set->chain;
      } else {
        rule.expand = expand_mode::at_word_break;
        rule.letter_case = case_mode::ignore;
        rule.chain = chain_mode::none;
      }
    }
    if (is_nil(rule.uuid)) rule.uuid = take_or_create_uuid(uuids, hash_value(rule));
    return rule;
  } catch (const std::exception& e) {
    QLOG_ERROR("converting QuillomatRule from JSON failed with error: {}", e.what());
    return std::nullopt;
  }
}

boost::json::value rule_to_json_value(const QuillomatModel& model, const QuillomatRule& rule,
                                      const rule_state_writer& states, boost::json::storage_ptr storage) {
  return write_rule(model, rule, &states, std::move(storage));
}

boost::json::value rule_to_json_value(const QuillomatModel& model, const QuillomatRule& rule,
                                      boost::json::storage_ptr storage) {
  return write_rule(model, rule, nullptr, std::move(storage));
}

namespace internal {

boost::json::value add_set_fields_to_rule_json::operator()(const interned_uuid& rule_uuid) const {
  const auto rule = model_.rules.find(rule_uuid);
  if (rule == model_.rules.end()) {
    throw std::out_of_range(fmt::format("QuillomatRule {} not found", to_string(rule_uuid)));
  }
  boost::json::value value = rule_to_json_value(model_, rule->second, states_, storage_);
  const auto set = model_.sets.find(rule->second.set_uuid);
  if (set != model_.sets.end()) value.get_object().emplace("set_name", set->second.name);
  return value;
}

std::optional<std::string> decompress_expansion_frame(std::string_view frame) {
  std::string data = zstd_decompress(frame);
  if (!data.empty()) return data;
  // Empty data are fine only from a whole frame that states a size of zero.
  if (ZSTD_getFrameContentSize(frame.data(), frame.size()) == 0 &&
      ZSTD_findFrameCompressedSize(frame.data(), frame.size()) == frame.size()) {
    return data;
  }
  return std::nullopt;
}

}  // namespace internal
}  // namespace quillomat
