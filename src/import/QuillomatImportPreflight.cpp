/*
 * Finds out which format an import file has and what it would bring, without writing anything.
 * Detection looks at the leading bytes first and falls back to the extension; inspection then runs
 * the reader of that format and reduces its result to names and counts, while a package is judged
 * from its header alone. Failures travel as reason codes inside the result until it is turned into
 * JSON. The two public functions at the end share one input check and one detection, so an import
 * picks the same format that the preflight reported.
 */
#include "import/QuillomatImportPreflight.h"

#include <array>
#include <exception>
#include <fstream>
#include <system_error>

#include <stdexcept>

#include <boost/json/serialize.hpp>
#include <fmt/format.h>
#include <boost/json/value.hpp>

#include "foundation/Logger.h"
#include "import/QuillomatImportAText.h"
#include "import/QuillomatImportCSV.h"
#include "import/QuillomatImportEspanso.h"
#include "import/QuillomatImportExportQset.h"
#include "import/QuillomatQsetFile.h"
#include "core/QuillomatCoreContext.h"
#include "foundation/DateUtils.h"
#include "foundation/StringUtilsUtf8.h"

namespace quillomat::internal {

namespace {

// Eight bytes. The view takes its length from the terminating null, so the constant must not
// contain a null byte itself. A copy whose CR LF was converted to LF no longer matches.
constexpr std::string_view package_magic = "QSET\x0D\x0A\x1A\x0A";

// Lowers ASCII letters only, independent of the locale, so ".YML" gives ".yml" and other UTF-8
// bytes pass unchanged. A file named just ".csv" has no extension for std::filesystem and gives an
// empty string.
std::string lower_extension(const std::filesystem::path& path) {
  const auto u8 = path.extension().u8string();
  std::string ext(reinterpret_cast<const char*>(u8.data()), u8.size());
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

// Leaves importable false and the set list empty, as the defaults have them.
QuillomatImportPreflight failed(import_file_format format, import_preflight_reason reason) {
  QuillomatImportPreflight result;
  result.format = format;
  result.reason = reason;
  return result;
}

// Leaves uuid and description empty and local_status at 0, so sets from text formats are reported
// as "new" without a look at the model.
QuillomatImportInspectedSet inspected(const QuillomatImportSetItems& set, std::uint32_t scripts) {
  QuillomatImportInspectedSet entry;
  entry.name = set.set_name;
  entry.rule_count = set.rules.size();
  entry.script_count = scripts;
  return entry;
}

// Counts rules, not markers: an expansion with two markers adds one.
std::uint32_t scripts_of(const QuillomatImportSetItems& set) {
  std::uint32_t count = 0;
  for (const auto& rule : set.rules) count += has_inline_script_marker(rule.expansion) ? 1 : 0;
  return count;
}

// Runs an inspector of a text format; what it raises is malformed content.
template <typename Inspect>
QuillomatImportPreflight run_inspector(import_file_format format, const std::filesystem::path& path,
                                       Inspect inspect) {
  QuillomatImportPreflight result;
  result.format = format;
  try {
    result.sets = inspect(path);
    result.importable = true;
    result.reason = import_preflight_reason::ok;
  } catch (const std::exception& e) {
    QLOG_WARN("import preflight of {} failed: {}", path.string(), e.what());
    // Replaces the whole result, so nothing half-filled gets out. The exception text goes to the
    // log only; the caller sees the reason code.
    result = failed(format, import_preflight_reason::malformed_content);
  }
  return result;
}

// The file is read twice, once to count the records and once to look for scripts. Both passes must
// use the same CSV format, or the two counts would describe different readings of the file.
std::vector<QuillomatImportInspectedSet> inspect_csv(const std::filesystem::path& path) {
  QuillomatImportInspectedSet entry;
  entry.name = file_stem_utf8(path);
  entry.rule_count = count_csv_records(path, QuillomatCSVFormat{});
  // The temporary returned by the reader lives until the end of this statement, long enough for
  // the reference from front(). There must be at least one set.
  entry.script_count = scripts_of(read_csv_import_items(path, QuillomatCSVFormat{}).sets.front());
  return {entry};
}

std::vector<QuillomatImportInspectedSet> inspect_espanso(const std::filesystem::path& path) {
  const auto items = read_espanso_import_items(path);
  const auto& set = items.sets.front();
  return {inspected(set, scripts_of(set))};
}

// Sets without rules are left out. A library holding nothing else is still importable, with an
// empty list.
std::vector<QuillomatImportInspectedSet> inspect_atext(const std::filesystem::path& path) {
  const auto items = read_atext_import_items(path);
  std::vector<QuillomatImportInspectedSet> sets;
  for (const auto& set : items.sets)
    if (!set.rules.empty()) sets.push_back(inspected(set, scripts_of(set)));
  return sets;
}

// A quoted key followed by ":" and a value that begins with `value_start`, anywhere.
bool has_key_with_value(std::string_view text, std::string_view quoted_key, char value_start) {
  // Goes on searching one character after each hit, because the quoted text may also occur as a
  // value. In {"a":"0","0":"b"} the first "0" is followed by a comma and is passed over; the
  // second has a colon and then a quote, which matches '"'. Only spaces are skipped around the
  // colon, not tabs or line breaks.
  for (std::size_t at = text.find(quoted_key); at != std::string_view::npos; at = text.find(quoted_key, at + 1)) {
    std::size_t i = at + quoted_key.size();
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size() || text[i] != ':') continue;
    ++i;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i < text.size() && text[i] == value_start) return true;
  }
  return false;
}

const char* format_name(import_file_format format) {
  switch (format) {
    case import_file_format::qset: return "qset";
    case import_file_format::atext: return "atext";
    case import_file_format::csv: return "csv";
    case import_file_format::espanso: return "espanso";
    default: return "unknown";
  }
}

// The names are indexed by the enum's numeric value, so their order must follow
// import_preflight_reason, from ok at 0 to malformed_content at 8. A value past the end falls back
// to "unrecognized_format".
const char* reason_name(import_preflight_reason reason) {
  static constexpr std::array<const char*, 9> names = {
      "ok", "file_not_readable", "unrecognized_format", "bad_magic", "unsupported_version",
      "truncated", "malformed_header", "header_too_large", "malformed_content"};
  const auto index = static_cast<std::size_t>(reason);
  return index < names.size() ? names[index] : "unrecognized_format";
}

// Indexed by the numbers package_set_status returns; the two must change together.
const char* status_name(std::uint8_t status) {
  static constexpr std::array<const char*, 4> names = {"new", "existing_identical", "existing_file_newer",
                                                       "existing_file_older"};
  return status < names.size() ? names[status] : "new";
}

// Covers the errors that reading a prefix and header can give. The payload errors have no reason
// of their own and would fall under malformed_header, but the payload is not opened on this path.
import_preflight_reason package_reason(qset_error error) {
  switch (error) {
    case qset_error::truncated: return import_preflight_reason::truncated;
    case qset_error::bad_magic: return import_preflight_reason::bad_magic;
    case qset_error::unsupported_version: return import_preflight_reason::unsupported_version;
    case qset_error::header_too_large: return import_preflight_reason::header_too_large;
    default: return import_preflight_reason::malformed_header;
  }
}

// Returns the local_status number for one set of a package. The checks run from "no usable local
// set" to the comparison of times, so a timestamp matters only when a live set with the same UUID
// exists.
std::uint8_t package_set_status(const QsetSetSummary& summary, const QuillomatModel& model) {
  if (!is_uuid_str(summary.uuid)) return 0;
  const QuillomatSet* local = find_set(model, uuid_from_str(summary.uuid));
  if (local == nullptr || local->deleted) return 0;
  const auto stamp = from_utc_iso_time_stamp_str(summary.timestamp, std::nothrow);
  if (!stamp) return 1;
  // Both times are cut to whole milliseconds before they are compared, or a finer fraction on one
  // side would make equal sets differ. A local time ending in .1234 and a file time ending in .123
  // both count as .123 and give 1.
  const auto file_ms = to_ticks(truncate_to_milliseconds(*stamp)) / ticks_per_millisecond;
  // A set a package import wrote is as old as the package's content, not as the import.
  const time_point local_made = content_time(local->timestamp, local->base_timestamp, local->import_timestamp);
  const auto local_ms = to_ticks(truncate_to_milliseconds(local_made)) / ticks_per_millisecond;
  if (file_ms == local_ms) return 1;
  // The status describes the file, not the local set: local 2000 against file 1000 gives 3,
  // existing_file_older.
  return local_ms > file_ms ? 3 : 2;
}

}  // namespace

