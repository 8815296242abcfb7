/*
 * Checks and reads the JSON command document, a "kind" with a "payload", and the search options
 * document that one of the commands carries. Verifying and converting are separate passes over a
 * parsed value: the verifier returns error lines, while the reader builds a QuillomatCommand and
 * takes any kind text. Command verification runs in stages, first the kind, then the presence of
 * an object payload, then the checks chosen by kind. An error in one stage ends the run, because
 * the next stage reads what the earlier one has proved.
 */
#include "model/QuillomatJSONCommands.h"

#include <array>
#include <exception>
#include <stdexcept>

#include <fmt/format.h>

#include "foundation/BoostUtilsJson.h"
#include "foundation/BoostUtilsUuid.h"
#include "foundation/Logger.h"
#include "model/QuillomatJSONChecks.h"
#include "model/QuillomatJSONModel.h"
#include "model/QuillomatJSONReading.h"

namespace quillomat {

namespace {

// The kinds the verifier accepts. A new name also needs a branch in verify_payload or an exemption
// in has_payload_checks; with neither, its payload must be an object but the content goes
// unchecked. The size must match the list: a larger size would leave empty entries at the end, and
// an empty kind would then match.
constexpr std::array<std::string_view, 19> command_names = {
    "get_all_local_settings",   "get_local_setting",          "update_local_settings",
    "update_synced_dirs_settings", "delete_all_local_settings", "save_quillomat_model",
    "import_preflight",         "import",                     "export",
    "get_all_quillomat_sets",   "get_all_quillomat_set_rules", "get_quillomat_rule_details",
    "get_all_quillomat_variables", "get_quillomat_expansion_stats", "quillomat_lang_to_json",
    "evaluate_quillomat_lang",  "preview_quillomat_lang",     "create_search_context",
    "get_search_result",
};

constexpr std::string_view search_option_words[] = {
    "case_sensitive",     "ignore_abbreviation", "ignore_expansion", "ignore_keywords",
    "fuzzy_abbreviation", "fuzzy_expansion",     "include_deleted",
};

// Each element of the export's set list must be a UUID text, as the export reads them.
std::string expect_set_uuid_list(const boost::json::object& payload) {
  const boost::json::value* v = internal::json_member(payload, "set_uuids");
  // A missing list gives no line here, because the export branch has already reported it through
  // expect_properties.
  if (v == nullptr) return {};
  const boost::json::array* list = v->if_array();
  if (list == nullptr) return "/payload/set_uuids array of UUID strings expected\n";
  // Unlike the property checks, this loop goes on after a bad element and gives one line for each,
  // counted from 0. For ["x", 5] the result is "/payload/set_uuids/0 UUID string expected but is:
  // x" and "/payload/set_uuids/1 UUID string expected but is: int64".
  std::string errors;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const boost::json::value& element = (*list)[i];
    if (!element.is_string()) {
      errors += fmt::format("/payload/set_uuids/{} UUID string expected but is: {}\n", i,
                            internal::json_kind_name(element));
    } else if (!is_uuid_str(internal::json_view(element.get_string()))) {
      errors += fmt::format("/payload/set_uuids/{} UUID string expected but is: {}\n", i,
                            internal::json_view(element.get_string()));
    }
  }
  return errors;
}

// The checks in a branch are independent and their lines are joined, but each call reports just
// its first bad name. A get_all_quillomat_set_rules payload of {} therefore gives two lines, one
// for include_deleted and one for from_index_incl; to_index_excl shows up once from_index_incl is
// sound.
std::string verify_payload(std::string_view kind, const boost::json::object& p) {
  using namespace internal;
  std::string e;
  if (kind == "get_local_setting") {
    e += expect_string_properties(p, "", {"settings_key"});
  } else if (kind == "update_local_settings") {
    e += expect_object_properties(p, "", {"local_settings_json"});
  } else if (kind == "update_synced_dirs_settings") {
    e += expect_object_properties(p, "", {"synced_dirs_json"});
  } else if (kind == "save_quillomat_model") {
    e += expect_object_properties(p, "", {"input_json"});
    // The check above reports a bad input_json but does not leave the branch, so presence and kind
    // are tested again. This avoids dereferencing a null pointer and a second complaint about the
    // same value.
    if (const boost::json::value* model = json_member(p, "input_json"); model && model->is_object()) {
      e += verify_model_json_value(*model);
    }
  } else if (kind == "import_preflight") {
    e += expect_non_empty_string_properties(p, "", {"file_path"});
  } else if (kind == "import") {
    e += expect_non_empty_string_properties(p, "", {"file_path"});
    e += expect_optional_object_properties(p, "", {"import_options_json"});
  } else if (kind == "export") {
    e += expect_non_empty_string_properties(p, "", {"file_path"});
    e += expect_properties(p, "", {"set_uuids"});
    e += expect_optional_object_properties(p, "", {"export_options_json"});
    e += expect_set_uuid_list(p);
  } else if (kind == "get_all_quillomat_sets") {
    e += expect_boolean_properties(p, "", {"include_deleted"});
    e += expect_optional_uuid_properties(p, "", {"search_context_uuid"});
  } else if (kind == "get_all_quillomat_set_rules") {
    e += expect_optional_uuid_properties(p, "", {"set_uuid", "search_context_uuid"});
    e += expect_boolean_properties(p, "", {"include_deleted"});
    e += expect_integer_properties(p, "", {"from_index_incl", "to_index_excl"});
  } else if (kind == "get_quillomat_rule_details") {
    e += expect_string_properties(p, "", {"rule_uuid"});
  } else if (kind == "get_all_quillomat_variables") {
    e += expect_boolean_properties(p, "", {"include_deleted"});
  } else if (kind == "quillomat_lang_to_json") {
    e += expect_string_properties(p, "", {"quillomat_lang_input"});
  } else if (kind == "evaluate_quillomat_lang" || kind == "preview_quillomat_lang") {
    e += expect_string_properties(p, "", {"quillomat_lang_input", "application_id"});
    e += expect_optional_uuid_properties(p, "", {"evaluation_context_uuid"});
  } else if (kind == "create_search_context") {
    e += expect_string_properties(p, "", {"search_text"});
    e += expect_object_properties(p, "", {"search_options_json"});
    if (const boost::json::value* options = json_member(p, "search_options_json"); options && options->is_object()) {
      // These lines are relative to the options object, so a bad kind inside it is reported as
      // "/kind", the same position the command's own kind has.
      e += verify_search_options_json_value(*options);
    }
  } else if (kind == "get_search_result") {
    e += expect_uuid_properties(p, "", {"search_context_uuid"});
    e += expect_object_properties(p, "", {"search_result_options_json"});
  }
  return e;
}

// The commands whose payload nothing reads.
bool has_payload_checks(std::string_view kind) {
  // For these kinds the verifier returns before it looks at the payload, so a missing or
  // non-object payload passes there. The reader still refuses a payload that is present and no
  // object.
  return kind != "get_all_local_settings" && kind != "delete_all_local_settings" &&
         kind != "get_quillomat_expansion_stats";
}

}  // namespace

