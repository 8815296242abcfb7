// Expansion data and blobs: a rule's details with its data, the data and type of a rule,
// blobs by digest from the model's cache or the local database, storing a blob, and a rule's
// formatted expansion.

#include <algorithm>
#include <mutex>

#include <boost/json.hpp>
#include <fmt/format.h>
#include <fmt/std.h>

#include "core/QuillomatCoreContext.h"
#include "core/QuillomatCoreQueries.h"
#include "core/QuillomatCoreSync.h"
#include "db/QuillomatDB.h"
#include "db/QuillomatDBInternal.h"
#include "foundation/BoostUtilsJson.h"
#include "foundation/DateUtils.h"
#include "foundation/Logger.h"
#include "foundation/StringUtilsUnicode.h"
#include "match/QuillomatExpansion.h"
#include "match/QuillomatRuleStatesJSON.h"
#include "model/QuillomatJSONRules.h"
#include "model/QuillomatModelMerge.h"
#include "model/QuillomatModelOrder.h"

namespace quillomat {

using namespace internal;

namespace {

constexpr std::string_view rtf_type = "text/rtf";

// A digest in a log line, written out only when the line is formatted: a blob read logs at
// debug, which most sinks drop.
struct logged_digest {
  // This is a reference, not a copy, so the digest must outlive the wrapper. The log calls below
  // build it in place for a single statement.
  const sha256_digest& digest;
};

}  // namespace
}  // namespace quillomat

// The specialisation has to stand outside namespace quillomat and before the first log line that
// uses the type, which is why the namespace is closed and opened again around it. The base
// formatter handles the format specification, and the temporary digest text lives until its format
// call has finished.
template <>
struct fmt::formatter<quillomat::logged_digest> : fmt::formatter<std::string_view> {
  auto format(const quillomat::logged_digest& d, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(quillomat::to_sha256_str(d.digest), ctx);
  }
};

