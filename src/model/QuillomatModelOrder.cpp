#include "model/QuillomatModelOrder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include <boost/sort/block_indirect_sort/block_indirect_sort.hpp>

#include "foundation/StringUtilsCase.h"

namespace quillomat {

namespace {

std::uint32_t sort_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1u : n;
}

// Smaller blocks than the library's default, which for these small elements would give one
// thread to anything below about 130k elements; below 64k elements it sorts serially anyway.
template <typename Iter, typename Compare>
void parallel_sort(Iter first, Iter last, Compare compare) {
  boost::sort::blk_detail::block_indirect_sort<256, 16, Iter, Compare>(first, last, compare, sort_threads());
}

int compare_ticks(time_point a, time_point b) {
  const auto x = to_ticks(a);
  const auto y = to_ticks(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int compare_uuid_bytes(const interned_uuid& a, const interned_uuid& b) {
  if (a == b) return 0;
  return uuid_less{}(a, b) ? -1 : 1;
}

// A rule with what the order looks at first held in place: the sort compares without map
// lookups and touches the rule itself only for the abbreviation and the last tie-breaks.
struct rule_sort_key {
  std::uint32_t set_position;  // position of the set UUID among the rules' set UUIDs (bytes)
  double set_rank;
  double rank;
  std::int64_t timestamp;
  const QuillomatRule* rule;
};

double set_rank_of(const QuillomatModel& model, const QuillomatRule& rule) {
  const QuillomatSet* set = internal::find_set(model, rule.set_uuid);
  return set ? set->rank : std::numeric_limits<double>::max();
}

int compare_keys(const rule_sort_key& a, const rule_sort_key& b, bool with_abbreviation) {
  if (int c = internal::compare_rank(a.set_rank, b.set_rank)) return c;
  if (int c = internal::compare_rank(a.rank, b.rank)) return c;
  if (with_abbreviation) {
    if (int c = compare_case_folded(a.rule->abbreviation, b.rule->abbreviation, true)) return c < 0 ? -1 : 1;
  }
  if (a.timestamp != b.timestamp) return a.timestamp < b.timestamp ? -1 : 1;
  return compare_uuid_bytes(a.rule->uuid, b.rule->uuid);
}

rule_sort_key key_of(const QuillomatModel& model, const QuillomatRule& rule) {
  return {0, set_rank_of(model, rule), rule.rank, to_ticks(rule.timestamp), &rule};
}

std::vector<rule_sort_key> rule_keys(const QuillomatModel& model) {
  std::vector<rule_sort_key> keys;
  keys.reserve(model.rules.size());
  for (const auto& [uuid, rule] : model.rules) keys.push_back(key_of(model, rule));
  return keys;
}

// Numbers the distinct set UUIDs of the rules in byte order, so grouping compares integers.
void number_sets(std::vector<rule_sort_key>& keys) {
  std::vector<interned_uuid> sets;
  {
    uuid_set seen;
    for (const auto& key : keys) {
      if (seen.insert(key.rule->set_uuid).second) sets.push_back(key.rule->set_uuid);
    }
  }
  std::sort(sets.begin(), sets.end(), uuid_less{});
  boost::unordered_flat_map<interned_uuid, std::uint32_t, interned_uuid_hash> position;
  position.reserve(sets.size());
  for (std::size_t i = 0; i < sets.size(); ++i) position.emplace(sets[i], static_cast<std::uint32_t>(i));
  for (auto& key : keys) key.set_position = position.at(key.rule->set_uuid);
}

}  // namespace

namespace internal {

int compare_rank(double a, double b) {
  const bool a_nan = std::isnan(a);
  const bool b_nan = std::isnan(b);
  if (a_nan || b_nan) return a_nan == b_nan ? 0 : (a_nan ? 1 : -1);
  return a < b ? -1 : (b < a ? 1 : 0);
}

bool rule_rank_less(const QuillomatModel& model, const QuillomatRule& a, const QuillomatRule& b) {
  return compare_keys(key_of(model, a), key_of(model, b), true) < 0;
}

bool rule_rank_less_for_find(const QuillomatModel& model, const QuillomatRule& a, const QuillomatRule& b) {
  return compare_keys(key_of(model, a), key_of(model, b), false) < 0;
}

bool set_rank_less(const QuillomatSet& a, const QuillomatSet& b) {
  if (int c = compare_rank(a.rank, b.rank)) return c < 0;
  if (int c = compare_ticks(a.timestamp, b.timestamp)) return c < 0;
  return compare_uuid_bytes(a.uuid, b.uuid) < 0;
}

host_pointer_list hosts_sorted_for_json(const QuillomatModel& model) {
  host_pointer_list hosts;
  hosts.reserve(model.hosts.size());
  for (const auto& [uuid, host] : model.hosts) hosts.push_back(&host);
  parallel_sort(hosts.begin(), hosts.end(), [](const QuillomatHost* a, const QuillomatHost* b) {
    if (int c = compare_ticks(a->timestamp, b->timestamp)) return c < 0;
    if (int c = compare_uuid_bytes(a->uuid, b->uuid)) return c < 0;
    return compare_case_folded(a->name, b->name, false) < 0;
  });
  return hosts;
}

std::span<const interned_uuid> grouped_rules_of_set(const QuillomatModel& model, const interned_uuid& set_uuid) {
  const auto& list = model.grouped_rules;
  // A UUID the rule map no longer holds sorts nowhere; treat it as not of this set.
  auto set_of = [&](const interned_uuid& rule_uuid) -> const interned_uuid* {
    const QuillomatRule* rule = find_rule(model, rule_uuid);
    return rule ? &rule->set_uuid : nullptr;
  };
  auto first = std::partition_point(list.begin(), list.end(), [&](const interned_uuid& u) {
    const interned_uuid* s = set_of(u);
    return s && uuid_less{}(*s, set_uuid);
  });
  auto last = std::partition_point(first, list.end(), [&](const interned_uuid& u) {
    const interned_uuid* s = set_of(u);
    return s && *s == set_uuid;
  });
  return {first, last};
}

}  // namespace internal

set_pointer_list rule_sets_ordered_by_rank(const QuillomatModel& model) {
  set_pointer_list sets;
  sets.reserve(model.sets.size());
  for (const auto& [uuid, set] : model.sets) sets.push_back(&set);
  parallel_sort(sets.begin(), sets.end(),
                [](const QuillomatSet* a, const QuillomatSet* b) { return internal::set_rank_less(*a, *b); });
  return sets;
}

rule_pointer_list rules_ordered_by_rank(const QuillomatModel& model) {
  std::vector<rule_sort_key> keys = rule_keys(model);
  parallel_sort(keys.begin(), keys.end(),
                [](const rule_sort_key& a, const rule_sort_key& b) { return compare_keys(a, b, true) < 0; });
  rule_pointer_list rules;
  rules.reserve(keys.size());
  for (const auto& key : keys) rules.push_back(key.rule);
  return rules;
}

uuid_list rules_grouped_by_set_uuid_and_ordered_by_rank(const QuillomatModel& model) {
  std::vector<rule_sort_key> keys = rule_keys(model);
  number_sets(keys);
  parallel_sort(keys.begin(), keys.end(), [](const rule_sort_key& a, const rule_sort_key& b) {
    if (a.set_position != b.set_position) return a.set_position < b.set_position;
    return compare_keys(a, b, true) < 0;
  });
  uuid_list uuids;
  uuids.reserve(keys.size());
  for (const auto& key : keys) uuids.push_back(key.rule->uuid);
  return uuids;
}

}  // namespace quillomat
