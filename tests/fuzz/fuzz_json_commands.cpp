// Every document the JSON command interface takes: the command itself and, inside its payload
// or as the whole input, the search options, local settings, synced folders, model, import
// options and evaluation context. Verifiers report whole lines, readers read what their
// verifier accepts, and nothing throws.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "FuzzSupport.h"
#include "foundation/BoostUtilsJson.h"
#include "lang/QuillomatLangJSON.h"
#include "match/QuillomatSearchJSON.h"
#include "model/QuillomatJSONCommands.h"
#include "model/QuillomatJSONEvaluationContext.h"
#include "model/QuillomatJSONImport.h"
#include "model/QuillomatJSONModel.h"
#include "model/QuillomatJSONReading.h"
#include "model/QuillomatJSONSettings.h"
#include "model/QuillomatJSONSyncedDirectories.h"

namespace {

using namespace quillomat;

void read_search_options(const boost::json::value& value) {
  const std::string errors = verify_search_options_json_value(value);
  fuzz::check_error_lines(errors);
  string_pool pool;
  const auto options = search_options_from_json_value(value, pool);
  if (errors.empty()) fuzz::check(options.has_value());
}

void read_settings(const boost::json::value& value) { (void)settings_from_json_value(value); }

void read_synced_directories(const boost::json::value& value) {
  const std::string errors = verify_synced_directories_json_value(value);
  fuzz::check_error_lines(errors);
  for (const char* key : {"local_synced_directories", "team_synced_directories"}) {
    const auto directories = synced_directories_from_json_value(value, key);
    if (errors.empty()) fuzz::check(directories.has_value());
  }
}

void read_model(const boost::json::value& value) {
  const std::string errors = verify_model_json_value(value);
  fuzz::check_error_lines(errors);
  identifier_map uuids;
  const auto model = model_from_json_value(value, make_string_pool(), uuids);
  if (errors.empty()) fuzz::check(model.has_value());
}

void read_import_options(const boost::json::value& value) {
  fuzz::check_error_lines(verify_import_options_json_value(value));
}

void read_evaluation_context(const boost::json::value& value) {
  const std::string errors = verify_evaluation_context_json_value(value, "");
  fuzz::check_error_lines(errors);
  string_pool pool;
  const auto context = evaluation_context_from_json_value(value, pool);
  if (errors.empty()) fuzz::check(context.has_value());
}

void read_member(const boost::json::object& payload, std::string_view key, void (*reader)(const boost::json::value&)) {
  if (const boost::json::value* member = payload.if_contains(key)) reader(*member);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::silence_log();
  static const bool registered = [] {
    internal::register_quillomat_lang_json_services();
    return true;
  }();
  (void)registered;
  const boost::json::value document = parse_command_json_string(fuzz::as_text(data, size), make_json_arena());

  const std::string errors = verify_command_json_value(document);
  fuzz::check_error_lines(errors);
  string_pool pool;
  const auto command = command_from_json_value(document, pool);
  // The verifier ignores the payload of a command that reads none; the reader still wants an
  // object there.
  const boost::json::object* object = document.if_object();
  const boost::json::value* payload_member = object ? object->if_contains("payload") : nullptr;
  if (errors.empty() && (payload_member == nullptr || payload_member->is_object())) fuzz::check(command.has_value());
  if (command) {
    fuzz::check(command->payload.is_object());
    const boost::json::object& payload = command->payload.get_object();
    read_member(payload, "search_options_json", read_search_options);
    read_member(payload, "local_settings_json", read_settings);
    read_member(payload, "synced_dirs_json", read_synced_directories);
    read_member(payload, "input_json", read_model);
    read_member(payload, "import_options_json", read_import_options);
    read_member(payload, "evaluation_context_json", read_evaluation_context);
    if (const boost::json::value* input = payload.if_contains("quillomat_lang_input"); input && input->is_string()) {
      try {
        (void)internal::quillomat_lang_to_json_string(internal::json_view(input->get_string()));
      } catch (const std::invalid_argument&) {  // the line count of an input field, as documented
      } catch (const std::out_of_range&) {
      }
    }
  }

  // The same readers on the whole document, as the command's own payload documents arrive.
  read_search_options(document);
  read_settings(document);
  read_synced_directories(document);
  read_import_options(document);
  read_evaluation_context(document);
  return 0;
}
