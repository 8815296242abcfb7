#pragma once
// The JSON command interface: a host that drives the library by documents alone sends
// {"kind": ..., "payload": {...}} and gets the text of the operation of that kind back.

#include <string>
#include <string_view>

#include <boost/json/object.hpp>

namespace quillomat {

// The command kinds the importers and set packages serve. The import subsystem sits above the
// core, so its command export hands them in; a kind whose operation is null answers
// "{kind} not available" and logs it.
struct import_commands {
  // The preflight document of the file.
  std::string (*import_preflight)(std::string_view path) = nullptr;
  // The import of the file's detected format.
  std::string (*import_detected)(std::string_view path, std::string_view options_json) = nullptr;
  // set_uuids_json: a JSON array of set UUID texts.
  std::string (*export_qset)(std::string_view set_uuids_json, std::string_view options_json,
                             std::string_view path) = nullptr;
};

// The operation's result text; the check's message for a core that is not initialised, input
// that is not UTF-8 or begins with a byte-order mark, and a document that does not verify; ""
// for the empty input. A payload member that is missing or of the wrong type throws.
std::string handle_command(std::string_view command_json, const import_commands& imports);

namespace internal {

// The "save_quillomat_model" command: with core_mutex held throughout, the document's sets
// join the synced directory it names ("synced_directory_uuid"; sets without a UUID get a new
// one in the document), the synced-directory settings are stored, and the document is saved.
std::string save_model_command(boost::json::object document);

}  // namespace internal
}  // namespace quillomat
