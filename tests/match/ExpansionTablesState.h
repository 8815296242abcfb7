/*
 * Flattens an expansion model into plain values that can be compared with ==, so that two models
 * built in different ways can be checked for equal content. tables_state_of copies the rules,
 * their order and each cache, and turns compiled regexes into their pattern text. What comes from
 * containers without a meaningful order is sorted, while tables whose order counts are copied as
 * they stand. The result owns its strings and does not point into the model.
 */
#pragma once
// Every table of an expansion model as comparable values, for tests that compare tables kept
// up to date with tables built afresh. Left out: the caches of lookups and compiled
// expansions, and the support results handed on from earlier tables.

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <unicode/regex.h>

#include "match/QuillomatExpansion.h"

namespace quillomat::test {

struct expansion_tables_state {
  using entry = std::tuple<std::string, interned_uuid, std::uint32_t>;
  using info = std::tuple<std::string, double, double, std::uint32_t, int, int, bool, int>;
  // What one application's lookups go by. The lists of overridden entries are kept apart from the
  // live ones, so an entry on the wrong side shows up as a difference.
  struct cache_state {
    std::string application_id;
    std::vector<std::pair<interned_uuid, int>> states;
    std::vector<std::pair<interned_uuid, interned_uuid>> references;
    std::vector<entry> sensitive, folded, sensitive_lost, folded_lost;
    // The matcher by its pattern's text.
    std::vector<std::pair<interned_uuid, std::string>> regexes;
    std::vector<std::pair<std::string, interned_uuid>> sensitive_index, folded_index;
    // Compares every member, so a new member takes part at once, but it tells nothing until
    // tables_state_of fills it.
    bool operator==(const cache_state&) const = default;
  };
  std::vector<std::pair<interned_uuid, info>> rules;
  std::vector<interned_uuid> order;
  std::size_t longest_literal = 0;
  // By application identifier: the order of the cache list means nothing to lookups.
  std::vector<cache_state> caches;
  bool operator==(const expansion_tables_state&) const = default;
};

namespace tables_detail {

// Keeps the table's own order, so two tables with the same entries in another order count as
// different.
inline std::vector<expansion_tables_state::entry> entries(const std::vector<QuillomatAbbreviation>& table) {
  std::vector<expansion_tables_state::entry> out;
  for (const auto& e : table) out.emplace_back(e.abbreviation, e.rule, e.order);
  return out;
}

template <typename Pairs>
void sort_by_uuid(Pairs& pairs) {
  std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return uuid_less{}(a.first, b.first); });
}

// NaN ranks compare equal to each other here.
inline double no_nan(double v) { return std::isnan(v) ? -1e300 : v; }

}  // namespace tables_detail

inline expansion_tables_state tables_state_of(const QuillomatExpansionModel& em) {
  using namespace tables_detail;
  expansion_tables_state s;
  // Ranks pass through no_nan because NaN is unequal even to itself: a single rule with such a
  // rank would make two identical models differ.
  for (const auto& [uuid, i] : em.rules)
    s.rules.emplace_back(uuid, expansion_tables_state::info{i.effective_abbreviation, no_nan(i.rank.first),
                                                            no_nan(i.rank.second), i.order, static_cast<int>(i.expand),
                                                            static_cast<int>(i.letter_case), i.is_regex,
                                                            i.platform_support});
  sort_by_uuid(s.rules);
  // Not sorted, unlike the rules, because this sequence is itself a result to compare.
  s.order.assign(em.order.begin(), em.order.end());
  s.longest_literal = em.longest_literal;
  for (const auto& c : em.caches) {
    expansion_tables_state::cache_state cs;
    cs.application_id = c.application_id;
    for (const auto& [k, v] : c.rule_states) cs.states.emplace_back(k, v);
    for (const auto& [k, v] : c.references) cs.references.emplace_back(k, v);
    sort_by_uuid(cs.states);
    sort_by_uuid(cs.references);
    cs.sensitive = entries(c.case_sensitive);
    cs.folded = entries(c.case_folded);
    cs.sensitive_lost = entries(c.case_sensitive_overridden);
    cs.folded_lost = entries(c.case_folded_overridden);
    for (const auto& r : c.regexes) {
      std::string pattern;
      // Without a matcher or a pattern the text stays empty. toUTF8String appends, so the string
      // has to start empty for each regex.
      if (r.matcher && r.matcher->pattern) r.matcher->pattern->pattern().toUTF8String(pattern);
      // A pattern that is present without its matcher must not equal a usable one, hence the mark:
      // "b.c" becomes "b.c (no matcher)".
      if (r.matcher && !r.matcher->matcher) pattern += " (no matcher)";
      cs.regexes.emplace_back(r.rule, pattern);
    }
    for (const auto& [k, v] : c.case_sensitive_index) cs.sensitive_index.emplace_back(std::string(k), v);
    for (const auto& [k, v] : c.case_folded_index) cs.folded_index.emplace_back(std::string(k), v);
    // Pairs sort by text first and then by uuid, so the index's own iteration order has no effect.
    std::sort(cs.sensitive_index.begin(), cs.sensitive_index.end());
    std::sort(cs.folded_index.begin(), cs.folded_index.end());
    s.caches.push_back(std::move(cs));
  }
  // Sorting by application lets the vectors be compared place by place.
  std::sort(s.caches.begin(), s.caches.end(),
            [](const auto& a, const auto& b) { return a.application_id < b.application_id; });
  return s;
}

}  // namespace quillomat::test
