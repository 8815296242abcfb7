// Set package export: the chosen live sets with their rules and expansion data, written as one
// .qset file.

#include "import/QuillomatImportExportQset.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <fmt/format.h>

#include "db/QuillomatDB.h"
#include "foundation/BoostUtilsJson.h"
#include "foundation/BoostUtilsUuid.h"
#include "foundation/DateUtils.h"
#include "foundation/Logger.h"
#include "foundation/StringUtilsBytes.h"
#include "foundation/StringUtilsUtf8.h"
#include "import/QuillomatImportCoreAdapter.h"
#include "import/QuillomatImportExportQsetShared.h"
#include "import/QuillomatQsetFile.h"
#include "model/QuillomatJSONModel.h"
#include "model/QuillomatModelMerge.h"

namespace quillomat {

namespace {

// The first max_code_points code points of valid UTF-8.
std::string_view cut_to_code_points(std::string_view text, std::size_t max_code_points) {
  // Counts the bytes that begin a code point and cuts in front of the first one past the limit, so
  // a multi-byte character is not split. With "aéb" and a limit of 2, the third character begins
  // at byte 3 with count already at 2, and the three bytes of "aé" are returned.
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (internal::utf8_is_continuation(static_cast<unsigned char>(text[i]))) continue;
    if (count == max_code_points) return text.substr(0, i);
    ++count;
  }
  return text;
}

// The header's time of a set: when its content was made, the time the preflight of the
// receiving host compares with its own set's (a set this host imported is as old as the
// package content it holds, not as the import).
std::string set_made_text(const boost::json::object& set) {
  const std::string stamp(internal::string_member(set, "timestamp"));
  // A stamp that can't be read becomes the zero time, which content_time takes as not given; the
  // set then counts as made at its own timestamp.
  const auto time_of = [&](std::string_view key) {
    const auto t = from_utc_iso_time_stamp_str(std::string(internal::string_member(set, key)), std::nothrow);
    return t ? *t : time_point{};
  };
  const auto t = from_utc_iso_time_stamp_str(stamp, std::nothrow);
  // A timestamp that can't be read goes into the header as the text it was.
  if (!t) return stamp;
  const time_point made = internal::content_time(*t, time_of("base_timestamp"), time_of("import_timestamp"));
  // The stored text is kept when nothing was substituted, so its spelling survives; a time taken
  // from base_timestamp is formatted anew.
  return made == *t ? stamp : to_utc_iso_time_stamp_str(made);
}

}  // namespace

