#include "model/QuillomatModelOrder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "foundation/StringUtilsCase.h"
#include "foundation/StringUtilsUtf8.h"

namespace quillomat {

namespace {

// Below this many elements one thread sorts; above, each thread sorts a slice and the slices
// are merged pairwise, every step joined rather than waited for by spinning.
constexpr std::size_t parallel_sort_threshold = 1 << 16;

std::size_t sort_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(n == 0 ? 1 : n, 1, 8);
}

template <typename Iter, typename Compare>
void parallel_sort(Iter first, Iter last, Compare compare) {
  const std::size_t n = static_cast<std::size_t>(last - first);
  std::size_t slices = sort_threads();
  if (n < parallel_sort_threshold || slices < 2) {
    std::sort(first, last, compare);
    return;
  }
  std::vector<Iter> bounds;
  for (std::size_t i = 0; i <= slices; ++i) bounds.push_back(first + static_cast<std::ptrdiff_t>(n * i / slices));
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i + 1 < slices; ++i)
      threads.emplace_back([&, i] { std::sort(bounds[i], bounds[i + 1], compare); });
    std::sort(bounds[slices - 1], bounds[slices], compare);
  }
  while (bounds.size() > 2) {
    std::vector<Iter> merged;
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i + 2 < bounds.size(); i += 2) {
      merged.push_back(bounds[i]);
      threads.emplace_back([&, i] { std::inplace_merge(bounds[i], bounds[i + 1], bounds[i + 2], compare); });
    }
    if (bounds.size() % 2 == 0) merged.push_back(bounds[bounds.size() - 2]);
    merged.push_back(bounds.back());
    threads.clear();
    bounds = std::move(merged);
  }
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

// A rule with what the order looks at held in place, its abbreviation folded once: the sort
// compares without map lookups or folding and touches the rule only for the last tie-break.
struct rule_sort_key {
  std::uint32_t set_position;  // position of the set UUID among the rules' set UUIDs (bytes)
  double set_rank;
  double rank;
  std::int64_t timestamp;
  const QuillomatRule* rule;
  // The full case folding of the abbreviation; empty views with `folded_valid` false for an
  // abbreviation that is no valid UTF-8, which is compared by code points instead.
  std::string_view folded;
  bool folded_valid;
};

double set_rank_of(const QuillomatModel& model, const QuillomatRule& rule) {
  const QuillomatSet* set = internal::find_set(model, rule.set_uuid);
  return set ? set->rank : std::numeric_limits<double>::max();
}

int compare_keys(const rule_sort_key& a, const rule_sort_key& b, bool with_abbreviation) {
  if (int c = internal::compare_rank(a.set_rank, b.set_rank)) return c;
  if (int c = internal::compare_rank(a.rank, b.rank)) return c;
  if (with_abbreviation) {
    if (a.folded_valid && b.folded_valid) {
      if (int c = a.folded.compare(b.folded)) return c < 0 ? -1 : 1;
    } else if (int c = compare_case_folded(a.rule->abbreviation, b.rule->abbreviation, true)) {
      return c < 0 ? -1 : 1;
    }
  }
  if (a.timestamp != b.timestamp) return a.timestamp < b.timestamp ? -1 : 1;
  return compare_uuid_bytes(a.rule->uuid, b.rule->uuid);
}

// Folded abbreviations of many keys in one buffer; the views stay while the buffer lives.
class folded_texts {
 public:
  // Appends the folding of `text`; false for text that is no valid UTF-8.
  bool add(std::string_view text, std::size_t& offset, std::size_t& size) {
    offset = buffer_.size();
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      for (char c : text) buffer_.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    } else if (is_valid_utf8(text)) {
      buffer_ += internal::utf8_case_fold(text);
    } else {
      size = 0;
      return false;
    }
    size = buffer_.size() - offset;
    return true;
  }
  std::string_view view(std::size_t offset, std::size_t size) const { return {buffer_.data() + offset, size}; }
  void reserve(std::size_t n) { buffer_.reserve(n); }

 private:
  std::string buffer_;
};

rule_sort_key key_without_fold(const QuillomatModel& model, const QuillomatRule& rule) {
  return {0, set_rank_of(model, rule), rule.rank, to_ticks(rule.timestamp), &rule, {}, false};
}

