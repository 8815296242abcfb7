// Row writers: every record version becomes one row of an INSERT statement, each value one
// SQL literal; expansion data come from memory or are copied from the rule's own database.

#include <string>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <fmt/format.h>

#include "db/QuillomatDBInternal.h"
#include "foundation/DateUtils.h"
#include "model/QuillomatJSONStringLists.h"
#include "model/QuillomatModelFlags.h"

namespace quillomat::internal {

namespace {

std::string id(const interned_uuid& u) {
  // A nil identifier is written as the empty blob, which the tables' length checks refuse.
  return is_nil(u) ? std::string("X''") : sql_blob_literal(to_bytes(u), false, false);
}
// An extension may refer to nothing: its nil reference is stored as sixteen zero bytes, which
// read back as nil, instead of an empty blob that the table refuses along with the whole save.
std::string reference_id(const interned_uuid& u) { return sql_blob_literal(to_bytes(u), false, false); }
std::string digest(const sha256_digest& sha) { return sql_blob_literal(to_bytes(sha), false, false); }
std::string protect(std::string_view text) { return sql_blob_literal(text, true, true); }
std::string time(time_point t) { return to_epoch_milliseconds_str(t); }
std::string text(std::string_view t) { return sql_text_literal(t); }
std::string quoted_count(std::uint32_t n) { return sql_text_literal(std::to_string(n)); }
std::string flag(bool b) { return b ? "1" : "0"; }
std::string url(const boost::urls::url& u) { return sql_text_literal(std::string_view(u.buffer())); }
std::string words(const word_list& list) { return sql_text_literal(vector_to_json_string(list)); }
// A rank that was never given is stored as the first place rather than refused by the table.
std::string rank(double value) { return sql_real_literal(value == rank_not_given ? 0.0 : value); }

std::string applications_json(const boost::container::flat_map<std::string, bool>& applications) {
  boost::json::monotonic_resource memory(1024);
  boost::json::object object(&memory);
  for (const auto& [name, on] : applications) object[name] = on;
  return boost::json::serialize(object);
}

std::string macros_json(const boost::container::flat_map<std::string, std::string_view>& macros) {
  boost::json::monotonic_resource memory(1024);
  boost::json::object object(&memory);
  for (const auto& [name, value] : macros) object[name] = boost::json::string_view(value.data(), value.size());
  return boost::json::serialize(object);
}

// "(" the values joined by "," ")".
template <typename... Values>
std::string row(const Values&... values) {
  std::string out;
  out.reserve(1024);
  out += '(';
  bool first = true;
  ((out += first ? "" : ",", out += values, first = false), ...);
  out += ')';
  return out;
}

std::string copy_statement(std::string_view head, time_point now, std::size_t source, const sha256_digest& sha) {
  return fmt::format("{}SELECT sha,{},size,data FROM qldb{}.expansion_blobs WHERE sha={};", head, time(now), source,
                     digest(sha));
}

}  // namespace

std::string sql_values_row(const QuillomatHost& r) {
  return row(id(r.uuid), time(r.timestamp), time(r.base_timestamp), protect(r.name), protect(r.user_name),
             protect(r.location), protect(r.user_id), protect(r.license_id), flag(r.enabled), flag(r.deleted));
}

std::string sql_values_row(const QuillomatSet& r) {
  return row(id(r.uuid), time(r.timestamp), time(r.base_timestamp), text(r.external_id), id(r.host_uuid),
             protect(r.owner_id), protect(r.name), text(r.rule_type), text(r.purpose), text(r.common_prefix),
             text(r.common_suffix), text(r.feedback_sound), protect(r.description), time(r.import_timestamp),
             time(r.publication_timestamp), quoted_count(r.publication_recommended_interval_secs),
             text(r.publication_file_path), text(r.publication_script_path), url(r.publication_url),
             text(vector_to_json_string(r.keywords)), text(applications_json(r.applications)),
             text(macros_json(r.macros)), rank(r.rank), words(set_flags_to_words(r)), flag(r.enabled),
             flag(r.deleted));
}

std::string sql_values_row(const QuillomatRule& r) {
  return row(id(r.uuid), time(r.timestamp), time(r.base_timestamp), text(r.external_id), id(r.host_uuid),
             id(r.set_uuid), text(rule_abbreviation_type(r)), text(r.expansion_type), protect(r.description),
             text(r.abbreviation), digest(r.expansion_sha), rank(r.rank), words(rule_flags_to_words(r)),
             flag(r.enabled), flag(r.deleted));
}

std::string sql_values_row(const QuillomatSetSubscription& r) {
  return row(id(r.uuid), time(r.timestamp), time(r.base_timestamp), text(r.external_id), id(r.set_uuid),
             id(r.host_uuid), protect(r.name), url(r.subscription_url), url(r.redirection_url),
             time(r.publication_timestamp), time(r.latest_check_timestamp), quoted_count(r.recommended_check_interval_secs),
             quoted_count(r.check_interval_secs), quoted_count(r.latest_failed_checks_count),
             text(r.latest_failed_message), time(r.latest_failed_timestamp), words(subscription_flags_to_words(r)),
             flag(r.enabled), flag(r.deleted));
}

std::string sql_values_row(const QuillomatVariable& r) {
  return row(id(r.uuid), time(r.timestamp), time(r.base_timestamp), id(r.host_uuid), text(r.scope), protect(r.name),
             protect(r.value), words(variable_flags_to_words(r)), flag(r.enabled), flag(r.deleted));
}

std::string sql_values_row(const QuillomatDataExtension& r) {
  return row(id(r.uuid), time(r.timestamp), time(r.base_timestamp), id(r.host_uuid), reference_id(r.reference_uuid),
             text(r.reference_kind), protect(r.user_id), protect(r.key), protect(r.value), flag(r.enabled),
             flag(r.deleted));
}

std::string sql_values_row(const QuillomatSetting& r) { return row(time(r.timestamp), text(r.key), text(r.value)); }

std::string sql_values_row(const QuillomatStats& r) {
  return row(id(r.rule_uuid), time(r.rule_timestamp), id(r.host_uuid), time(r.begin_timestamp), time(r.end_timestamp),
             std::to_string(r.expansion_count));
}

std::string sql_values_row(const sha256_digest& sha, time_point timestamp, std::uint64_t size,
                           std::string_view data) {
  std::string out;
  out.reserve(2 * data.size() + 1024);
  out += '(';
  out += digest(sha);
  out += ',';
  out += time(timestamp);
  out += ',';
  out += std::to_string(size);
  out += ',';
  out += sql_base64_literal(data, true, false);
  out += ')';
  return out;
}

expansion_blobs_statement make_expansion_blobs_insert_sql_statement(std::string_view head, const QuillomatModel& model,
                                                                    digest_set& stored, std::size_t limit) {
  expansion_blobs_statement result;
  if (model.rules.empty()) return result;
  std::string values;
  std::string copies;
  values.reserve(256 * model.rules.size());
  copies.reserve(256 * model.rules.size());
  const time_point now = now_ms();
  // Statements of a bounded number of rows and bytes: SQLite parses a statement whole.
  std::size_t rows_in_statement = 0;
  std::size_t statement_start = 0;
  const auto add_values_row = [&](const sha256_digest& sha, std::string_view frame) {
    if (rows_in_statement == 0) {
      statement_start = values.size();
      values += head;
      values += "VALUES\n";
    } else {
      values += ",\n";
    }
    values += sql_values_row(sha, now, zstd_decompressed_size(frame), frame);
    if (++rows_in_statement >= insert_rows_per_statement || values.size() - statement_start >= (8u << 20)) {
      values += ';';
      rows_in_statement = 0;
    }
  };
  for (const auto& [uuid, rule] : model.rules) {
    if (rule.deleted || stored.contains(rule.expansion_sha)) continue;
    const auto held = model.expansions.find(rule.expansion_sha);
    if (held != model.expansions.end()) {
      add_values_row(rule.expansion_sha, held->second.data);
      stored.insert(rule.expansion_sha);
      continue;
    }
    const auto set = model.sets.find(rule.set_uuid);
    const std::string label =
        fmt::format("QuillomatRule {} {} (abbreviation \"{}\", set \"{}\")", to_string(rule.uuid),
                    to_utc_iso_time_stamp_str(rule.timestamp), rule.abbreviation,
                    set != model.sets.end() ? std::string(set->second.name) : std::string("<unknown set>"));
    std::filesystem::path file;
    if (!rule.database_path.empty()) file = database_file_path(std::filesystem::path(rule.database_path));
    std::error_code ec;
    const auto status = file.empty() ? std::filesystem::file_status(std::filesystem::file_type::not_found)
                                     : std::filesystem::status(file, ec);
    if (ec && status.type() != std::filesystem::file_type::not_found) {
      throw std::filesystem::filesystem_error("status", file, ec);
    }
    if (status.type() != std::filesystem::file_type::regular) {
      QLOG_ERROR("{} expansion data could not be loaded", label);
      result.unavailable.push_back(label);
      continue;
    }
    auto position = std::find(result.attachments.begin(), result.attachments.end(), file);
    if (position == result.attachments.end() && result.attachments.size() >= limit) {
      // No room to attach another source: bring the data over through memory instead.
      auto frame = load_compressed_expansion_data_from_database(rule, model);
      if (!frame) {
        QLOG_ERROR("{} expansion data could not be loaded", label);
        result.unavailable.push_back(label);
        continue;
      }
      add_values_row(rule.expansion_sha, *frame);
      stored.insert(rule.expansion_sha);
      continue;
    }
    if (position == result.attachments.end()) {
      result.attachments.push_back(file);
      position = result.attachments.end() - 1;
    }
    copies += copy_statement(head, now, static_cast<std::size_t>(position - result.attachments.begin()),
                             rule.expansion_sha);
    // The copy must find its row: a source that lost it fails the save instead of leaving the
    // rule without data.
    copies += fmt::format("\nSELECT quillomat_require(EXISTS(SELECT 1 FROM expansion_blobs WHERE sha={}), "
                          "'expansion data {} is missing in its source database');\n",
                          digest(rule.expansion_sha), to_sha256_str(rule.expansion_sha));
    result.copied.push_back(rule.expansion_sha);
    stored.insert(rule.expansion_sha);
  }
  if (rows_in_statement != 0) values += ';';
  result.statement = values + "\n" + copies;
  return result;
}

}  // namespace quillomat::internal
