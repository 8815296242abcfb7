/*
 * Merges models, subtracts one from another and cuts out parts, always by UUID and time stamp: a
 * newer version wins, and on a tie the held one stays. Each operation builds a result model, fills
 * or thins its record maps, and then restores what depends on them. Two things have to agree with
 * the rules afterwards: the expansion data, which should be there only for digests a rule names,
 * and grouped_rules, which must list exactly the rules held. Record texts are views into a string
 * pool, so records from a model with another pool are re-pointed after they are copied.
 */
#include "model/QuillomatModelMerge.h"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

#include "foundation/Logger.h"
#include "model/QuillomatModelOrder.h"

namespace quillomat {

namespace {

// Inserts or replaces; tells whether the map now holds a copy of the incoming record. A
// record no newer than the held one leaves the map (and the shard it shares) untouched, and
// the iterator is then the end.
template <typename Record>
typename record_map<Record>::iterator upsert(record_map<Record>& map, const Record& record, bool& stored) {
  // The lookup goes through a const map because only a real replacement should touch shared
  // storage. Equal time stamps count as not newer: merging the same version twice stores it once.
  const auto held = std::as_const(map).find(record.uuid);
  if (held != map.end() && !(held->second.timestamp < record.timestamp)) {
    stored = false;
    return {};
  }
  stored = true;
  return map.insert_or_assign(record.uuid, record).first;
}

// Merges one record map. Records of a model with another pool are re-pointed into the
// result's pool, so the result never holds views into a pool it does not keep alive.
template <typename Record>
void merge_records(QuillomatModel& result, record_map<Record>& into, const record_map<Record>& from,
                   bool other_pool, uuid_set* stored_uuids = nullptr) {
  for (const auto& [uuid, record] : from) {
    bool stored = false;
    auto it = upsert(into, record, stored);
    // The iterator is valid only when the record was stored. The copy in the result is re-pointed,
    // not the source record, which stays as it was.
    if (stored && other_pool) internal::intern_record_texts(it->second, result);
    if (stored && stored_uuids) stored_uuids->insert(uuid);
  }
}

// A merge that stores a few rules moves those in the base's list; one that stores many, or a
// base whose list does not cover its rules, sorts again.
void regroup_after_merge(QuillomatModel& result, const QuillomatModel& base, const uuid_set& stored,
                         const QuillomatModel* only) {
  // A load into an empty model: the loaded model's list is the result's.
  if (base.rules.empty() && only != nullptr && only->grouped_rules.size() == only->rules.size() &&
      stored.size() == only->rules.size() && result.rules.size() == only->rules.size()) {
    // With an empty base, equal counts mean that each rule of the one model was stored and nothing
    // else is there, so its list fits the result as it is.
    result.grouped_rules = only->grouped_rules;
    return;
  }
  // With 1600 rules in the base, 99 stored rules are moved (99 * 16 = 1584) and 100 lead to a full
  // sort. The size test comes first because moving within a list that lacks rules would leave them
  // missing.
  if (base.grouped_rules.size() == base.rules.size() && stored.size() * 16 < base.rules.size()) {
    result.grouped_rules = regroup_rules(result, base.grouped_rules, stored);
  } else {
    result.grouped_rules = rules_grouped_by_set_uuid_and_ordered_by_rank(result);
  }
}

void rebuild_grouped_rules(QuillomatModel& model) {
  model.grouped_rules = rules_grouped_by_set_uuid_and_ordered_by_rank(model);
}

// A result that holds some of the source's rules, unchanged: its list is the source's
// without the others, which is what a sort gives (a rule's place within its set depends on
// the rules alone), without sorting a large set again.
void regroup_subset(QuillomatModel& result, const QuillomatModel& source) {
  if (source.grouped_rules.size() == source.rules.size()) {
    uuid_list grouped;
    grouped.reserve(result.rules.size());
    // Walking the source's list keeps its order: from a, b, c with a and c kept comes a, c.
    for (const interned_uuid& uuid : source.grouped_rules)
      if (result.rules.contains(uuid)) grouped.push_back(uuid);
    // A shorter list means the source's list did not name each kept rule, despite its matching
    // size; then only a sort gives a complete one.
    if (grouped.size() == result.rules.size()) {
      result.grouped_rules = std::move(grouped);
      return;
    }
  }
  rebuild_grouped_rules(result);
}

// Removes the records that the base holds in the same or a newer version. A record stays if the
// base does not know its UUID or if its time stamp is strictly greater. Both branches apply this
// rule; they differ only in which map is walked, the smaller one, while the other is searched.
template <typename Record>
void erase_outdated(record_map<Record>& records, const record_map<Record>& base) {
  // A document against the library: look the few records up rather than pass over the library.
  if (records.size() < base.size()) {
    // The UUIDs are gathered first and erased afterwards, since erasing inside the loop would
    // change the map under its own iterator.
    std::vector<interned_uuid> outdated;
    for (const auto& [uuid, record] : records) {
      const auto held = base.find(uuid);
      if (held != base.end() && !(record.timestamp > held->second.timestamp)) outdated.push_back(uuid);
    }
    for (const interned_uuid& uuid : outdated) {
      if constexpr (std::is_same_v<Record, QuillomatSet>) {
        QLOG_DEBUG("removed the outdated set {} UUID {}", records.at(uuid).name, to_string(uuid));
      }
      records.erase(uuid);
    }
    return;
  }
  for (const auto& [uuid, held] : base) {
    auto found = records.find(uuid);
    if (found == records.end() || found->second.timestamp > held.timestamp) continue;
    if constexpr (std::is_same_v<Record, QuillomatSet>) {
      QLOG_DEBUG("removed the outdated set {} UUID {}", found->second.name, to_string(uuid));
    }
    records.erase(found);
  }
}

// The same test against a list of versions instead of records: a listed time stamp of 5 removes a
// held record of 5 or 4, but not one of 6.
template <typename Record>
void erase_stored(record_map<Record>& records, const metadata_list& versions) {
  for (const QuillomatMetaData& version : versions) {
    auto found = records.find(version.uuid);
    if (found != records.end() && version.timestamp >= found->second.timestamp) records.erase(found);
  }
}

// A result that shares the model's pool, time stamp and host, and holds nothing yet.
QuillomatModel empty_like(const QuillomatModel& model) {
  // Sharing the pool is what lets the filters copy records as they are: their text views stay
  // valid without being interned again.
  QuillomatModel result;
  result.string_pool = model.string_pool;
  result.timestamp = model.timestamp;
  result.host_uuid = model.host_uuid;
  return result;
}

// The expansion data of the kept rules, as a copy followed by the dropping of unreferenced
// entries would leave them.
void copy_referenced_expansions(QuillomatModel& result, const QuillomatModel& model) {
  if (model.expansions.empty()) return;
  for (const auto& [uuid, rule] : result.rules) {
    // Several rules can name the same digest, so data already copied are skipped. A digest the
    // model has no data for is passed over, and the rule is kept without them.
    if (result.expansions.contains(rule.expansion_sha)) continue;
    auto found = model.expansions.find(rule.expansion_sha);
    if (found != model.expansions.end()) result.expansions.emplace(found->first, found->second);
  }
}

using sha_set = boost::unordered_flat_set<sha256_digest, sha256_digest_hash>;

// Erases the candidates no rule refers to; the rules just stored answer most of them, and
// the library is looked through only for those they leave open.
void drop_unreferenced_candidates(QuillomatModel& model, const uuid_set& stored_rules, sha_set& candidates) {
  // Say a merge replaces text A of a rule by text B, so both digests are candidates. The stored
  // rule uses B, which leaves A open; the walk over the library then strikes A out if another rule
  // names it, and only otherwise are its data erased.
  if (candidates.empty()) return;
  sha_set used;
  for (const interned_uuid& uuid : stored_rules)
    if (const auto rule = std::as_const(model.rules).find(uuid); rule != model.rules.end())
      used.insert(rule->second.expansion_sha);
  erase_if(candidates, [&](const sha256_digest& sha) { return used.contains(sha); });
  if (candidates.empty()) return;
  for (const auto& [uuid, rule] : model.rules) {
    // A rule's digest is struck from the candidates, not from the model. Once none is left open,
    // the walk can end early with nothing to erase.
    candidates.erase(rule.expansion_sha);
    if (candidates.empty()) return;
  }
  for (const sha256_digest& sha : candidates) model.expansions.erase(sha);
}

// An empty text becomes a default view, which points into no pool and so needs no entry in one.
std::string_view reintern(std::string_view text, QuillomatModel& model) {
  return text.empty() ? std::string_view() : model.intern(text);
}

}  // namespace

namespace internal {

// These overloads give the template in the unnamed namespace a name that other files can call. The
// flag it reports is dropped here, so a caller must not dereference the returned iterator unless
// it knows that the record is new or newer than the held one.
record_map<QuillomatHost>::iterator upsert_model_record(record_map<QuillomatHost>& map, const QuillomatHost& r) {
  bool stored;
  return upsert(map, r, stored);
}
record_map<QuillomatSet>::iterator upsert_model_record(record_map<QuillomatSet>& map, const QuillomatSet& r) {
  bool stored;
  return upsert(map, r, stored);
}
record_map<QuillomatRule>::iterator upsert_model_record(record_map<QuillomatRule>& map, const QuillomatRule& r) {
  bool stored;
  return upsert(map, r, stored);
}
record_map<QuillomatSetSubscription>::iterator upsert_model_record(record_map<QuillomatSetSubscription>& map,
                                                                   const QuillomatSetSubscription& r) {
  bool stored;
  return upsert(map, r, stored);
}
record_map<QuillomatVariable>::iterator upsert_model_record(record_map<QuillomatVariable>& map,
                                                            const QuillomatVariable& r) {
  bool stored;
  return upsert(map, r, stored);
}
record_map<QuillomatDataExtension>::iterator upsert_model_record(record_map<QuillomatDataExtension>& map,
                                                                 const QuillomatDataExtension& r) {
  bool stored;
  return upsert(map, r, stored);
}

// Each overload must list all the view fields of its record. One left out would go on pointing
// into the other model's pool and dangle as soon as that pool is freed.
void intern_record_texts(QuillomatHost& r, QuillomatModel& model) {
  r.name = reintern(r.name, model);
  r.user_name = reintern(r.user_name, model);
  r.location = reintern(r.location, model);
  r.user_id = reintern(r.user_id, model);
  r.license_id = reintern(r.license_id, model);
}

void intern_record_texts(QuillomatSet& r, QuillomatModel& model) {
  r.external_id = reintern(r.external_id, model);
  r.owner_id = reintern(r.owner_id, model);
  r.name = reintern(r.name, model);
  r.rule_type = reintern(r.rule_type, model);
  r.purpose = reintern(r.purpose, model);
  r.common_prefix = reintern(r.common_prefix, model);
  r.common_suffix = reintern(r.common_suffix, model);
  r.feedback_sound = reintern(r.feedback_sound, model);
  r.description = reintern(r.description, model);
  for (auto& keyword : r.keywords) keyword = reintern(keyword, model);
  // Only the values are views; the macro names are strings that the map owns.
  for (auto& [name, value] : r.macros) value = reintern(value, model);
  r.publication_file_path = reintern(r.publication_file_path, model);
  r.publication_script_path = reintern(r.publication_script_path, model);
}

// The abbreviation is missing here because the rule owns it as a string of its own.
void intern_record_texts(QuillomatRule& r, QuillomatModel& model) {
  r.external_id = reintern(r.external_id, model);
  r.database_path = reintern(r.database_path, model);
  r.expansion_type = reintern(r.expansion_type, model);
  r.description = reintern(r.description, model);
}

void intern_record_texts(QuillomatSetSubscription& r, QuillomatModel& model) {
  r.external_id = reintern(r.external_id, model);
  r.name = reintern(r.name, model);
  r.latest_failed_message = reintern(r.latest_failed_message, model);
}

void intern_record_texts(QuillomatVariable& r, QuillomatModel& model) {
  r.scope = reintern(r.scope, model);
  r.name = reintern(r.name, model);
  r.value = reintern(r.value, model);
}

void intern_record_texts(QuillomatDataExtension& r, QuillomatModel& model) {
  r.reference_kind = reintern(r.reference_kind, model);
  r.user_id = reintern(r.user_id, model);
  r.key = reintern(r.key, model);
  r.value = reintern(r.value, model);
}

void drop_unreferenced_expansions(QuillomatModel& model) {
  if (model.expansions.empty()) return;
  boost::unordered_flat_set<sha256_digest, sha256_digest_hash> used;
  used.reserve(model.rules.size());
  // Deleted rules count as users too, so their data stay for as long as the record does.
  for (const auto& [uuid, rule] : model.rules) used.insert(rule.expansion_sha);
  erase_if(model.expansions, [&](const auto& entry) { return !used.contains(entry.first); });
}

// Applies the models in order onto a copy of the base, whose time stamp, host and pool the result
// keeps. Because ties keep the held version, the base wins over the models and an earlier model
// over a later one when time stamps are equal. Null entries are skipped.
QuillomatModel merge_model(const QuillomatModel& base, std::span<const QuillomatModel* const> models) {
  QuillomatModel result(base);
  uuid_set stored_rules;
  // The data a merge can leave unreferenced: what the models bring and what replaced versions
  // used. The base's own data are referenced (every model the core holds comes out of here).
  sha_set candidates;
  for (const QuillomatModel* model : models) {
    if (model == nullptr) continue;
    // A result without a pool also counts as different; two null pools would otherwise compare
    // equal and the texts would not be interned.
    const bool other_pool = model->string_pool != result.string_pool || !result.string_pool;
    merge_records(result, result.hosts, model->hosts, other_pool);
    merge_records(result, result.sets, model->sets, other_pool);
    // This has to run before the rules are merged: the merge overwrites the held version, and with
    // it the only record of which digest it used. The time stamp test is the one upsert makes, so
    // only versions about to be replaced are noted.
    for (const auto& [uuid, rule] : model->rules)
      if (const auto held = std::as_const(result.rules).find(uuid);
          held != result.rules.end() && held->second.timestamp < rule.timestamp)
        candidates.insert(held->second.expansion_sha);
    merge_records(result, result.rules, model->rules, other_pool, &stored_rules);
    // Data the library holds already leave their shard shared.
    for (const auto& [sha, expansion] : model->expansions)
      if (!std::as_const(result.expansions).contains(sha)) {
        result.expansions.try_emplace(sha, expansion);
        candidates.insert(sha);
      }
    merge_records(result, result.subscriptions, model->subscriptions, other_pool);
    merge_records(result, result.variables, model->variables, other_pool);
    merge_records(result, result.extensions, model->extensions, other_pool);
    // Statistics have no version to compare, so they are appended as they come.
    result.stats.insert(result.stats.end(), model->stats.begin(), model->stats.end());
  }
  // This waits until all models are in, because a rule of a later model may use data that an
  // earlier one brought.
  drop_unreferenced_candidates(result, stored_rules, candidates);
  const QuillomatModel* only = nullptr;
  // The list of a single model can be taken over as it is; with two or more, no one list is sure
  // to cover the result.
  if (std::count_if(models.begin(), models.end(), [](const QuillomatModel* m) { return m != nullptr; }) == 1)
    only = *std::find_if(models.begin(), models.end(), [](const QuillomatModel* m) { return m != nullptr; });
  regroup_after_merge(result, base, stored_rules, only);
  return result;
}

QuillomatModel merge_model(const QuillomatModel& base, const QuillomatModel& other) {
  const QuillomatModel* models[] = {&other};
  return merge_model(base, models);
}

QuillomatModel merge_model(const QuillomatModel& base, QuillomatModel&& other) {
  // Moving is possible only if nothing has to be compared and no text re-pointed: the base is
  // empty and both models use the same, existing pool. Otherwise the copying merge runs and leaves
  // the other model unchanged.
  if (!model_is_empty(base) || !base.string_pool || other.string_pool != base.string_pool) {
    return merge_model(base, std::as_const(other));
  }
  // Nothing to merge with: a copy of 100k records would only double the memory for a moment.
  QuillomatModel result = empty_like(base);
  result.hosts = std::move(other.hosts);
  result.sets = std::move(other.sets);
  result.rules = std::move(other.rules);
  result.expansions = std::move(other.expansions);
  result.subscriptions = std::move(other.subscriptions);
  result.variables = std::move(other.variables);
  result.extensions = std::move(other.extensions);
  result.stats = std::move(other.stats);
  // Moved-from containers are in an unspecified state, so the source is reset to a model without
  // records that keeps its pool, time stamp and host.
  other = empty_like(other);
  drop_unreferenced_expansions(result);
  rebuild_grouped_rules(result);
  return result;
}

// Keeps the records that none of the version lists has in an equal or newer version. Each list
// removes more: a record of time 5 survives a list with 4 and falls to a second one with 5.
// Statistics are not compared and stay in the result.
QuillomatModel model_update_difference(const QuillomatModel& model,
                                       std::span<const QuillomatModelMetaData* const> metadata) {
  QuillomatModel result(model);
  for (const QuillomatModelMetaData* versions : metadata) {
    if (versions == nullptr) continue;
    erase_stored(result.hosts, versions->hosts);
    erase_stored(result.sets, versions->sets);
    erase_stored(result.rules, versions->rules);
    erase_stored(result.subscriptions, versions->subscriptions);
    erase_stored(result.variables, versions->variables);
    erase_stored(result.extensions, versions->extensions);
  }
  drop_unreferenced_expansions(result);
  // The copied list would still name the erased rules.
  rebuild_grouped_rules(result);
  return result;
}

QuillomatModel model_update_difference(const QuillomatModel& model, const QuillomatModelMetaData& metadata) {
  const QuillomatModelMetaData* lists[] = {&metadata};
  return model_update_difference(model, lists);
}

// Pool, time stamp, host and the grouped list do not count, so the results of empty_like are empty
// in this sense.
bool model_is_empty(const QuillomatModel& model) {
  return model.hosts.empty() && model.sets.empty() && model.rules.empty() && model.subscriptions.empty() &&
         model.variables.empty() && model.extensions.empty() && model.expansions.empty() && model.stats.empty();
}

QuillomatModel filter_model(const QuillomatModel& model, const uuid_set& filter) {
  // An empty filter means no restriction, and a filter that names the model's own host asks for
  // the whole model, including records that came from other hosts.
  if (filter.empty() || filter.contains(model.host_uuid)) return QuillomatModel(model);
  QuillomatModel result = empty_like(model);

  uuid_set kept_sets;
  // Rules come first because the sets and subscriptions below depend on which rules were kept.
  // With a filter of one set's UUID, its rules are kept through set_uuid, then the set and its
  // subscriptions, and at the end the hosts these name.
  for (const auto& [uuid, rule] : model.rules) {
    if (filter.contains(rule.uuid) || filter.contains(rule.set_uuid) || filter.contains(rule.host_uuid)) {
      upsert_model_record(result.rules, rule);
      kept_sets.insert(rule.set_uuid);
    }
  }
  for (const auto& [uuid, set] : model.sets) {
    if (filter.contains(set.uuid) || filter.contains(set.host_uuid) || kept_sets.contains(set.uuid)) {
      upsert_model_record(result.sets, set);
    }
  }
  for (const auto& [uuid, subscription] : model.subscriptions) {
    if (filter.contains(subscription.uuid) || filter.contains(subscription.host_uuid) ||
        kept_sets.contains(subscription.set_uuid)) {
      upsert_model_record(result.subscriptions, subscription);
    }
  }
  for (const auto& [uuid, variable] : model.variables) {
    if (filter.contains(variable.uuid) || filter.contains(variable.host_uuid)) {
      upsert_model_record(result.variables, variable);
    }
  }
  for (const auto& [uuid, extension] : model.extensions) {
    if (filter.contains(extension.uuid) || filter.contains(extension.host_uuid)) {
      upsert_model_record(result.extensions, extension);
    }
  }
  for (const QuillomatStats& stats : model.stats) {
    if (filter.contains(stats.rule_uuid) || filter.contains(stats.host_uuid)) result.stats.push_back(stats);
  }

  // Hosts come last, since a host is kept when any kept record or statistic names it; collecting
  // them earlier would miss some.
  uuid_set kept_hosts;
  kept_hosts.reserve(model.hosts.size());
  for (const auto& [uuid, r] : result.rules) kept_hosts.insert(r.host_uuid);
  for (const auto& [uuid, r] : result.sets) kept_hosts.insert(r.host_uuid);
  for (const auto& [uuid, r] : result.subscriptions) kept_hosts.insert(r.host_uuid);
  for (const auto& [uuid, r] : result.variables) kept_hosts.insert(r.host_uuid);
  for (const auto& [uuid, r] : result.extensions) kept_hosts.insert(r.host_uuid);
  for (const QuillomatStats& s : result.stats) kept_hosts.insert(s.host_uuid);
  for (const auto& [uuid, host] : model.hosts) {
    if (filter.contains(host.uuid) || kept_hosts.contains(host.uuid)) upsert_model_record(result.hosts, host);
  }

  // Both calls read the finished rules of the result, so no rule may be added after them.
  copy_referenced_expansions(result, model);
  regroup_subset(result, model);
  return result;
}

// Differs from filter_model in that there is no shortcut to a full copy: an empty filter keeps no
// rules and no sets here, while subscriptions, variables and extensions are chosen without looking
// at the filter at all.
QuillomatModel filter_model_for_synced(const QuillomatModel& model, const uuid_set& filter) {
  QuillomatModel result = empty_like(model);

  uuid_set kept_sets;
  uuid_set kept_rules;
  for (const auto& [uuid, rule] : model.rules) {
    if (filter.contains(rule.uuid) || filter.contains(rule.set_uuid) || filter.contains(rule.host_uuid)) {
      upsert_model_record(result.rules, rule);
      kept_sets.insert(rule.set_uuid);
      kept_rules.insert(rule.uuid);
    }
  }
  for (const auto& [uuid, set] : model.sets) {
    // The storage test comes first, so a local set is left out even if the filter names it.
    if (set.storage == storage_kind::local) continue;
    if (filter.contains(set.uuid) || filter.contains(set.host_uuid) || kept_sets.contains(set.uuid)) {
      upsert_model_record(result.sets, set);
    }
  }
  for (const auto& [uuid, subscription] : model.subscriptions) {
    // An unset storage passes here but not for variables below, which must be marked as synced
    // explicitly.
    if (subscription.storage != storage_kind::local) upsert_model_record(result.subscriptions, subscription);
  }
  for (const auto& [uuid, variable] : model.variables) {
    if (variable.storage == storage_kind::synced) upsert_model_record(result.variables, variable);
  }
  for (const QuillomatStats& stats : model.stats) {
    // Statistics follow the kept rules alone; a matching host is not enough.
    if (kept_rules.contains(stats.rule_uuid)) result.stats.push_back(stats);
  }
  result.extensions = model.extensions;

  uuid_set kept_hosts;
  kept_hosts.reserve(model.hosts.size());
  for (const auto& [uuid, r] : result.rules) kept_hosts.insert(r.host_uuid);
  for (const auto& [uuid, r] : result.sets) kept_hosts.insert(r.host_uuid);
  for (const auto& [uuid, r] : result.subscriptions) kept_hosts.insert(r.host_uuid);
  for (const auto& [uuid, r] : result.variables) kept_hosts.insert(r.host_uuid);
  for (const auto& [uuid, r] : result.extensions) kept_hosts.insert(r.host_uuid);
  for (const QuillomatStats& s : result.stats) kept_hosts.insert(s.host_uuid);
  for (const auto& [uuid, host] : model.hosts) {
    // Unlike in filter_model, a host named only by the filter is not kept; some kept record must
    // refer to it.
    if (kept_hosts.contains(host.uuid)) upsert_model_record(result.hosts, host);
  }

  copy_referenced_expansions(result, model);
  regroup_subset(result, model);
  return result;
}

// Returns how many UUIDs were new to the directory: with 3 held and 4 given, of which 2 are known,
// the size goes from 3 to 5 and the result is 2.
std::uint64_t add_team_directory_sets(QuillomatDirectory& directory, const record_map<QuillomatSet>& sets) {
  const std::size_t before = directory.sets.size();
  for (const auto& [uuid, set] : sets) directory.sets.insert(uuid);
  return directory.sets.size() - before;
}

}  // namespace internal

// What the model has beyond all the bases: a record falls as soon as one base holds it in the same
// or a newer version. Null bases are skipped, and the statistics are carried over whole.
QuillomatModel model_difference(const QuillomatModel& model, std::span<const QuillomatModel* const> bases) {
  QuillomatModel result(model);
  for (const QuillomatModel* base : bases) {
    if (base == nullptr) continue;
    erase_outdated(result.hosts, base->hosts);
    erase_outdated(result.sets, base->sets);
    erase_outdated(result.rules, base->rules);
    erase_outdated(result.subscriptions, base->subscriptions);
    erase_outdated(result.variables, base->variables);
    erase_outdated(result.extensions, base->extensions);
  }
  internal::drop_unreferenced_expansions(result);
  // The result started as a copy, so its list still names rules that were just erased and has to
  // be built anew.
  rebuild_grouped_rules(result);
  return result;
}

QuillomatModel model_difference(const QuillomatModel& model, const QuillomatModel& base) {
  const QuillomatModel* bases[] = {&base};
  return model_difference(model, bases);
}

}  // namespace quillomat