QuillomatImportPreflight inspect_package_file(const std::filesystem::path& path, const QuillomatModel& model) {
  // Reads no further than the header, so a damaged payload does not show here.
  const std::optional<std::string> bytes = read_qset_header_bytes(path, qset_max_header_size);
  if (!bytes) return failed(import_file_format::qset, import_preflight_reason::file_not_readable);
  // Checked separately although read_qset_header checks it again, because that function returns
  // the header without the version that is reported below.
  const auto prefix = check_qset_prefix(*bytes);
  if (!prefix) return failed(import_file_format::qset, package_reason(prefix.error()));
  // Must get the same limit as the read above. For a header over the limit that read returns the
  // prefix alone, and this call then answers header_too_large rather than truncated.
  const auto header = read_qset_header(*bytes, qset_max_header_size);
  if (!header) return failed(import_file_format::qset, package_reason(header.error()));
  QuillomatImportPreflight result;
  result.importable = true;
  result.format = import_file_format::qset;
  result.format_version = prefix->version;
  result.reason = import_preflight_reason::ok;
  for (const QsetSetSummary& summary : header->sets) {
    // script_count stays unset: expansions are in the payload, which is not read.
    QuillomatImportInspectedSet entry;
    entry.uuid = summary.uuid;
    entry.name = summary.name;
    entry.description = summary.description;
    entry.rule_count = summary.rule_count > 0 ? static_cast<std::uint64_t>(summary.rule_count) : 0;
    entry.local_status = package_set_status(summary, model);
    result.sets.push_back(std::move(entry));
  }
  return result;
}