std::string verify_command_json_value(const boost::json::value& value) {
  const boost::json::object* object = value.if_object();
  if (object == nullptr) return "/ is not an object\n";
  std::string errors = internal::expect_string_property_with_values(
      *object, "", "kind", internal::word_span(command_names.data(), command_names.size()), true);
  // This return protects the next line: at() throws for a missing key, and get_string() requires
  // the value to be a string.
  if (!errors.empty()) return errors;
  const std::string_view kind = internal::json_view(object->at("kind").get_string());
  if (!has_payload_checks(kind)) return errors;
  errors += internal::expect_object_properties(*object, "", {"payload"});
  // The same guard for the payload, since get_object() below relies on it being present and an
  // object.
  if (!errors.empty()) return errors;
  return verify_payload(kind, object->at("payload").get_object());
}

std::optional<QuillomatCommand> command_from_json_value(const boost::json::value& value, string_pool& pool) {
  try {
    const boost::json::object& object = internal::json_object_or_throw(value);
    QuillomatCommand command;
    // The command keeps only a view of the kind, so the pool must outlive the command; the parsed
    // document need not.
    command.kind = pool.intern(internal::json_required_string(object, "kind"));
    // Without a payload member the command keeps its default, an empty object.
    if (const boost::json::value* payload = internal::json_member(object, "payload")) {
      if (!payload->is_object()) {
        throw std::invalid_argument(
            fmt::format("member \"payload\" is not an object but {}", internal::json_kind_name(*payload)));
      }
      // The command outlives the parsed document's arena.
      command.payload = boost::json::value(payload->get_object(), boost::json::storage_ptr());
    }
    return command;
  } catch (const std::exception& e) {
    QLOG_ERROR("converting QuillomatCommand from JSON failed with error: {}", e.what());
    return std::nullopt;
  }
}

std::string verify_search_options_json_value(const boost::json::value& value) {
  const boost::json::object* object = value.if_object();
  if (object == nullptr) return "/ is not an object\n";
  std::string errors = internal::expect_string_property_with_values(*object, "", "kind", {"regular", "quick"}, true);
  // The array check treats its property as required, so this test is what makes "options"
  // optional: {"kind":"quick"} passes. A bad kind does not stop the check, and both lines can be
  // returned together.
  if (object->contains("options")) {
    errors += internal::expect_string_array_property_with_values(*object, "", "options", search_option_words);
  }
  return errors;
}

boost::json::value parse_command_json_string(std::string_view text, boost::json::storage_ptr storage) {
  return parse_json_document(text, std::move(storage), "QuillomatCommand");
}

boost::json::value parse_search_options_json_string(std::string_view text, boost::json::storage_ptr storage) {
  return parse_json_document(text, std::move(storage), "QuillomatSearchOptions");
}

}  // namespace quillomat