// Keys of the given rules with their foldings in `texts`.
template <typename Rules, typename Get>
std::vector<rule_sort_key> keys_of(const QuillomatModel& model, const Rules& rules, Get get, folded_texts& texts) {
  std::vector<rule_sort_key> keys;
  keys.reserve(rules.size());
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  spans.reserve(rules.size());
  std::size_t bytes = 0;
  for (const auto& entry : rules) bytes += get(entry).abbreviation.size();
  texts.reserve(bytes + bytes / 4);
  for (const auto& entry : rules) {
    const QuillomatRule& rule = get(entry);
    rule_sort_key key = key_without_fold(model, rule);
    std::size_t offset = 0, size = 0;
    key.folded_valid = texts.add(rule.abbreviation, offset, size);
    spans.emplace_back(offset, size);
    keys.push_back(key);
  }
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i].folded = texts.view(spans[i].first, spans[i].second);
  return keys;
}

std::vector<rule_sort_key> rule_keys(const QuillomatModel& model, folded_texts& texts) {
  return keys_of(model, model.rules, [](const auto& entry) -> const QuillomatRule& { return entry.second; }, texts);
}

rule_sort_key key_of(const QuillomatModel& model, const QuillomatRule& rule, std::string& folded) {
  rule_sort_key key = key_without_fold(model, rule);
  folded_texts texts;
  std::size_t offset = 0, size = 0;
  key.folded_valid = texts.add(rule.abbreviation, offset, size);
  folded = std::string(texts.view(offset, size));
  key.folded = folded;
  return key;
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

bool grouped_less(const rule_sort_key& a, const rule_sort_key& b) {
  if (a.rule->set_uuid != b.rule->set_uuid) return uuid_less{}(a.rule->set_uuid, b.rule->set_uuid);
  return compare_keys(a, b, true) < 0;
}

// `previous` without the changed rules, and the changed rules the model holds put in where
// `less` sorts them; the probes of the search fold only the rules they look at.
uuid_list reinsert_changed(const QuillomatModel& model, std::span<const interned_uuid> previous,
                           const uuid_set& changed, bool (*less)(const rule_sort_key&, const rule_sort_key&)) {
  uuid_list kept;
  kept.reserve(previous.size() + changed.size());
  for (const interned_uuid& uuid : previous)
    if (!changed.contains(uuid)) kept.push_back(uuid);
  std::vector<const QuillomatRule*> added;
  for (const interned_uuid& uuid : changed)
    if (const QuillomatRule* rule = internal::find_rule(model, uuid)) added.push_back(rule);
  folded_texts texts;
  std::vector<rule_sort_key> keys =
      keys_of(model, added, [](const QuillomatRule* rule) -> const QuillomatRule& { return *rule; }, texts);
  std::sort(keys.begin(), keys.end(), less);
  // Each search starts where the one before ended, so equal keys keep their order; the list
  // is then made in one pass rather than shifted for every insertion.
  std::vector<std::size_t> at;
  at.reserve(keys.size());
  auto from = kept.begin();
  for (const rule_sort_key& key : keys) {
    from = std::upper_bound(from, kept.end(), key, [&](const rule_sort_key& k, const interned_uuid& uuid) {
      const QuillomatRule* rule = internal::find_rule(model, uuid);
      if (rule == nullptr) return false;
      std::string folded;
      return less(k, key_of(model, *rule, folded));
    });
    at.push_back(static_cast<std::size_t>(from - kept.begin()));
  }
  uuid_list result;
  result.reserve(kept.size() + keys.size());
  std::size_t next = 0;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    for (; next < at[k]; ++next) result.push_back(kept[next]);
    result.push_back(keys[k].rule->uuid);
  }
  for (; next < kept.size(); ++next) result.push_back(kept[next]);
  return result;
}

bool ordered_less(const rule_sort_key& a, const rule_sort_key& b) { return compare_keys(a, b, true) < 0; }

}  // namespace

