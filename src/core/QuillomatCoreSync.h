#pragma once
// Sync and save: the context's model kept in step with the local database and the databases
// below the synced directories. Change detection rests on the file times of the databases;
// every own write records the new time, so a process does not reload what it wrote.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/QuillomatCoreContext.h"
#include "core/QuillomatCoreDumps.h"
#include "model/QuillomatModel.h"

namespace quillomat {

// Loads what changed, merges it, writes what the databases lack and rebuilds the expansion
// model; true when the model changed. False before initialisation.
bool update_model(bool force);
// Applies a model document from the host; the stored form of its sets, or an error text.
std::string save_model(std::string_view model_json, bool force);
// Whether a database changed since it was loaded, or an owned synced one lacks the model.
bool model_update_available();
bool owned_synced_needs_update();
// Stores the settings of a JSON object in the local database; 1 stored, 0 not.
int update_local_settings(std::string_view settings_json);
// Puts the persistent variables the kept evaluation context changed into the model and
// writes them to the local and the owned synced databases; flush_stats also writes the
// cached statistics. True when something was saved.
bool save_context_variables(std::string_view evaluation_context_uuid, bool flush_stats);
// Applies a host JSON document to the local host record and saves it: 1 changed, 0 up to date
// (or the local write failed, retried by later syncs), -1 bad input or not initialised.
int update_local_host(std::string_view host_json);

namespace internal {

// The context's model when nothing but the context holds it (no snapshot or reader has it
// yet), so that it may be changed in place instead of copied; else null. Core mutex held.
QuillomatModel* unshared_model(QuillomatCoreContext& context);

// The tables of the context's model updated for a merged model that differs from it by
// `difference`, its changed rules given what the tables learnt of them; null where a rebuild
// is due (many rules changed, or a set in what the tables use of it).
std::shared_ptr<QuillomatExpansionModel> prepare_rule_changes(const QuillomatCoreContext& context,
                                                              QuillomatModel& merged, const QuillomatModel& difference);

// save_model after its input checks, with core_mutex held by the caller.
std::string save_model_locked(QuillomatCoreContext& context, std::string_view model_json, bool force);

// The steps, each with core_mutex held by the caller.
bool update_context_from_local(QuillomatCoreContext& context, bool force);
bool update_context_from_synced(QuillomatCoreContext& context, bool force);
// new_stats, when given, gets the statistics the model brought that the context lacked.
bool update_context_from_model(QuillomatCoreContext& context, const QuillomatModel& model,
                               std::vector<QuillomatStats>* new_stats = nullptr);
// False when the local database could not be written; the write is retried by the next sync
// or save until it lands. error, when given, gets the reason of a failure.
// stats are written in the same transaction as the records.
bool save_context_to_local(QuillomatCoreContext& context, bool force, std::string* error = nullptr,
                           std::span<const QuillomatStats> stats = {});
bool save_context_to_synced(QuillomatCoreContext& context, bool force);
bool owned_synced_needs_update(const QuillomatCoreContext& context);
bool model_update_available(const QuillomatCoreContext& context);
void rebuild_expansion_model(QuillomatCoreContext& context);
// Writes the cached statistics to the local database and records its new file time; false
// when there was nothing to write or the write failed.
bool flush_cached_expansion_stats(QuillomatCoreContext& context);
// Every held search context's records again from the context's model, for the rules it shows.
void refresh_search_context_models(QuillomatCoreContext& context);
// Records the local database's file time as it is now, so the next sync does not reload this
// process's own write; with records_unchanged the owned synced databases that were current
// for the old time stay current.
void record_local_info(QuillomatCoreContext& context, bool records_unchanged);
// Writes both synced-directory settings to the local database; false on failure (logged).
bool save_synced_dirs_settings(QuillomatCoreContext& context);
// Drops what the sync knew of databases below directories no longer configured.
void forget_unconfigured_databases(QuillomatCoreContext& context);

// What a team directory's database gets: the directory's sets, their rules and expansion
// data, the subscriptions to and data extensions of those sets or rules, and the hosts these
// name. Nothing of the user's own variables or other sets.
QuillomatModel filter_model_for_team(const QuillomatModel& model, const uuid_set& sets);

}  // namespace internal
}  // namespace quillomat