namespace quillomat {

namespace {

// Null covers both a core that is not initialised, which is logged, and a snapshot without a
// model, which is not. Callers can therefore use the model without testing it again. They must
// hold the returned pointer for as long as they use rules found in that model, because those are
// plain pointers into it.
std::shared_ptr<const QuillomatCoreSnapshot> initialized_snapshot() {
  if (!is_initialized()) {
    QLOG_WARN("{}", not_initialized_text);
    return nullptr;
  }
  auto snapshot = current_snapshot();
  return snapshot->model ? snapshot : nullptr;
}

// The rule of a well-formed UUID in the core model; null (logged when malformed) otherwise.
const QuillomatRule* rule_of(const QuillomatModel& model, std::string_view rule_uuid) {
  // The text is checked before it is converted, so uuid_from_str sees well-formed input here. The
  // result points into the model and is valid only while the caller keeps the snapshot.
  if (!is_uuid_str(rule_uuid)) {
    QLOG_WARN("rule UUID {} is malformed", rule_uuid);
    return nullptr;
  }
  return find_rule(model, uuid_from_str(rule_uuid));
}

// The rule's uncompressed data: the model's entry, else its database. Nothing (logged) when
// they cannot be had.
std::optional<std::string> rule_data(const QuillomatModel& model, const QuillomatRule& rule) {
  db_result<std::string> data = load_expansion_data_for_rule(rule, model);
  if (!data) {
    QLOG_ERROR("QuillomatRule {} {} {} could not load expansion data", to_string(rule.uuid), rule.abbreviation,
               to_utc_iso_time_stamp_str(rule.timestamp));
    return std::nullopt;
  }
  return std::move(data).value();
}

// Just after the held version, so that a version stamped within the same clock tick still
// replaces it.
// A whole millisecond, as the tables keep it, after the held version's: a version within the
// held one's millisecond would be stored as no newer than it.
time_point stamp_after(time_point held) {
  // Cuts a time down to its whole millisecond. With a held stamp of 10.4 ms and a clock at 10.9
  // ms, the cut clock value 10 is not later than 10.4, so the result is 10 + 1 = 11 ms. At 12.3 ms
  // the result is simply 12. A clock that has gone back also gives 11, so the stamp always moves
  // forward.
  const auto millisecond = [](time_point t) { return from_ticks(to_ticks(t) - to_ticks(t) % ticks_per_millisecond); };
  const time_point t = millisecond(now());
  return t > held ? t : millisecond(held) + ticks(ticks_per_millisecond);
}

}  // namespace

// One snapshot serves the whole call, so the rule, its states and its data come from the same
// model even if another thread publishes a new one meanwhile. An unknown rule answers "{}", while
// a malformed UUID answers its error text, which is not JSON.
std::string get_quillomat_rule_details(std::string_view rule_uuid) {
  const auto snapshot = initialized_snapshot();
  if (!snapshot) return not_initialized_text;
  if (!is_uuid_str(rule_uuid)) {
    std::string message = fmt::format("rule UUID {} is malformed", rule_uuid);
    QLOG_WARN("{}", message);
    return message;
  }
  const QuillomatModel& model = *snapshot->model;
  const QuillomatRule* rule = find_rule(model, uuid_from_str(rule_uuid));
  if (rule == nullptr) {
    QLOG_WARN("QuillomatRule {} not found", rule_uuid);
    return "{}";
  }
  const boost::json::storage_ptr storage = make_json_arena(1024);
  // The rule states go into the JSON only when the snapshot has an expansion model. Both forms
  // allocate from the same arena.
  boost::json::value value = snapshot->expansion_model
                                 ? rule_to_json_value(model, *rule, *snapshot->expansion_model, storage)
                                 : rule_to_json_value(model, *rule, storage);
  boost::json::object& object = value.get_object();
  // When the data cannot be loaded, "expansion" and "expansion_encoding" are left out, but the
  // digest below is still written, so a reader must not take their presence for granted.
  if (const std::optional<std::string> data = rule_data(model, *rule)) {
    // Data go in unencoded, labelled "binary", only if the type is text and the content passes the
    // character test. Everything else is base64, which keeps arbitrary bytes valid inside a JSON
    // string: the three bytes "a,b" would become "YSxi".
    if (expansion_type_is_text(*rule) && is_alphanumeric_or_whitespace(*data)) {
      object["expansion_encoding"] = "binary";
      object["expansion"] = *data;
    } else {
      object["expansion_encoding"] = "base64";
      object["expansion"] = base64_encode(*data);
    }
  }
  object["expansion_sha"] = to_sha256_str(rule->expansion_sha);
  return boost::json::serialize(value);
}

std::string get_expansion_data(std::string_view rule_uuid) {
  const auto snapshot = initialized_snapshot();
  if (!snapshot) return {};
  const QuillomatRule* rule = rule_of(*snapshot->model, rule_uuid);
  if (rule == nullptr) return {};
  // Data that cannot be loaded end as the same empty string as an unknown rule; only the log tells
  // them apart.
  return rule_data(*snapshot->model, *rule).value_or(std::string());
}

std::size_t get_expansion_data_size(std::string_view rule_uuid) {
  const auto snapshot = initialized_snapshot();
  if (!snapshot) return 0;
  const QuillomatRule* rule = rule_of(*snapshot->model, rule_uuid);
  if (rule == nullptr) return 0;
  // The model's frame states its size; only data elsewhere are read.
  if (const auto found = snapshot->model->expansions.find(rule->expansion_sha);
      found != snapshot->model->expansions.end()) {
    // A size of 0 is not taken as the answer. It falls through to loading the data, whose real
    // length then decides.
    if (const std::uint64_t size = zstd_decompressed_size(found->second.data); size > 0) return size;
  }
  const std::optional<std::string> data = rule_data(*snapshot->model, *rule);
  return data ? data->size() : 0;
}

std::string get_expansion_type(std::string_view rule_uuid) {
  const auto snapshot = initialized_snapshot();
  if (!snapshot) return {};
  const QuillomatRule* rule = rule_of(*snapshot->model, rule_uuid);
  // The type is copied into a string of its own, so the result does not depend on the snapshot
  // that is released on return.
  return rule ? std::string(rule->expansion_type) : std::string();
}

std::string get_blob_data(const sha256_digest& digest) {
  const auto snapshot = initialized_snapshot();
  if (!snapshot) return {};
  // The model's frames are tried first, and a hit is final: if its bytes fail the digest check the
  // answer is empty, and the database is not asked for another copy.
  if (const auto found = snapshot->model->expansions.find(digest); found != snapshot->model->expansions.end()) {
    std::string data = zstd_decompress(found->second.data);
    QLOG_DEBUG("blob {} with size {} loaded from the cache", logged_digest{digest}, data.size());
    if (const sha256_digest computed = sha256(data); computed != digest) {
      QLOG_ERROR("blob {} fingerprint {} mismatch", logged_digest{digest}, logged_digest{computed});
      return {};
    }
    return data;
  }
  const auto dir = local_host_directory();
  // An empty folder gives a null handle without an attempt to open anything, so both cases share
  // the error branch below. Readers pass true here, while the writers further down pass false.
  const database_handle db = dir.empty() ? nullptr : open_database(dir, true);
  if (!db) {
    QLOG_ERROR("cannot open the local Quillomat database in {}", dir);
    return {};
  }
  db_result<std::string> data = load_blob_data_from_database(db, digest, true);
  if (!data) {
    QLOG_WARN("blob {} does not exist in the local database", logged_digest{digest});
    return {};
  }
  QLOG_DEBUG("blob {} with size {} loaded from the local database", logged_digest{digest}, data->size());
  return std::move(data).value();
}

std::size_t get_blob_data_size(const sha256_digest& digest) {
  const auto snapshot = initialized_snapshot();
  if (!snapshot) return 0;
  // The size comes from the frame's own statement or, for a blob outside the model, from its
  // metadata row. The bytes are neither unpacked nor checked against the digest, so this is
  // cheaper than get_blob_data but proves less.
  if (const auto found = snapshot->model->expansions.find(digest); found != snapshot->model->expansions.end())
    return zstd_decompressed_size(found->second.data);
  const auto dir = local_host_directory();
  const database_handle db = dir.empty() ? nullptr : open_database(dir, true);
  if (!db) {
    QLOG_ERROR("cannot open the local Quillomat database in {}", dir);
    return 0;
  }
  const std::optional<QuillomatBlobMetaData> metadata = load_one_blob_metadata_from_database(db, digest);
  if (!metadata) {
    QLOG_WARN("blob {} does not exist in the local database", logged_digest{digest});
    return 0;
  }
  return metadata->size;
}

std::optional<sha256_digest> save_blob_data(std::string_view bytes) {
  if (!is_initialized()) {
    QLOG_WARN("{}", not_initialized_text);
    return std::nullopt;
  }
  // The digest is computed before the lock is taken, so hashing a large blob does not hold up
  // other users of the core.
  const sha256_digest digest = sha256(bytes);
  QuillomatCoreContext& context = core_context();
  // The write moves the local file time; under the lock the sync learns it as its own.
  std::lock_guard lock(context.core_mutex);
  // The core may have been shut down between the first test and the lock, so the state is tested
  // again before the context's model is touched.
  if (!is_initialized()) return std::nullopt;
  // Blobs are keyed by their digest, so equal bytes are already stored under this key and nothing
  // has to be written. The same holds for the metadata test below. Both return before
  // record_local_info, as this call has stored nothing.
  if (context.model->expansions.contains(digest)) {
    QLOG_DEBUG("blob {} with size {} exists in cache", logged_digest{digest}, bytes.size());
    return digest;
  }
  const auto dir = local_host_directory();
  database_handle db = dir.empty() ? nullptr : open_database(dir, false);
  if (!db) {
    QLOG_ERROR("cannot open the local Quillomat database in {}", dir);
    return std::nullopt;
  }
  if (load_one_blob_metadata_from_database(db, digest)) {
    QLOG_DEBUG("blob {} with size {} exists in the database", logged_digest{digest}, bytes.size());
    return digest;
  }
  const std::string frame = zstd_compress(bytes);
  // An empty frame is a failure only if there was something to compress; empty input is let
  // through.
  if (frame.empty() && !bytes.empty()) {
    QLOG_ERROR("cannot save blob {} to the database", logged_digest{digest});
    return std::nullopt;
  }
  // The handle is given away and comes back, null meaning that the write failed. The uncompressed
  // size is stored beside the frame, which lets get_blob_data_size answer from the metadata alone.
  db = save_blob_data_to_database(std::move(db), digest, now(), bytes.size(), frame);
  const bool saved = db != nullptr;
  // The handle is let go before the file's state is recorded below, so that this function's own
  // use of the database is over by then.
  db.reset();
  if (!saved) {
    QLOG_ERROR("cannot save blob {} to the database", logged_digest{digest});
    return std::nullopt;
  }
  record_local_info(context, true);
  return digest;
}

bool set_rule_formatted_expansion(std::string_view rule_uuid, std::string_view rtf) {
  if (!is_initialized()) {
    QLOG_WARN("{}", not_initialized_text);
    return false;
  }
  if (rtf.empty()) {
    QLOG_WARN("set_rule_formatted_expansion: empty RTF data");
    return false;
  }
  if (!is_uuid_str(rule_uuid)) {
    QLOG_WARN("rule UUID {} is malformed", rule_uuid);
    return false;
  }
  const interned_uuid uuid = uuid_from_str(rule_uuid);
  // Compression needs nothing from the context, so it is done before the lock. The input is known
  // to be non-empty at this point, which makes an empty frame a sure sign of failure.
  const std::string frame = zstd_compress(rtf);
  if (frame.empty()) {
    QLOG_ERROR("set_rule_formatted_expansion: cannot compress the RTF data");
    return false;
  }
  QuillomatCoreContext& context = core_context();
  std::lock_guard lock(context.core_mutex);
  if (!is_initialized()) return false;
  // What another process wrote first, so the new version is stamped after the newest one.
  const bool loaded = update_context_from_local(context, false);
  // The early exits below still have to show readers what the local update brought in, or the
  // published snapshot would lag behind the context's model. If nothing was loaded, this does
  // nothing.
  const auto publish_loaded = [&] {
    if (!loaded) return;
    rebuild_expansion_model(context);
    refresh_search_context_models(context);
    publish_snapshot(context);
  };
  // The lookup must follow the local update, which may have brought a newer version of the rule.
  // The pointer leads into the context's current model and is used only before that model is
  // replaced.
  const QuillomatRule* held = find_rule(*context.model, uuid);
  if (held == nullptr) {
    QLOG_WARN("set_rule_formatted_expansion: rule {} not found", rule_uuid);
    publish_loaded();
    return false;
  }
  // The change is built as a small model holding one rule and its data, and is then merged like
  // any other update. It shares the context's string pool, where the new type text is interned.
  QuillomatModel update(context.host_uuid, context.string_pool);
  QuillomatRule rule = *held;
  rule.expansion_type = update.intern(rtf_type);
  rule.expansion_sha = sha256(rtf);
  rule.timestamp = stamp_after(held->timestamp);
  update.expansions.insert_or_assign(rule.expansion_sha, QuillomatExpansion{frame});
  update.rules.insert_or_assign(rule.uuid, rule);
  // The grouping is derived from the rules, so it is built after the new version has been
  // inserted.
  update.grouped_rules = rules_grouped_by_set_uuid_and_ordered_by_rank(update);

  // The old model and the pending flag are kept for the way back if saving fails. Holding the
  // pointer also keeps the old model alive while the merge reads it.
  const std::shared_ptr<const QuillomatModel> before = context.model;
  const bool pending_before = context.sync_state.local_write_pending;
  // The merge yields a new model object instead of changing the old one, so snapshots already
  // handed to readers stay as they were.
  context.model = std::make_shared<QuillomatModel>(merge_model(*before, update));
  if (!save_context_to_local(context, false)) {
    // Nothing was stored: the model stays as it was, so no later sync writes the change
    // behind the caller's back.
    QLOG_ERROR("set_rule_formatted_expansion: the local model could not be saved");
    context.model = before;
    context.sync_state.local_write_pending = pending_before;
    publish_loaded();
    return false;
  }
  // The local save alone decides the result. A failure here is logged and the call still returns
  // true, because the new version is already in the local model.
  if (!save_context_to_synced(context, false))
    QLOG_ERROR("set_rule_formatted_expansion: the synced model could not be saved");
  // The derived models are rebuilt before the snapshot is published, so readers do not get the new
  // rule together with an old expansion model.
  rebuild_expansion_model(context);
  refresh_search_context_models(context);
  publish_snapshot(context);
  return true;
}

}  // namespace quillomat
