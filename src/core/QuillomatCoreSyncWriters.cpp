// The two writers beside sync and save: the variables an evaluation changed, and the local
// host record.

#include <algorithm>

#include <boost/json/value.hpp>

#include "core/QuillomatCoreEvaluation.h"
#include "core/QuillomatCoreSync.h"
#include "foundation/BoostUtilsJson.h"
#include "foundation/DateUtils.h"
#include "foundation/Logger.h"
#include "foundation/StringUtilsUtf8.h"
#include "lang/QuillomatLangContext.h"
#include "model/QuillomatJSONHosts.h"
#include "model/QuillomatModelVariables.h"

namespace quillomat {

using namespace internal;

namespace {

constexpr std::string_view not_initialized = "QuillomatCore not initialized";

// The key is a pair with the scope first. Variables of these two scopes do not count when
// save_context_variables decides whether there is anything to save.
bool is_persistent(const variable_map::key_type& key) {
  return key.first != predefined_scope && key.first != clipboard_scope;
}

// The changed variables whose value the model does not hold yet; an evaluation that kept its
// context has put most of them in already, and a second version of an equal value would only
// grow the databases.
variable_map not_yet_stored(const QuillomatModel& model, const variable_map& updated) {
  // With x=1 stored, an update of x=1 and y=2 yields only y, while an update of x=3 yields x again
  // because the value differs.
  const variable_map stored = variables_by_scope_and_name(model);
  variable_map result;
  for (const auto& [key, value] : updated) {
    const auto found = stored.find(key);
    if (found == stored.end() || found->second != value) result.emplace(key, value);
  }
  return result;
}

// Both saves are tried, the local one first, whatever the outcome of the other. Only the local
// result reaches the caller, through local_saved; a failed synced save shows up in the log alone.
void save_context_to_databases(QuillomatCoreContext& context, bool& local_saved) {
  local_saved = save_context_to_local(context, false);
  if (!local_saved)
    QLOG_ERROR("the local model could not be saved: {}", to_utc_iso_time_stamp_str(context.local_database.last_write_time));
  if (!save_context_to_synced(context, false))
    QLOG_ERROR("the synced model could not be saved: {}", to_utc_iso_time_stamp_str(context.local_database.last_write_time));
}

}  // namespace

// The result is that of the local save, not of the synced save or the statistics flush. It can be
// true although no variable was missing from the model, since the save runs in that case as well.
bool save_context_variables(std::string_view evaluation_context_uuid, bool flush_stats) {
  if (!is_initialized()) {
    QLOG_WARN("{}", not_initialized);
    return false;
  }
  // Tested before the text is converted to a UUID for the lookup below.
  if (!is_uuid_str(evaluation_context_uuid)) {
    QLOG_WARN("evaluation context UUID {} is malformed", evaluation_context_uuid);
    return false;
  }
  QuillomatCoreContext& context = core_context();
  if (context.evaluation_contexts.size() == 0) {
    QLOG_WARN("no evaluation contexts available");
    return false;
  }
  const auto evaluation = context.evaluation_contexts.find(plain_uuid_from_str(evaluation_context_uuid));
  if (!evaluation) {
    QLOG_WARN("evaluation context {} not found", evaluation_context_uuid);
    return false;
  }
  // A stopped evaluation gave no output; what its variables hold was cut short with it.
  if (evaluation->stopped) {
    QLOG_WARN("evaluation context {} was stopped, its variables are not saved", evaluation_context_uuid);
    return false;
  }
  const variable_map updated = get_updated_variables(*evaluation);
  // Decides whether to go on and serves the log. If an evaluation changed only clipboard
  // variables, updated is not empty but this stays 0, and the call ends without touching the model
  // or the databases.
  std::size_t persistent = 0;
  for (const auto& [key, value] : updated)
    if (is_persistent(key)) ++persistent;
  // A preview must not change what is stored.
  if (evaluation->preview || persistent == 0) {
    QLOG_DEBUG("no variables to save for evaluation context {} (preview_mode: {}, updated_variables: {})",
               evaluation_context_uuid, evaluation->preview, persistent);
    return false;
  }

  std::lock_guard lock(context.core_mutex);
  // Asked again under the lock, because the core may have been shut down while this call waited
  // for the mutex.
  if (!is_initialized()) return false;
  QLOG_INFO("saving {} updated variables from evaluation context {}", persistent, evaluation_context_uuid);
  variable_map missing = not_yet_stored(*context.model, updated);
  keep_within_stored_limit(context, missing);
  if (!missing.empty()) {
    // The change is made on a copy, which then replaces the shared pointer. Whoever still holds
    // the old pointer keeps a model that does not change under them.
    QuillomatModel model = *context.model;
    upsert_persistent_variables(model, missing, now_ms(), context.host_uuid);
    context.model = std::make_shared<QuillomatModel>(std::move(model));
  }
  bool local_saved = false;
  save_context_to_databases(context, local_saved);
  if (flush_stats) {
    // Looked up before the flush, while the entries are still in the cache. It decides only
    // whether the debug line is written; the flush itself covers the whole cache, whichever rule
    // was evaluated.
    const bool counted = !is_nil(evaluation->rule_uuid) &&
                         std::ranges::any_of(context.expansion_stats.entries(), [&](const QuillomatStats& s) {
                           return s.rule_uuid == evaluation->rule_uuid;
                         });
    if (flush_cached_expansion_stats(context) && counted)
      QLOG_DEBUG("updated expansion statistics for rule {} in evaluation context {}", to_string(evaluation->rule_uuid),
                 evaluation_context_uuid);
  }
  // Runs after a failed save too, so readers of the snapshot see the variables that are now in the
  // model.
  publish_snapshot(context);
  return local_saved;
}

// Returns -1 for refused input, 1 when the record changed and the local save succeeded, and 0
// otherwise.
int update_local_host(std::string_view host_json) {
  if (!is_initialized()) {
    QLOG_WARN("{}", not_initialized);
    return -1;
  }
  if (!is_valid_utf8(host_json)) {
    QLOG_WARN("invalid UTF8 settings JSON");
    return -1;
  }
  if (host_json.starts_with("\xEF\xBB\xBF")) {
    QLOG_WARN("settings JSON UTF8 must not begin with BOM");
    return -1;
  }
  boost::system::error_code ec;
  const boost::json::value value = parse_json(host_json, make_json_arena(), ec);
  if (ec) {
    QLOG_WARN("parsing Quillomat host from JSON failed with error: {}", ec.message());
    return -1;
  }
  if (!value.is_object()) {
    QLOG_WARN("invalid host JSON: not an object");
    return -1;
  }
  seen_uuid_map seen;
  if (const std::string errors = verify_host_json_value(value, "/host", seen); !errors.empty()) {
    QLOG_WARN("invalid host JSON:\n{}", errors);
    return -1;
  }
  // A record may leave its UUID out or empty; names_host is then false and the local UUID is
  // filled in below. A UUID that is given must match this host, or the record is refused.
  const boost::json::value* uuid_field = value.as_object().if_contains("uuid");
  const bool names_host = uuid_field && uuid_field->is_string() && !uuid_field->as_string().empty();

  QuillomatCoreContext& context = core_context();
  std::lock_guard lock(context.core_mutex);
  // The first check ran without the lock, so the state may have changed since.
  if (!is_initialized()) return -1;
  identifier_map uuids;
  std::optional<QuillomatHost> host = host_from_json_value(value, *context.string_pool, uuids);
  if (!host) return -1;
  // Only this host's own record is ours to change.
  if (names_host && host->uuid != context.host_uuid) {
    QLOG_WARN("host {} is not the local host {}", to_string(host->uuid), to_string(context.host_uuid));
    return -1;
  }
  host->uuid = context.host_uuid;
  // The record is wrapped in a model that holds nothing else, so that update_context_from_model
  // can merge it like any other model. The model takes the host's own time stamp.
  QuillomatModel update(context.host_uuid, context.string_pool);
  update.timestamp = host->timestamp;
  update.hosts.emplace(host->uuid, *host);
  const bool changed = update_context_from_model(context, update);
  // An unchanged record normally ends here. If an earlier local write is still pending, the call
  // goes on and retries it.
  if (!changed && !context.sync_state.local_write_pending) return 0;
  bool local_saved = false;
  save_context_to_databases(context, local_saved);
  publish_snapshot(context);
  // After a mere retry, changed is false and the result is 0 even if the pending write went
  // through.
  return changed && local_saved ? 1 : 0;
}

}  // namespace quillomat
