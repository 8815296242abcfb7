// Counts and the record getters: hosts, sets by directory, rules of a set or of a search,
// subscriptions, variables and data extensions as JSON.

#include "core/QuillomatCoreQueries.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <boost/json.hpp>
#include <fmt/format.h>

#include "core/QuillomatCoreContext.h"
#include "core/QuillomatCoreDirectories.h"
#include "foundation/BoostUtilsJson.h"
#include "foundation/DateUtils.h"
#include "foundation/Logger.h"
#include "match/QuillomatExpansion.h"
#include "match/QuillomatRuleStatesJSON.h"
#include "model/QuillomatJSONExtensions.h"
#include "model/QuillomatJSONHosts.h"
#include "model/QuillomatJSONModel.h"
#include "model/QuillomatJSONRules.h"
#include "model/QuillomatJSONSets.h"
#include "model/QuillomatJSONVariables.h"
#include "model/QuillomatModelFlags.h"
#include "model/QuillomatModelMerge.h"
#include "model/QuillomatModelOrder.h"

namespace quillomat {

namespace internal {

namespace {

constexpr std::size_t json_first_block = 1024;

// The snapshot readers use, or nothing (logged) before initialisation.
std::shared_ptr<const QuillomatCoreSnapshot> initialized_snapshot() {
  if (!is_initialized()) {
    QLOG_WARN("{}", not_initialized_text);
    return nullptr;
  }
  // Callers hold this pointer for their whole query, so lookups, counts and record references come
  // from one state and stay valid until the answer is written.
  auto snapshot = current_snapshot();
  // A snapshot without a model gives the same null as before initialisation, but without a log
  // line. Callers may therefore dereference model unchecked.
  if (!snapshot->model) return nullptr;
  return snapshot;
}

// Keeps counts within the positive 32-bit range although the return type is wider: 2147483647
// passes, 2147483648 throws. The result is never negative, so -1 stays free to mean "not
// initialised".
std::int64_t checked_count(std::size_t n) {
  if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    throw std::overflow_error(fmt::format("count {} exceeds the 32-bit range", n));
  return static_cast<std::int64_t>(n);
}

// The rule writer wants matching tables; before the first build there are none.
const QuillomatExpansionModel& expansion_model_of(const QuillomatCoreSnapshot& snapshot) {
  // Static because a reference is returned: a local object would be gone by the time the caller
  // used it. The other branch refers into the snapshot, so the caller must keep that alive.
  static const QuillomatExpansionModel empty;
  return snapshot.expansion_model ? *snapshot.expansion_model : empty;
}

template <typename Json>
std::string to_json_text(const Json& json) {
  return boost::json::serialize(json);
}

// Well formed: the strict 36-character form.
std::optional<interned_uuid> well_formed_uuid(std::string_view text) {
  // Empty text fails this check too. chosen_query_model relies on that to treat a missing search
  // context as the core model.
  if (!is_uuid_str(text)) return std::nullopt;
  return uuid_from_str(text);
}

using rule_uuid_list = boost::container::small_vector<interned_uuid, 4>;

// The set's rules of the model in rank order; without include_deleted those neither deleted
// nor of a deleted set.
rule_uuid_list rules_of_set(const QuillomatModel& model, const interned_uuid& set_uuid, bool include_deleted,
                            bool set_deleted) {
  rule_uuid_list list;
  // Whether the set is deleted is the caller's word and not looked up here, because
  // get_all_quillomat_set_rules takes it from the core model while the rules may come from a
  // search's model.
  if (!include_deleted && set_deleted) return list;
  for (const interned_uuid& uuid : grouped_rules_of_set(model, set_uuid)) {
    // With include_deleted the UUIDs are listed as grouped, without looking up their records, so a
    // reader of the list still has to check find_rule for null.
    if (!include_deleted) {
      const QuillomatRule* rule = find_rule(model, uuid);
      if (rule == nullptr || rule_or_set_deleted(model, *rule)) continue;
    }
    list.push_back(uuid);
  }
  return list;
}

// A set the model has no record of counts as not deleted, so its rules are then judged one by one.
std::size_t count_set_rules(const QuillomatModel& model, const interned_uuid& set_uuid, bool include_deleted) {
  const QuillomatSet* set = find_set(model, set_uuid);
  return rules_of_set(model, set_uuid, include_deleted, set != nullptr && set->deleted).size();
}

template <typename Map>
std::int64_t count_records(const Map& map, bool include_deleted) {
  // Taking the map's size avoids the walk over the records that the live count needs.
  if (include_deleted) return checked_count(map.size());
  std::size_t n = 0;
  for (const auto& [uuid, record] : map)
    if (!record.deleted) ++n;
  return checked_count(n);
}

template <typename Map, typename Writer>
std::string records_to_json(const Map& map, bool include_deleted, Writer&& write) {
  boost::json::array array(make_json_arena(json_first_block));
  // Reserves for the unfiltered number of records, an upper bound when deleted ones are left out,
  // so the array does not grow during the loop.
  array.reserve(map.size());
  for (const auto& [uuid, record] : map)
    if (include_deleted || !record.deleted) array.push_back(write(record, array.storage()));
  return to_json_text(array);
}

// Takes the sets by value so that the caller can move a finished array in. That array should use
// the same storage as the object, or the move turns into a deep copy.
boost::json::object directory_object(const QuillomatDirectory& directory, boost::json::array sets,
                                     boost::json::storage_ptr storage) {
  boost::json::object object(storage);
  object.reserve(6);
  object.emplace("uuid", to_string(directory.uuid));
  object.emplace("timestamp", to_utc_iso_time_stamp_str(directory.timestamp));
  object.emplace("label", directory.label);
  object.emplace("synced_dir", directory.synced_dir);
  object.emplace("synced_dir_mode", access_mode_to_string(directory.access));
  object.emplace("sets", std::move(sets));
  return object;
}

}  // namespace

// Picks the model a query reads: the search's own when the UUID names a known search context,
// otherwise the core model. Empty or malformed text falls back silently, an unknown UUID with a
// warning. The result is therefore null only if core_model is.
std::shared_ptr<const QuillomatModel> chosen_query_model(const std::shared_ptr<const QuillomatModel>& core_model,
                                                         std::string_view search_context_uuid) {
  const std::optional<interned_uuid> uuid = well_formed_uuid(search_context_uuid);
  if (!uuid) return core_model;
  std::shared_ptr<const QuillomatSearchContext> search = core_context().search_contexts.find(*uuid);
  if (!search) {
    QLOG_WARN("QuillomatSearchContext {} not found", search_context_uuid);
    return core_model;
  }
  // A quick search keeps hits, not records: it answers from the core model.
  if (search->options.kind == 1) return core_model;
  // This pointer leads to the model inside the search context but shares ownership of the whole
  // context. The context thus lives as long as the query uses the model, even if it leaves
  // search_contexts meanwhile.
  return std::shared_ptr<const QuillomatModel>(search, &search->model);
}

// Turns a requested half-open range into one that is valid for n items, so callers can index and
// subtract without further checks. With n = 10, -3 to 4 becomes 0 to 4, 8 to 5 becomes the empty 8
// to 8, and 12 to 20 becomes the empty 10 to 10.
query_range clamp_query_range(std::size_t n, std::int32_t from_incl, std::int32_t to_excl) {
  const auto clamp = [](std::int64_t value, std::int64_t low, std::int64_t high) {
    return static_cast<std::size_t>(std::clamp(value, low, high));
  };
  const std::int64_t count = static_cast<std::int64_t>(n);
  query_range range;
  range.begin = clamp(from_incl, 0, count);
  // The lower bound is the begin already clamped, not 0. This keeps end from falling below begin,
  // where the unsigned end - begin in the callers' reserve would wrap to a huge number.
  range.end = clamp(to_excl, static_cast<std::int64_t>(range.begin), count);
  return range;
}

// Does not ask for initialisation: an empty path is the answer while the local directory or the
// host UUID is unset, and callers have to test for it.
std::filesystem::path local_host_directory() {
  const auto snapshot = current_snapshot();
  if (snapshot->local_directory.path.empty() || is_nil(snapshot->host_uuid)) return {};
  return host_directory(root_directory(snapshot->local_directory), snapshot->host_uuid);
}

}  // namespace internal

using namespace internal;

std::int64_t count_quillomat_hosts() {
  const auto snapshot = initialized_snapshot();
  // -1 tells "not initialised" apart from a real count of 0; the other counts do the same.
  if (!snapshot) return -1;
  return checked_count(snapshot->model->hosts.size());
}

std::int64_t count_quillomat_sets(bool include_deleted) {
  const auto snapshot = initialized_snapshot();
  if (!snapshot) return -1;
  return count_records(snapshot->model->sets, include_deleted);
}

std::int64_t count_quillomat_subscriptions(bool include_deleted) {
  const auto snapshot = initialized_snapshot();
  if (!snapshot) return -1;
  return count_records(snapshot->model->subscriptions, include_deleted);
}

std::int64_t count_quillomat_set_rules(std::string_view search_context_uuid, std::string_view set_uuid,
                                       bool include_deleted) {
  const auto snapshot = initialized_snapshot();
  if (!snapshot) return -1;
  const std::optional<interned_uuid> set = well_formed_uuid(set_uuid);
  if (!set) {
    QLOG_WARN("set UUID {} is malformed", set_uuid);
    // A malformed set UUID counts as a set without rules, not as the -1 of a missing
    // initialisation.
    return 0;
  }
  const auto model = chosen_query_model(snapshot->model, search_context_uuid);
  return checked_count(count_set_rules(*model, *set, include_deleted));
}

// Reads the core model only. The text returned may also be the not-initialised text or the
// malformed-UUID message, and an unknown rule gives an empty string. A deleted rule that still has
// its record gives its abbreviation.
std::string get_abbreviation(std::string_view rule_uuid) {
  const auto snapshot = initialized_snapshot();
  if (!snapshot) return not_initialized_text;
  const std::optional<interned_uuid> uuid = well_formed_uuid(rule_uuid);
  if (!uuid) {
    std::string message = fmt::format("rule UUID {} is malformed", rule_uuid);
    QLOG_WARN("{}", message);
    return message;
  }
  const QuillomatRule* rule = find_rule(*snapshot->model, *uuid);
  return rule ? rule->abbreviation : std::string();
}

std::string get_all_quillomat_hosts() {
  const auto snapshot = initialized_snapshot();
  if (!snapshot) return not_initialized_text;
  boost::json::array array(make_json_arena(json_first_block));
  hosts_to_json_array(*snapshot->model, array);
  return to_json_text(array);
}

std::string get_all_data_extensions() {
  const auto snapshot = initialized_snapshot();
  if (!snapshot) return not_initialized_text;
  boost::json::array array(make_json_arena(json_first_block));
  data_extensions_to_json_array(*snapshot->model, array);
  return to_json_text(array);
}

std::string get_all_quillomat_subscriptions(bool include_deleted) {
  const auto snapshot = initialized_snapshot();
  if (!snapshot) return not_initialized_text;
  return records_to_json(snapshot->model->subscriptions, include_deleted,
                         [](const QuillomatSetSubscription& s, boost::json::storage_ptr sp) {
                           return subscription_to_json_value(s, std::move(sp));
                         });
}

std::string get_all_quillomat_variables(bool include_deleted) {
  const auto snapshot = initialized_snapshot();
  if (!snapshot) return not_initialized_text;
  return records_to_json(snapshot->model->variables, include_deleted,
                         [](const QuillomatVariable& v, boost::json::storage_ptr sp) {
                           return variable_to_json_value(v, std::move(sp));
                         });
}

std::string get_all_quillomat_set_rules(std::string_view search_context_uuid, std::string_view set_uuid,
                                        bool include_deleted, std::int32_t from_incl, std::int32_t to_excl) {
  const auto snapshot = initialized_snapshot();
  if (!snapshot) return not_initialized_text;
  // The JSON answers go through here so that each is logged with its arguments. The malformed-UUID
  // message bypasses it, as it has its own warning.
  const auto result = [&](std::string text) {
    QLOG_DEBUG("get_all_quillomat_set_rules search {} set {} from {} to {} result {}", search_context_uuid, set_uuid,
               from_incl, to_excl, text);
    return text;
  };
  // Only when both are empty is the answer a plain empty list. A search UUID with an empty set
  // UUID goes on to the malformed message below.
  if (search_context_uuid.empty() && set_uuid.empty()) return result("[]");
  const std::optional<interned_uuid> set_id = well_formed_uuid(set_uuid);
  if (!set_id) {
    std::string message = fmt::format("set UUID {} is malformed", set_uuid);
    QLOG_WARN("{}", message);
    return message;
  }
  // Deleted sets are found too; their rules count as deleted.
  const QuillomatSet* set = find_set(*snapshot->model, *set_id);
  // The set is looked up in the core model even when a search is given, so a set known only to the
  // search's model lists nothing.
  if (set == nullptr) return result("[]");
  const auto model = chosen_query_model(snapshot->model, search_context_uuid);
  const rule_uuid_list rules = rules_of_set(*model, *set_id, include_deleted, set->deleted);
  // The range applies after deleted rules were left out, so positions count listed rules. With 5
  // rules of which 1 is deleted, a request for 2 to 10 without deleted ones becomes 2 to 4 and
  // returns the last two live rules.
  const query_range range = clamp_query_range(rules.size(), from_incl, to_excl);
  boost::json::array array(make_json_arena(json_first_block));
  array.reserve(range.end - range.begin);
  const QuillomatExpansionModel& expansion_model = expansion_model_of(*snapshot);
  for (std::size_t i = range.begin; i < range.end; ++i) {
    const QuillomatRule* rule = find_rule(*model, rules[i]);
    if (rule != nullptr) array.push_back(rule_to_json_value(*model, *rule, expansion_model, array.storage()));
  }
  return result(to_json_text(array));
}

std::string get_all_quillomat_set_rules_flat(std::string_view search_context_uuid, bool include_deleted,
                                             std::int32_t from_incl, std::int32_t to_excl) {
  const auto snapshot = initialized_snapshot();
  if (!snapshot) return not_initialized_text;
  // No search context at all lists the core model's rules.
  if (!search_context_uuid.empty() && !is_uuid_str(search_context_uuid)) {
    // Stopped here because chosen_query_model would quietly answer malformed text from the core
    // model. A well-formed UUID of an unknown search does still get the core model's rules.
    QLOG_WARN("search context UUID {} is malformed", search_context_uuid);
    return "[]";
  }
  const auto model = chosen_query_model(snapshot->model, search_context_uuid);
  rule_uuid_list rules;
  // Follows the model's grouped order across all sets. The filter runs over the whole list before
  // the range is cut, so that page boundaries fall between listed rules.
  for (const interned_uuid& uuid : model->grouped_rules) {
    const QuillomatRule* rule = find_rule(*model, uuid);
    if (rule == nullptr || (!include_deleted && rule_or_set_deleted(*model, *rule))) continue;
    rules.push_back(uuid);
  }
  const query_range range = clamp_query_range(rules.size(), from_incl, to_excl);
  boost::json::array array(make_json_arena(json_first_block));
  array.reserve(range.end - range.begin);
  // The rule states and the writer are made once and serve the whole page.
  const expansion_rule_states states(expansion_model_of(*snapshot));
  const add_set_fields_to_rule_json write(*model, states, array.storage());
  // No null check is needed: each UUID in the list had its record found above, and the model is
  // const.
  for (std::size_t i = range.begin; i < range.end; ++i) array.push_back(write(rules[i]));
  std::string text = to_json_text(array);
  QLOG_DEBUG("get_all_quillomat_set_rules_flat search {} from {} to {} result {}", search_context_uuid, from_incl,
             to_excl, text);
  return text;
}

// Sorts the sets into three arrays: local, personal and team. Sets and rule counts come from the
// chosen model, while the directories come from the snapshot even when a search is given. Each set
// is written to JSON once and that value is then copied to wherever it is listed.
std::string get_all_quillomat_sets(std::string_view search_context_uuid, bool include_deleted) {
  const auto snapshot = initialized_snapshot();
  if (!snapshot) return not_initialized_text;
  const auto model = chosen_query_model(snapshot->model, search_context_uuid);

  // The directories in the order of their settings, and the sets each lists.
  std::vector<const QuillomatDirectory*> directories;
  for (const auto& [uuid, directory] : snapshot->synced_directories)
    if (directory.kind != directory_kind::local) directories.push_back(&directory);
  // Equal timestamps are decided by UUID, so the output order does not depend on how the container
  // iterates.
  std::sort(directories.begin(), directories.end(), [](const QuillomatDirectory* a, const QuillomatDirectory* b) {
    if (a->timestamp != b->timestamp) return a->timestamp < b->timestamp;
    return uuid_less{}(a->uuid, b->uuid);
  });
  // The union of the sets of all these directories, so that the loop below finds a set no
  // directory lists with one lookup.
  uuid_set listed;
  for (const QuillomatDirectory* directory : directories) listed.insert(directory->sets.begin(), directory->sets.end());

  const boost::json::storage_ptr storage = make_json_arena(json_first_block);
  boost::json::array local_sets(storage);
  // Runs parallel to directories: entry i collects the sets of directories[i]. The sorting
  // therefore has to be finished before this point.
  std::vector<boost::json::array> directory_sets(directories.size(), boost::json::array(storage));
  for (const QuillomatSet* set : rule_sets_ordered_by_rank(*model)) {
    if (!include_deleted && set->deleted) continue;
    // The model is shared and const, so the counts go into a copy that serves only for writing.
    QuillomatSet counted = *set;
    const std::size_t with_deleted = count_set_rules(*model, set->uuid, true);
    const std::size_t live = count_set_rules(*model, set->uuid, false);
    // With 5 rules of which 2 are deleted, rules_count is 5 when deleted ones are included and 3
    // otherwise; deleted_rules_count is 2 either way. In a deleted set no rule is live, so all of
    // them count as deleted. The live rules are a subset of the full list, so the subtraction
    // cannot go below zero.
    counted.rules_count = static_cast<std::uint32_t>(checked_count(include_deleted ? with_deleted : live));
    counted.deleted_rules_count = static_cast<std::uint32_t>(with_deleted - live);
    const boost::json::value value = set_to_json_value(counted, storage);
    // A synced set that no directory lists (an imported one, say) is shown with the local ones
    // rather than not at all.
    if (counted.storage == storage_kind::local || !listed.contains(set->uuid)) {
      local_sets.push_back(value);
      continue;
    }
    // There is no break on a match: a set listed by several directories appears under each of
    // them.
    for (std::size_t i = 0; i < directories.size(); ++i)
      if (directories[i]->sets.contains(set->uuid)) directory_sets[i].push_back(value);
  }

  boost::json::array personal_sets(storage);
  boost::json::array team_sets(storage);
  for (std::size_t i = 0; i < directories.size(); ++i) {
    // Any kind other than team_synced lands in the personal array; local directories were left out
    // when the list was built. A directory without matching sets still appears, with an empty
    // array.
    boost::json::array& target =
        directories[i]->kind == directory_kind::team_synced ? team_sets : personal_sets;
    // The move empties entry i, which is fine because each entry is read once.
    target.push_back(directory_object(*directories[i], std::move(directory_sets[i]), storage));
  }
  boost::json::object result(storage);
  result.emplace("local_sets", std::move(local_sets));
  result.emplace("personal_sets", std::move(personal_sets));
  result.emplace("team_sets", std::move(team_sets));
  return to_json_text(result);
}

std::string get_quillomat_host(std::string_view host_uuid) {
  const auto snapshot = initialized_snapshot();
  if (!snapshot) return not_initialized_text;
  const std::optional<interned_uuid> uuid = well_formed_uuid(host_uuid);
  if (!uuid) {
    std::string message = fmt::format("host UUID {} is malformed", host_uuid);
    QLOG_WARN("{}", message);
    return message;
  }
  const auto found = snapshot->model->hosts.find(*uuid);
  // A well-formed UUID that matches no host gives an empty object, while malformed text gives a
  // plain message that is not JSON.
  if (found == snapshot->model->hosts.end()) return "{}";
  return to_json_text(host_to_json_value(found->second, make_json_arena(json_first_block)));
}

std::string get_data_extension(std::string_view uuid_text) {
  const auto snapshot = initialized_snapshot();
  if (!snapshot) return not_initialized_text;
  const std::optional<interned_uuid> uuid = well_formed_uuid(uuid_text);
  if (!uuid) {
    std::string message = fmt::format("data extension UUID {} is malformed", uuid_text);
    QLOG_WARN("{}", message);
    return message;
  }
  // Looks only in the core model's extensions; as with hosts, an unknown UUID gives an empty
  // object.
  const auto found = snapshot->model->extensions.find(*uuid);
  if (found == snapshot->model->extensions.end()) return "{}";
  return to_json_text(extension_to_json_value(found->second, make_json_arena(json_first_block)));
}

std::string get_model_data_for_uuids(std::span<const std::string_view> uuids) {
  const auto snapshot = initialized_snapshot();
  if (!snapshot) return not_initialized_text;
  uuid_set filter;
  // One malformed UUID ends the whole call with its message, so there is no partial answer.
  // Duplicates collapse in the set.
  for (const std::string_view text : uuids) {
    const std::optional<interned_uuid> uuid = well_formed_uuid(text);
    if (!uuid) {
      std::string message = fmt::format("UUID {} is malformed", text);
      QLOG_WARN("{}", message);
      return message;
    }
    filter.insert(*uuid);
  }
  const QuillomatModel& model = *snapshot->model;
  // No UUIDs at all means no records: the result is then a model built from just the host UUID and
  // the string pool, and filter_model is not asked what an empty filter means.
  const QuillomatModel reduced = filter.empty() ? QuillomatModel(model.host_uuid, model.string_pool)
                                                : filter_model(model, filter);
  // The matching tables are those of the whole snapshot, not ones rebuilt for the reduced model.
  return model_to_json_string(reduced, expansion_model_of(*snapshot));
}

}  // namespace quillomat
