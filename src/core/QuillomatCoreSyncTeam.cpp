// The part of the model a team directory's database gets.

#include "core/QuillomatCoreSync.h"

#include "model/QuillomatModelOrder.h"

namespace quillomat {

namespace internal {

// The order of the passes matters: rules and subscriptions are tested against the sets already
// kept, extensions against kept_records, and hosts come last because each earlier pass adds to
// kept_hosts.
QuillomatModel filter_model_for_team(const QuillomatModel& model, const uuid_set& sets) {
  QuillomatModel result(model.host_uuid, model.string_pool);
  result.timestamp = model.timestamp;
  uuid_set kept_records;
  uuid_set kept_hosts;
  for (const auto& [uuid, set] : model.sets) {
    // A set with local storage stays out even when the caller names it, and its rules and
    // subscriptions go with it.
    if (!sets.contains(uuid) || set.storage == storage_kind::local) continue;
    result.sets.emplace(uuid, set);
    kept_records.insert(uuid);
    kept_hosts.insert(set.host_uuid);
  }
  for (const auto& [uuid, rule] : model.rules) {
    if (!result.sets.contains(rule.set_uuid)) continue;
    result.rules.emplace(uuid, rule);
    kept_records.insert(uuid);
    kept_hosts.insert(rule.host_uuid);
    // Expansions are copied only for kept rules. Rules with the same expansion_sha share one
    // entry, and a rule whose expansion is not in the model is kept without it.
    if (auto data = model.expansions.find(rule.expansion_sha); data != model.expansions.end())
      result.expansions.emplace(data->first, data->second);
  }
  for (const auto& [uuid, subscription] : model.subscriptions) {
    if (!result.sets.contains(subscription.set_uuid)) continue;
    result.subscriptions.emplace(uuid, subscription);
    kept_hosts.insert(subscription.host_uuid);
  }
  for (const auto& [uuid, extension] : model.extensions) {
    if (!kept_records.contains(extension.reference_uuid)) continue;
    result.extensions.emplace(uuid, extension);
    kept_hosts.insert(extension.host_uuid);
  }
  for (const auto& [uuid, host] : model.hosts)
    if (kept_hosts.contains(uuid)) result.hosts.emplace(uuid, host);
  // Grouped from the filtered result, not copied from the model, so that no group refers to a rule
  // that was left out.
  result.grouped_rules = rules_grouped_by_set_uuid_and_ordered_by_rank(result);
  return result;
}

}  // namespace internal
}  // namespace quillomat
