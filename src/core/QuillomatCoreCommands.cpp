// The command interface: input checks, the command document read and verified, and the
// dispatch to the operation of its kind.

#include "core/QuillomatCoreCommands.h"

#include <array>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

#include <boost/json/serialize.hpp>
#include <fmt/format.h>

#include "core/QuillomatCoreContext.h"
#include "core/QuillomatCoreDumps.h"
#include "core/QuillomatCoreEvaluation.h"
#include "core/QuillomatCoreQueries.h"
#include "core/QuillomatCoreSync.h"
#include "core/QuillomatCoreSyncedDirs.h"
#include "foundation/BoostUtilsJson.h"
#include "foundation/BoostUtilsUuid.h"
#include "foundation/Logger.h"
#include "foundation/StringUtilsUtf8.h"
#include "lang/QuillomatLangJSON.h"
#include "model/QuillomatJSONCommands.h"
#include "model/QuillomatJSONMembers.h"
#include "model/QuillomatJSONReading.h"

namespace quillomat {

namespace internal {

namespace {

constexpr std::string_view not_initialized = "QuillomatCore not initialized";

// The payload's members by key, each read as its kind needs it; a required member that is
// missing or of the wrong type throws, an optional one that is absent reads as "".
class payload_reader {
 public:
  explicit payload_reader(const boost::json::object& payload) : payload_(payload) {}

  const boost::json::object& object() const { return payload_; }

  std::string text(std::string_view key) const {
    return std::string(json_required_string(payload_, key));
  }
  std::string optional_text(std::string_view key) const {
    return std::string(json_optional_string(payload_, key).value_or(std::string_view()));
  }
  bool boolean(std::string_view key) const {
    const boost::json::value& v = required(key, "boolean");
    if (!v.is_bool()) throw wrong_type(key, "boolean", v);
    return v.get_bool();
  }
  // A number that converts exactly to a 32-bit integer.
  std::int32_t int32(std::string_view key) const {
    const boost::json::value& v = required(key, "integer");
    boost::system::error_code ec;
    const auto n = v.to_number<std::int32_t>(ec);
    if (ec) throw wrong_type(key, "32-bit integer", v);
    return n;
  }
  // The object serialised.
  std::string object_text(std::string_view key) const {
    const boost::json::value& v = required(key, "object");
    if (!v.is_object()) throw wrong_type(key, "object", v);
    return boost::json::serialize(v);
  }
  // The object serialised when the member is one, else "".
  std::string optional_object_text(std::string_view key) const {
    const boost::json::value* v = json_member(payload_, key);
    return v != nullptr && v->is_object() ? boost::json::serialize(*v) : std::string();
  }
  // Any value serialised.
  std::string value_text(std::string_view key) const { return boost::json::serialize(required(key, "value")); }

 private:
  const boost::json::value& required(std::string_view key, std::string_view kind) const {
    const boost::json::value* v = json_member(payload_, key);
    if (v == nullptr) throw std::invalid_argument(fmt::format("command payload {} member \"{}\" missing", kind, key));
    return *v;
  }
  static std::invalid_argument wrong_type(std::string_view key, std::string_view kind, const boost::json::value& v) {
    return std::invalid_argument(
        fmt::format("command payload member \"{}\" is not a {} but {}", key, kind, boost::json::serialize(v)));
  }