// A search in the text instead of a parse, because the head may stop in the middle of the
// document. A head such as {"0":"x","4":[ is enough. A leading byte order mark is dropped first,
// or the brace would not be the first character found.
bool sniff_atext_json(std::string_view head) {
  if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
  const std::size_t first = head.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || head[first] != '{') return false;
  return has_key_with_value(head, "\"0\"", '"') && has_key_with_value(head, "\"4\"", '[');
}

QuillomatImportDetection detect_import_format(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // Directories and other special files are refused here along with missing ones; the error code
  // overload keeps a failed lookup from throwing.
  if (ec || !std::filesystem::is_regular_file(status))
    return {import_file_format::unknown, import_preflight_reason::file_not_readable};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {import_file_format::unknown, import_preflight_reason::file_not_readable};
  std::array<char, 16> head{};
  in.read(head.data(), head.size());
  const auto read = static_cast<std::size_t>(in.gcount());
  // The contents win over the extension: a package renamed to "rules.csv" is still a package. The
  // count of bytes read is compared first, so a short file is not matched against the zeros left
  // in the buffer.
  if (read >= package_magic.size() && std::string_view(head.data(), package_magic.size()) == package_magic)
    return {import_file_format::qset, import_preflight_reason::ok};
  const std::string ext = lower_extension(path);
  if (ext == ".csv") return {import_file_format::csv, import_preflight_reason::ok};
  if (ext == ".yml" || ext == ".yaml") return {import_file_format::espanso, import_preflight_reason::ok};
  if (ext == ".atext") return {import_file_format::atext, import_preflight_reason::ok};
  if (ext == ".json") {
    // A file shorter than the 16 bytes asked for has left the stream in a failed state, in which
    // the seek and the next read would do nothing.
    in.clear();
    in.seekg(0);
    std::string sniff(4096, '\0');
    in.read(sniff.data(), static_cast<std::streamsize>(sniff.size()));
    if (in.bad()) return {import_file_format::unknown, import_preflight_reason::file_not_readable};
    // Fewer than 4096 bytes is normal for a small file; the unused rest is cut off before
    // sniffing.
    sniff.resize(static_cast<std::size_t>(in.gcount()));
    if (sniff_atext_json(sniff)) return {import_file_format::atext, import_preflight_reason::ok};
  }
  return {import_file_format::unknown, import_preflight_reason::unrecognized_format};
}

QuillomatImportPreflight inspect_import_file(const std::filesystem::path& path,
                                             const package_inspector& inspect_package) {
  const QuillomatImportDetection detected = detect_import_format(path);
  switch (detected.format) {
    case import_file_format::qset:
      // Without an inspector the format is still reported as qset, so the caller can tell this
      // from an unknown file.
      if (!inspect_package) return failed(import_file_format::qset, import_preflight_reason::unrecognized_format);
      return inspect_package(path);
    case import_file_format::csv: return run_inspector(import_file_format::csv, path, inspect_csv);
    case import_file_format::espanso: return run_inspector(import_file_format::espanso, path, inspect_espanso);
    case import_file_format::atext: return run_inspector(import_file_format::atext, path, inspect_atext);
    // Passes on the reason from detection, which keeps an unreadable file apart from an
    // unrecognized one.
    default: return failed(import_file_format::unknown, detected.reason);
  }
}

