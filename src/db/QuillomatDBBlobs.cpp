// Loading expansion data: single blobs, blob metadata and digests, the preload into a model
// within its size limit, and the on-demand fetch of one rule's data from its database.

#include <string>

#include <fmt/format.h>

#include "db/QuillomatDBInternal.h"
#include "foundation/DateUtils.h"

namespace quillomat {

namespace internal {

namespace {

// This select and the two below end without a semicolon, so that a caller can append a WHERE
// clause before closing the statement itself. The digest comes back as QUOTE's X'..' text and the
// content as base64 text, the forms the column codecs decode.
constexpr const char* blobs_with_data =
    "\nSELECT rowid AS record_id,\nQUOTE(sha) AS sha,\nBASE64(data) AS data,\nLENGTH(data) as data_size,\n"
    "timestamp, size\nFROM expansion_blobs\n";
constexpr const char* blobs_without_data =
    "\nSELECT rowid AS record_id,\nQUOTE(sha) AS sha,\nLENGTH(data) as data_size,\ntimestamp, size\n"
    "FROM expansion_blobs\n";
constexpr const char* blob_frames = "\nSELECT QUOTE(sha) AS sha,\nBASE64(data) AS data\nFROM expansion_blobs\n";
constexpr const char* blob_digests = "\nSELECT QUOTE(sha) AS sha FROM expansion_blobs\n";
// Counts the whole table and carries its own semicolon. It goes only with selects that name no
// digests; beside the preload's size limit it is an upper bound, since larger blobs are counted
// but not selected.
constexpr const char* blob_count = "\nSELECT COUNT(*) FROM expansion_blobs\n;";

// Neither scrambled nor compressed, so the literal equals the raw bytes in the sha column: 32
// bytes become X', 64 hex digits and a quote, 67 characters.
std::string digest_literal(const sha256_digest& sha) { return sql_blob_literal(to_bytes(sha), false, false); }

// The text starts with WHERE, so further conditions must be appended with AND. Callers keep empty
// ranges away: they return early or, for metadata, select without a filter.
template <typename Range>
std::string digest_list(const Range& digests) {
  std::string text = " WHERE sha IN (";
  // Enough for one allocation: the opening text and the closing bracket take 16 characters, and a
  // digest takes 67 plus a comma, 68 of the 70 reserved.
  text.reserve(16 + 70 * digests.size());
  bool first = true;
  for (const sha256_digest& sha : digests) {
    if (!first) text += ',';
    first = false;
    text += digest_literal(sha);
  }
  text += ')';
  return text;
}

// Takes the rows by value so that each expansion can be moved into the map. If a digest came
// twice, try_emplace would keep the first row.
expansion_map to_expansion_map(boost::container::small_vector<std::pair<sha256_digest, QuillomatExpansion>, 4> rows) {
  expansion_map map;
  map.reserve(rows.size());
  for (auto& [sha, expansion] : rows) map.try_emplace(sha, std::move(expansion));
  return map;
}

std::string rule_label(const QuillomatRule& rule) {
  return fmt::format("{} {} {}", to_string(rule.uuid), to_utc_iso_time_stamp_str(rule.timestamp), rule.abbreviation);
}

}  // namespace

std::optional<QuillomatBlobMetaData> load_one_blob_metadata_from_database(const database_handle& db,
                                                                          const sha256_digest& sha) {
  // The span covers the caller's digest without a copy. Its length of one matters, because an
  // empty span would select the metadata of every blob.
  auto found = load_blob_metadata_from_database(db, std::span<const sha256_digest>(&sha, 1));
  if (found.empty()) return std::nullopt;
  return found.front();
}

// Goes through the compressed load, so data the model holds need no database. An error passes
// through unchanged, which keeps an unreachable database (unavailable) apart from an absent blob
// (missing).
db_result<std::string> load_expansion_data_for_rule(const QuillomatRule& rule, const QuillomatModel& model) {
  auto frame = load_compressed_expansion_data_from_database(rule, model);
  if (!frame) return frame.error();
  return zstd_decompress(*frame);
}

// Narrows the given digests to those the database has, which saves reading every digest of the
// table.
digest_set load_blob_shas_among(const database_handle& db, const digest_set& digests) {
  if (digests.empty()) return {};
  const std::string select = std::string(blob_digests) + digest_list(digests) + ";";
  auto rows = load_records<sha256_digest>(db, "", select, blob_sha_reader());
  return digest_set(rows.begin(), rows.end());
}

}  // namespace internal

using namespace internal;

db_result<std::string> load_blob_data_from_database(const database_handle& db, const sha256_digest& sha,
                                                    bool decompress) {
  const std::string select = std::string(blobs_with_data) + " WHERE sha IS " + digest_literal(sha) + ";";
  // The flag decides inside the reader whether the stored frame is unpacked; the fetch for a
  // single rule passes false and gets the frame as stored.
  auto rows = load_records<std::string>(db, "", select, blob_data_reader(decompress));
  if (rows.empty()) return db_error::missing;
  return std::move(rows.front());
}

blob_metadata_list load_blob_metadata_from_database(const database_handle& db,
                                                    std::span<const sha256_digest> digests) {
  std::string count_sql;
  std::string select_sql = blobs_without_data;
  // No digests means every blob here, not none. A caller with a list that may be empty and should
  // then give nothing has to check that first.
  if (digests.empty()) {
    count_sql = blob_count;
  } else {
    select_sql += digest_list(digests);
  }
  select_sql += ';';
  auto rows = load_records<QuillomatBlobMetaData>(db, count_sql, select_sql, blob_metadata_reader());
  if (!rows.empty()) QLOG_DEBUG("loaded {} metadata entries for table 'expansion_blobs'", rows.size());
  return rows;
}

digest_set load_blob_shas_from_database(const database_handle& db) {
  auto rows = load_records<sha256_digest>(db, blob_count, std::string(blob_digests) + ";", blob_sha_reader());
  return digest_set(rows.begin(), rows.end());
}

expansion_map load_expansion_data_from_database(const database_handle& db, const QuillomatModel& model,
                                                digest_set& digests, expansion_preload_option option) {
  // This changes the caller's set. Afterwards it holds the digests that were looked for in the
  // database, including those left out of the result because they are absent or over the limit.
  erase_if(digests, [&model](const sha256_digest& sha) { return model.expansions.contains(sha); });
  if (digests.empty()) return {};
  const std::string select = std::string(blobs_with_data) + digest_list(digests) +
                             " AND LENGTH(data) <= " + std::to_string(expansion_preload_limit(option)) + ";";
  return to_expansion_map(load_records<std::pair<sha256_digest, QuillomatExpansion>>(db, "", select,
                                                                                     expansion_data_reader()));
}

expansion_map load_expansion_data_from_database(const database_handle& db, const QuillomatModel& model,
                                                expansion_preload_option option) {
  const std::string limit = std::to_string(expansion_preload_limit(option));
  std::string count_sql;
  std::string select_sql;
  // An empty model needs no comparison, so one select does it. Otherwise the digests are read
  // first and the held ones dropped: with A in the model and A, B and C in the database, only B
  // and C are named in the select.
  if (model.expansions.empty()) {
    count_sql = blob_count;
    select_sql = std::string(blobs_with_data) + " WHERE LENGTH(data) <= " + limit + ";";
  } else {
    digest_set missing = load_blob_shas_from_database(db);
    erase_if(missing, [&model](const sha256_digest& sha) { return model.expansions.contains(sha); });
    if (missing.empty()) return {};
    select_sql = std::string(blobs_with_data) + digest_list(missing) + " AND LENGTH(data) <= " + limit + ";";
  }
  return to_expansion_map(load_records<std::pair<sha256_digest, QuillomatExpansion>>(db, count_sql, select_sql,
                                                                                     expansion_data_reader()));
}

// Unlike the preload, this does not look at the model and takes its limit from the caller. The
// limit applies to the stored, compressed length.
expansion_map load_expansion_frames_from_database(const database_handle& db, std::span<const sha256_digest> digests,
                                                  std::size_t max_stored_size) {
  if (digests.empty()) return {};
  const std::string select = std::string(blob_frames) + digest_list(digests) +
                             " AND LENGTH(data) <= " + std::to_string(max_stored_size) + ";";
  return to_expansion_map(load_records<std::pair<sha256_digest, QuillomatExpansion>>(db, "", select,
                                                                                     expansion_data_reader()));
}

db_result<std::string> load_compressed_expansion_data_from_database(const QuillomatRule& rule,
                                                                     const QuillomatModel& model) {
  const auto held = model.expansions.find(rule.expansion_sha);
  // Copied out of the model, so the result stays valid when the model changes or goes.
  if (held != model.expansions.end()) return std::string(held->second.data.view());
  if (rule.database_path.empty()) {
    QLOG_WARN("QuillomatRule {} has no underlying database path", rule_label(rule));
    return db_error::unavailable;
  }
  QLOG_DEBUG("loading expansion data for QuillomatRule {} from {}", rule_label(rule), rule.database_path);
  database_handle db = open_database(std::filesystem::path(rule.database_path), true);
  if (!db) {
    QLOG_WARN("cannot open the underlying database {} for QuillomatRule {}", rule.database_path, rule_label(rule));
    return db_error::unavailable;
  }
  // The rule's database may be another host's: its read must end.
  const load_time_limit limit(db);
  // The blob is a complete string before the locals go. The limit is declared after the handle and
  // so is destroyed first, while the connection is still open.
  return load_blob_data_from_database(db, rule.expansion_sha, false);
}

}  // namespace quillomat