namespace internal {

int compare_rank(double a, double b) {
  const bool a_nan = std::isnan(a);
  const bool b_nan = std::isnan(b);
  if (a_nan || b_nan) return a_nan == b_nan ? 0 : (a_nan ? 1 : -1);
  return a < b ? -1 : (b < a ? 1 : 0);
}

bool rule_rank_less(const QuillomatModel& model, const QuillomatRule& a, const QuillomatRule& b) {
  std::string fa, fb;
  return compare_keys(key_of(model, a, fa), key_of(model, b, fb), true) < 0;
}

bool rule_rank_less_for_find(const QuillomatModel& model, const QuillomatRule& a, const QuillomatRule& b) {
  return compare_keys(key_without_fold(model, a), key_without_fold(model, b), false) < 0;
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
  std::sort(hosts.begin(), hosts.end(), [](const QuillomatHost* a, const QuillomatHost* b) {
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
  std::sort(sets.begin(), sets.end(),
            [](const QuillomatSet* a, const QuillomatSet* b) { return internal::set_rank_less(*a, *b); });
  return sets;
}

namespace {

// The rank order from the model's grouped list, which orders each set's rules already: the
// sets' runs are put in set rank order and only runs of sets of equal rank are sorted
// together. Empty when the list does not name exactly the model's rules.
std::optional<rule_pointer_list> rules_ordered_from_groups(const QuillomatModel& model) {
  if (model.grouped_rules.size() != model.rules.size()) return std::nullopt;
  struct run {
    double set_rank;
    std::size_t first, last;
  };
  std::vector<run> runs;
  std::vector<const QuillomatRule*> rules;
  rules.reserve(model.grouped_rules.size());
  for (const interned_uuid& uuid : model.grouped_rules) {
    const QuillomatRule* rule = internal::find_rule(model, uuid);
    if (rule == nullptr) return std::nullopt;
    if (runs.empty() || rules.back()->set_uuid != rule->set_uuid) {
      if (!runs.empty()) runs.back().last = rules.size();
      runs.push_back({set_rank_of(model, *rule), rules.size(), 0});
    }
    rules.push_back(rule);
  }
  if (!runs.empty()) runs.back().last = rules.size();
  std::stable_sort(runs.begin(), runs.end(),
                   [](const run& a, const run& b) { return internal::compare_rank(a.set_rank, b.set_rank) < 0; });
  rule_pointer_list ordered;
  ordered.reserve(rules.size());
  for (std::size_t i = 0; i < runs.size();) {
    std::size_t j = i + 1;
    while (j < runs.size() && internal::compare_rank(runs[i].set_rank, runs[j].set_rank) == 0) ++j;
    if (j == i + 1) {
      ordered.insert(ordered.end(), rules.begin() + static_cast<std::ptrdiff_t>(runs[i].first),
                     rules.begin() + static_cast<std::ptrdiff_t>(runs[i].last));
    } else {
      std::vector<const QuillomatRule*> tied;
      for (std::size_t k = i; k < j; ++k)
        tied.insert(tied.end(), rules.begin() + static_cast<std::ptrdiff_t>(runs[k].first),
                    rules.begin() + static_cast<std::ptrdiff_t>(runs[k].last));
      folded_texts texts;
      std::vector<rule_sort_key> keys =
          keys_of(model, tied, [](const QuillomatRule* rule) -> const QuillomatRule& { return *rule; }, texts);
      parallel_sort(keys.begin(), keys.end(), &ordered_less);
      for (const auto& key : keys) ordered.push_back(key.rule);
    }
    i = j;
  }
  return ordered;
}

}  // namespace

rule_pointer_list rules_ordered_by_rank(const QuillomatModel& model) {
  if (auto ordered = rules_ordered_from_groups(model)) return std::move(*ordered);
  folded_texts texts;
  std::vector<rule_sort_key> keys = rule_keys(model, texts);
  parallel_sort(keys.begin(), keys.end(), &ordered_less);
  rule_pointer_list rules;
  rules.reserve(keys.size());
  for (const auto& key : keys) rules.push_back(key.rule);
  return rules;
}

uuid_list rules_grouped_by_set_uuid_and_ordered_by_rank(const QuillomatModel& model) {
  folded_texts texts;
  std::vector<rule_sort_key> keys = rule_keys(model, texts);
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

namespace quillomat {

uuid_list regroup_rules(const QuillomatModel& model, std::span<const interned_uuid> previous,
                        const uuid_set& changed) {
  return reinsert_changed(model, previous, changed, &grouped_less);
}

uuid_list reorder_rules(const QuillomatModel& model, std::span<const interned_uuid> previous,
                        const uuid_set& changed) {
  return reinsert_changed(model, previous, changed, &ordered_less);
}

}  // namespace quillomat
