#pragma once
// The data model: one complete set of records with the string pool their texts live in.
// What a database load, a JSON document or an importer produces, and what the core holds.

#include <cstddef>
#include <cstring>
#include <utility>

#include <boost/container/small_vector.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include "foundation/BoostUtilsUuid.h"
#include "foundation/DateUtilsTimePoint.h"
#include "model/QuillomatModelRecords.h"
#include "model/QuillomatModelStringPool.h"
#include "model/QuillomatModelTypes.h"

namespace quillomat {

using expansion_map = shared_shard_map<sha256_digest, QuillomatExpansion, sha256_digest_hash>;
using stats_list = boost::container::small_vector<QuillomatStats, 4>;
using uuid_list = boost::container::small_vector<interned_uuid, 4>;

struct QuillomatModel {
  // Owns every text the records hold as views; shared by copies of the model.
  string_pool_ptr string_pool;
  time_point timestamp{};
  interned_uuid host_uuid = nil_uuid();
  record_map<QuillomatHost> hosts;
  record_map<QuillomatSet> sets;
  record_map<QuillomatRule> rules;
  record_map<QuillomatSetSubscription> subscriptions;
  record_map<QuillomatVariable> variables;
  record_map<QuillomatDataExtension> extensions;
  // Expansion data kept in memory, keyed by the digest of the uncompressed data.
  expansion_map expansions;
  stats_list stats;
  // Every rule UUID grouped by set and ordered by rank; rebuilt after merges, differences
  // and filters.
  uuid_list grouped_rules;

  QuillomatModel() = default;
  // An empty model for a host, made now.
  QuillomatModel(interned_uuid host, string_pool_ptr pool);
  QuillomatModel(const QuillomatModel&) = default;
  QuillomatModel(QuillomatModel&&) noexcept = default;
  QuillomatModel& operator=(const QuillomatModel&) = default;
  QuillomatModel& operator=(QuillomatModel&&) noexcept = default;

  // Interns a text in the model's pool, making a pool first when the model has none.
  std::string_view intern(std::string_view text);
};

namespace internal {

// A rule's own case option, else its set's, else case_match.
case_mode effective_case_mode(const QuillomatModel& model, const QuillomatRule& rule);
case_mode effective_case_mode(const QuillomatSet& set, const QuillomatRule& rule);
// A rule's own expand option, else its set's, else expand_on_match.
expand_mode effective_expand_mode(const QuillomatModel& model, const QuillomatRule& rule);
// unset when the model does not hold the rule.
expand_mode effective_expand_mode_by_rule_uuid(const QuillomatModel& model, const interned_uuid& rule_uuid);

inline bool rule_is_regex(const QuillomatRule& rule) { return rule.is_regex; }
inline bool rule_is_literal(const QuillomatRule& rule) { return !rule.is_regex; }
std::string_view rule_abbreviation_type(const QuillomatRule& rule);
bool expansion_type_is_text(const QuillomatRule& rule);
bool expansion_type_is_binary(const QuillomatRule& rule);
bool set_quicksearch_includes_abbreviation(const QuillomatModel& model, const QuillomatRule& rule);
bool set_quicksearch_includes_expansion(const QuillomatModel& model, const QuillomatRule& rule);
bool rule_or_set_deleted(const QuillomatModel& model, const QuillomatRule& rule);
inline bool set_storage_is_not_local(const QuillomatSet& set) { return set.storage != storage_kind::local; }
// (the set's rank, or the largest finite double when the set is missing; the rule's rank)
std::pair<double, double> rule_rank_by_uuid(const QuillomatModel& model, const QuillomatRule& rule);
// Gives every record without a writing host the given one; true when anything changed.
bool assign_missing_host_uuids(QuillomatModel& model, const interned_uuid& host_uuid);

// The set or rule of a UUID, or null.
const QuillomatSet* find_set(const QuillomatModel& model, const interned_uuid& uuid);
const QuillomatRule* find_rule(const QuillomatModel& model, const interned_uuid& uuid);

// Adds the local host record (named after the account) when the model lacks it.
void ensure_local_host(QuillomatModel& model);

}  // namespace internal
}  // namespace quillomat