  const boost::json::object& payload_;
};

std::string service_unavailable(std::string_view operation) {
  std::string text = fmt::format("{} not available", operation);
  QLOG_WARN("{}", text);
  return text;
}

std::string run_get_all_local_settings(const payload_reader&) { return get_all_local_settings(); }

std::string run_get_local_setting(const payload_reader& p) { return get_local_setting(p.text("settings_key")); }

std::string run_delete_all_local_settings(const payload_reader&) { return delete_all_local_settings() ? "1" : "0"; }

std::string run_update_synced_dirs_settings(const payload_reader& p) {
  return update_synced_dirs_settings(p.object_text("synced_dirs_json"));
}

std::string run_update_local_settings(const payload_reader& p) {
  const std::string settings = p.object_text("local_settings_json");
  try {
    return std::to_string(update_local_settings(settings));
  } catch (const std::exception& e) {
    QLOG_ERROR("updating local settings failed with error: {}", e.what());
    return "-1";
  }
}

std::string run_save_quillomat_model(const payload_reader& p) {
  const boost::json::value* document = json_member(p.object(), "input_json");
  if (document == nullptr || !document->is_object()) {
    throw std::invalid_argument("command payload object member \"input_json\" missing");
  }
  return save_model_command(document->get_object());
}

// The evaluation of a template, in the context the payload names or a new one.
std::string run_evaluation(const payload_reader& p, bool preview) {
  const std::string input = p.text("quillomat_lang_input");
  const std::string application = p.text("application_id");
  const std::string context_uuid = p.optional_text("evaluation_context_uuid");
  const std::string context_json = context_uuid.empty() ? std::string() : get_evaluation_context(context_uuid);
  const held_evaluation_output output = evaluate_quillomat_lang(input, application, context_json, preview);
  boost::json::object result;
  result.emplace("output", output.text);
  result.emplace("evaluation_context_uuid", to_string(output.context_uuid));
  return boost::json::serialize(result);
}

std::string run_evaluate_quillomat_lang(const payload_reader& p) { return run_evaluation(p, false); }
std::string run_preview_quillomat_lang(const payload_reader& p) { return run_evaluation(p, true); }

std::string run_get_quillomat_expansion_stats(const payload_reader&) { return get_expansion_stats(); }

std::string run_get_quillomat_rule_details(const payload_reader& p) {
  return get_quillomat_rule_details(p.text("rule_uuid"));
}

std::string run_get_all_quillomat_set_rules(const payload_reader& p) {
  const std::string set_uuid = p.optional_text("set_uuid");
  const std::string search_context_uuid = p.optional_text("search_context_uuid");
  const bool include_deleted = p.boolean("include_deleted");
  const std::int32_t from = p.int32("from_index_incl");
  const std::int32_t to = p.int32("to_index_excl");
  if (!set_uuid.empty()) return get_all_quillomat_set_rules(search_context_uuid, set_uuid, include_deleted, from, to);
  return get_all_quillomat_set_rules_flat(search_context_uuid, include_deleted, from, to);
}

std::string run_get_all_quillomat_variables(const payload_reader& p) {
  return get_all_quillomat_variables(p.boolean("include_deleted"));
}

std::string run_get_all_quillomat_sets(const payload_reader& p) {
  const bool include_deleted = p.boolean("include_deleted");
  return get_all_quillomat_sets(p.optional_text("search_context_uuid"), include_deleted);
}

std::string run_quillomat_lang_to_json(const payload_reader& p) {
  return quillomat_lang_to_json_string(p.text("quillomat_lang_input"));
}

std::string run_get_search_result(const payload_reader& p) {
  const std::string uuid = p.text("search_context_uuid");
  return get_search_result(uuid, p.object_text("search_result_options_json"));
}

std::string run_create_search_context(const payload_reader& p) {
  const std::string text = p.text("search_text");
  // The nil UUID when the search failed (logged), as the evaluation commands answer.
  return to_string(create_search_context(text, p.object_text("search_options_json")));
}

std::string run_import_preflight(const payload_reader& p, const import_commands& imports) {
  const std::string path = p.text("file_path");
  if (imports.import_preflight == nullptr) return service_unavailable("import_preflight");
  return imports.import_preflight(path);
}

std::string run_export(const payload_reader& p, const import_commands& imports) {
  const std::string path = p.text("file_path");
  const std::string set_uuids = p.value_text("set_uuids");
  const std::string options = p.optional_object_text("export_options_json");
  if (imports.export_qset == nullptr) return service_unavailable("export");
  return imports.export_qset(set_uuids, options, path);
}

std::string run_import(const payload_reader& p, const import_commands& imports) {
  const std::string path = p.text("file_path");
  const std::string options = p.optional_object_text("import_options_json");
  if (imports.import_detected == nullptr) return service_unavailable("import");
  return imports.import_detected(path, options);
}

using command_operation = std::string (*)(const payload_reader&);
using import_operation = std::string (*)(const payload_reader&, const import_commands&);

constexpr std::array<std::pair<std::string_view, import_operation>, 3> import_operations = {{
    {"import_preflight", run_import_preflight},
    {"export", run_export},
    {"import", run_import},
}};

constexpr std::array<std::pair<std::string_view, command_operation>, 16> command_operations = {{
    {"get_all_local_settings", run_get_all_local_settings},
    {"get_local_setting", run_get_local_setting},
    {"delete_all_local_settings", run_delete_all_local_settings},
    {"update_synced_dirs_settings", run_update_synced_dirs_settings},
    {"update_local_settings", run_update_local_settings},
    {"save_quillomat_model", run_save_quillomat_model},
    {"evaluate_quillomat_lang", run_evaluate_quillomat_lang},
    {"get_quillomat_expansion_stats", run_get_quillomat_expansion_stats},
    {"get_quillomat_rule_details", run_get_quillomat_rule_details},
    {"get_all_quillomat_set_rules", run_get_all_quillomat_set_rules},
    {"get_all_quillomat_variables", run_get_all_quillomat_variables},
    {"get_all_quillomat_sets", run_get_all_quillomat_sets},
    {"quillomat_lang_to_json", run_quillomat_lang_to_json},
    {"get_search_result", run_get_search_result},
    {"create_search_context", run_create_search_context},
    {"preview_quillomat_lang", run_preview_quillomat_lang},
}};

// The result of a verified command; "" for a kind without an operation.
std::string run_command(const QuillomatCommand& command, const import_commands& imports) {
  for (const auto& [name, operation] : command_operations) {
    if (name == command.kind) return operation(payload_reader(command.payload.get_object()));
  }
  for (const auto& [name, operation] : import_operations) {
    if (name == command.kind) return operation(payload_reader(command.payload.get_object()), imports);
  }
  return {};
}

}  // namespace

}  // namespace internal

std::string handle_command(std::string_view command_json, const import_commands& imports) {
  using namespace internal;
  if (!is_initialized()) {
    QLOG_WARN("{}", not_initialized);
    return std::string(not_initialized);
  }
  if (!is_valid_utf8(command_json)) {
    QLOG_WARN("invalid command input JSON: invalid UTF8 input encoding");
    return "invalid UTF8 input encoding";
  }
  if (command_json.starts_with("\xEF\xBB\xBF")) {
    QLOG_WARN("invalid command input JSON: UTF8 begins with BOM");
    return "invalid UTF8 input begins with BOM";
  }
  dump_json_debug_file("command_input", command_json);
  std::string result;
  if (!command_json.empty()) {
    // Only the kind is interned, and only for this call: the core's pool has no lock.
    string_pool pool;
    std::optional<QuillomatCommand> command;
    {
      const boost::json::value document = parse_command_json_string(command_json, make_json_arena());
      if (std::string errors = verify_command_json_value(document); !errors.empty()) {
        QLOG_WARN("command JSON verification failed:\n{}", errors);
        return errors;
      }
      command = command_from_json_value(document, pool);
    }
    if (!command) {
      QLOG_WARN("cannot parse command input JSON");
      return "cannot parse command input JSON";
    }
    result = run_command(*command, imports);
  }
  dump_json_debug_file("command_output", result);
  return result;
}

}  // namespace quillomat