// Trusts the given format and does not detect again. Unlike the inspection, errors of the readers
// go to the caller as exceptions. csv_format matters for CSV alone.
QuillomatImportItems read_import_items(import_file_format format, const std::filesystem::path& path,
                                       const QuillomatCSVFormat& csv_format) {
  switch (format) {
    case import_file_format::atext: return read_atext_import_items(path);
    case import_file_format::csv: return read_csv_import_items(path, csv_format);
    case import_file_format::espanso: return read_espanso_import_items(path);
    case import_file_format::qset: throw std::invalid_argument("packages are imported by the package importer");
    default: {
      // The path is put in the message as UTF-8, not in the platform's narrow encoding.
      const auto u8 = path.u8string();
      throw QuillomatImportRefusal(fmt::format("can't import {}, unrecognized file format",
                                               std::string_view(reinterpret_cast<const char*>(u8.data()), u8.size())));
    }
  }
}

// Optional values that are not set leave their key out instead of writing null, so readers must
// test for "format_version" and "script_count".
std::string import_preflight_to_json_string(const QuillomatImportPreflight& preflight) {
  boost::json::object root;
  root["importable"] = preflight.importable;
  root["format"] = format_name(preflight.format);
  if (preflight.format_version) root["format_version"] = *preflight.format_version;
  root["reason"] = reason_name(preflight.reason);
  boost::json::array sets;
  for (const auto& set : preflight.sets) {
    boost::json::object entry;
    entry["uuid"] = set.uuid;
    entry["name"] = set.name;
    entry["description"] = set.description;
    entry["rule_count"] = set.rule_count;
    entry["local_status"] = status_name(set.local_status);
    if (set.script_count) entry["script_count"] = *set.script_count;
    sets.push_back(std::move(entry));
  }
  root["sets"] = std::move(sets);
  return boost::json::serialize(root);
}

}  // namespace quillomat::internal

namespace quillomat {

namespace {

// Returns the text to hand back to the caller, or nothing when the work can go on. It must run
// before the snapshot is taken and before the path is used in a message.
std::optional<std::string> preflight_input_error(std::string_view file_path) {
  if (!internal::is_initialized()) {
    QLOG_WARN("QuillomatCore not initialized");
    return "QuillomatCore not initialized";
  }
  if (!is_valid_utf8(file_path)) {
    std::string message = "invalid import file path: invalid UTF8 input encoding";
    QLOG_WARN("{}", message);
    return message;
  }
  return std::nullopt;
}

}  // namespace

std::string import_preflight(std::string_view file_path) {
  if (auto error = preflight_input_error(file_path)) return *std::move(error);
  // The model is reached through this snapshot, which must outlive the inspection. The lambda may
  // capture the model by reference because it is called only while inspect_import_file runs.
  const auto snapshot = internal::current_snapshot();
  const QuillomatModel& model = *snapshot->model;
  const auto preflight = internal::inspect_import_file(
      std::filesystem::path(std::string(file_path)),
      [&model](const std::filesystem::path& path) { return internal::inspect_package_file(path, model); });
  return internal::import_preflight_to_json_string(preflight);
}

std::string import_detected(std::string_view file_path, std::string_view import_options_json) {
  if (auto error = preflight_input_error(file_path)) return *std::move(error);
  // Detection opens and closes the file by itself; the chosen importer gets the original path and
  // options unchanged.
  const auto detected = internal::detect_import_format(std::filesystem::path(std::string(file_path)));
  switch (detected.format) {
    case internal::import_file_format::qset: return import_qset(file_path, import_options_json);
    case internal::import_file_format::atext: return import_atext(file_path, import_options_json);
    case internal::import_file_format::csv: return import_csv(file_path, import_options_json);
    case internal::import_file_format::espanso: return import_espanso(file_path, import_options_json);
    default: break;
  }
  // A file that is not there is not readable, as the preflight says; it has no format.
  std::string message = detected.reason == internal::import_preflight_reason::file_not_readable
                            ? fmt::format("can't import {}, file not readable", file_path)
                            : fmt::format("can't import {}, unrecognized file format", file_path);
  QLOG_WARN("{}", message);
  return message;
}

}  // namespace quillomat