namespace internal {

std::string export_qset(QuillomatImportCore& core, std::string_view set_uuids_json,
                        std::string_view export_options_json, std::string_view file_path) {
  if (!core.initialized()) return refuse("QuillomatCore not initialized");
  if (!is_valid_utf8(set_uuids_json)) return refuse("invalid set UUIDs JSON: invalid UTF8 input encoding");
  if (!is_valid_utf8(export_options_json)) return refuse("invalid export options JSON: invalid UTF8 input encoding");
  if (!is_valid_utf8(file_path)) return refuse("invalid export file path: invalid UTF8 input encoding");
  if (file_path.empty()) return refuse("no export file path given");

  const boost::json::storage_ptr arena = make_json_arena();
  boost::system::error_code ec;
  const boost::json::value uuids_value = parse_json(set_uuids_json, arena, ec);
  if (ec || !uuids_value.is_array()) return refuse("invalid set UUIDs JSON: expected an array of UUID strings");
  // A UUID listed twice selects once. One malformed entry refuses the whole call, while an empty
  // array passes the loop and is refused after it.
  uuid_set selected;
  for (const boost::json::value& element : uuids_value.get_array()) {
    if (!element.is_string()) return refuse("invalid set UUIDs JSON: array must contain UUID strings");
    const std::string_view text = element.get_string();
    if (!is_uuid_str(text)) return refuse(fmt::format("set UUID {} is malformed", text));
    selected.insert(uuid_from_str(text));
  }
  if (selected.empty()) return refuse("no sets selected for export");

  QsetHeader header;
  if (!export_options_json.empty()) {
    const boost::json::value options = parse_json(export_options_json, arena, ec);
    if (ec || !options.is_object()) return refuse("invalid export options JSON: expected an object");
    const boost::json::object& object = options.get_object();
    header.generator = std::string(string_member(object, "generator"));
    // An empty URL is treated like an absent one and leaves the header's redirect_url untouched.
    if (const std::string_view url = string_member(object, "redirect_url"); !url.empty()) {
      header.redirect_url = std::string(url);
    }
    if (const auto it = object.find("check_interval"); it != object.end()) {
      header.check_interval = check_interval_from_json(it->value());
    }
  }

  try {
    QuillomatModel filtered;
    {
      // Held while the reference into the core's model is in use, which includes the database
      // loads below. The block ends before the JSON is built and the file is written, so that
      // slower work runs on filtered without blocking the core.
      auto lock = core.lock_core();
      const QuillomatModel& model = core.core_model();
      // Only set UUIDs select: a rule's UUID would add a lone rule to the filter.
      uuid_set sets;
      for (const interned_uuid& uuid : selected) {
        if (model.sets.contains(uuid)) sets.insert(uuid);
      }
      // UUIDs the model doesn't hold are dropped without a message as long as one set remains: of
      // three with one unknown, two go on.
      if (sets.empty()) return refuse("none of the selected sets exist");
      filtered = filter_model(model, sets);
      for (const auto& [uuid, rule] : filtered.rules) {
        // Fetches the data that the filter did not find in memory. Rules that share an
        // expansion_sha cause one load, since the first success puts the data under that key.
        // Deleted rules, and rules whose set is missing or deleted, need no data because they are
        // not exported as live content.
        if (rule.deleted || filtered.expansions.contains(rule.expansion_sha)) continue;
        const QuillomatSet* set = find_set(filtered, rule.set_uuid);
        if (set == nullptr || set->deleted) continue;
        db_result<std::string> data = load_compressed_expansion_data_from_database(rule, model);
        if (data) {
          filtered.expansions.emplace(rule.expansion_sha, QuillomatExpansion{std::move(*data)});
        } else {
          // The export goes on without the data: the rule keeps its expansion_sha, and a receiving
          // host can import it if it already holds data under that digest, or else skips it.
          QLOG_WARN("qset export: expansion data for rule {} {} is unavailable, exporting reference only",
                    to_string(uuid), rule.abbreviation);
        }
      }
    }

    boost::json::value document = model_to_json_value(filtered, arena);
    boost::json::value* sets_value = document.is_object() ? document.get_object().if_contains("sets") : nullptr;
    if (sets_value == nullptr || !sets_value->is_array()) {
      return fail("qset export failed, model produced no sets array");
    }
    // Built on the arena the document was given: Boost.JSON hands a moved value over without
    // copying when both sides share their storage, and copies it otherwise.
    boost::json::array payload_sets(arena);
    std::uint64_t rule_count = 0;
    for (boost::json::value& element : sets_value->get_array()) {
      if (!element.is_object()) continue;
      boost::json::object& set = element.get_object();
      // A deleted member that is missing or not a boolean counts as not deleted.
      if (const auto it = set.find("deleted"); it != set.end() && it->value().is_bool() && it->value().get_bool()) {
        continue;
      }
      // The returned number serves both as this set's rule count in the header and as its share of
      // the total in the result.
      const std::uint64_t live = sanitize_exported_set(set);
      QsetSetSummary summary;
      summary.uuid = std::string(string_member(set, "uuid"));
      // The cuts shorten the header's copies alone; the set in the payload is not changed by them.
      summary.name = std::string(cut_to_code_points(string_member(set, "name"), 256));
      summary.description = std::string(cut_to_code_points(string_member(set, "description"), 512));
      summary.timestamp = set_made_text(set);
      summary.rule_count = static_cast<std::int64_t>(live);
      header.sets.push_back(std::move(summary));
      // The summary must be complete before this move, because set refers into element and has
      // lost its content afterwards.
      payload_sets.push_back(std::move(element));
      rule_count += live;
    }
    if (payload_sets.empty()) return refuse("all selected sets are deleted, nothing to export");

    boost::json::object payload(arena);
    payload.emplace("format_version", 1);
    payload.emplace("sets", std::move(payload_sets));
    const std::string payload_text = boost::json::serialize(payload);
    header.publication_date = to_utc_iso_time_stamp_str(now());
    const std::string path_text(file_path);
    const std::optional<std::string> bytes = write_qset_file(payload_text, header);
    if (!bytes) return fail(fmt::format("qset export failed, writing to {} failed", path_text));
    // The prefix is read back from the bytes just built to learn the header's length. The hash
    // covers what follows prefix and header, so with a header of 300 bytes it starts at
    // qset_prefix_size + 300; it is taken over the payload as stored in the file, not over
    // payload_text.
    const auto prefix = check_qset_prefix(*bytes);
    const std::string payload_hash =
        to_sha256_str(sha256(std::string_view(*bytes).substr(qset_prefix_size + prefix->header_length)));

    // Both failures leave the function here, so the success message and the result JSON are
    // reached after a completed write alone.
    switch (write_qset_file_atomically(std::filesystem::u8path(path_text), *bytes)) {
      case qset_write_status::ok: break;
      case qset_write_status::cannot_create:
        return fail(fmt::format("qset export failed, can't create file {}", path_text));
      case qset_write_status::write_failed:
        return fail(fmt::format("qset export failed, writing to {} failed", path_text));
    }
    QLOG_INFO("qset export done: {} set(s), {} rule(s) -> {}", header.sets.size(), rule_count, path_text);

    boost::json::object result;
    result.emplace("path", path_text);
    result.emplace("set_count", header.sets.size());
    result.emplace("rule_count", rule_count);
    result.emplace("payload_hash", payload_hash);
    result.emplace("publication_date", header.publication_date);
    return boost::json::serialize(result);
  } catch (const std::exception& e) {
    // Callers get failures as text: a standard exception thrown by the model, JSON or file work
    // above ends as a message instead of leaving the function.
    return fail(fmt::format("qset export failed, {}", e.what()));
  }
}

}  // namespace internal

std::string export_qset(std::string_view set_uuids_json, std::string_view export_options_json,
                        std::string_view file_path) {
  // The adapter to the running core lives for this one call and must outlast the internal
  // function, which holds it by reference.
  QuillomatImportCoreAdapter core;
  return internal::export_qset(core, set_uuids_json, export_options_json, file_path);
}

}  // namespace quillomat
