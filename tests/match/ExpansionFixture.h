/*
 * Builds small models in memory and reads rule states back from the matcher. A test adds a set,
 * then rules that name the set by its number, and calls finish last, since the grouping is
 * computed from the rules present at that moment. The returned references let a test adjust a set
 * or rule before that.
 */
#pragma once
// Models for the matcher tests: sets with rules whose expansion data the model holds.

#include <string>
#include <string_view>

#include "foundation/StringUtilsBytes.h"
#include "match/QuillomatExpansion.h"
#include "model/ModelFixture.h"
#include "model/QuillomatModelOrder.h"

namespace quillomat::test {

using internal::case_mode;
using internal::expand_mode;
using internal::rule_state;

inline void set_expansion(QuillomatModel& model, QuillomatRule& rule, std::string_view data,
                          std::string_view type = "text/plain") {
  // The key is the hash of the uncompressed data, so rules with equal text share one stored
  // expansion.
  rule.expansion_sha = sha256(data);
  rule.expansion_type = model.intern(type);
  model.expansions[rule.expansion_sha] = QuillomatExpansion{zstd_compress(data)};
}

// A set for "*" (or the given applications) with the given options.
inline QuillomatSet& matcher_set(QuillomatModel& model, int uuid, double rank = 1.0,
                                 expand_mode expand = expand_mode::on_match, case_mode letter_case = case_mode::match) {
  QuillomatSet& set = add_set(model, uuid, "set " + std::to_string(uuid), rank);
  set.applications = {{"*", true}};
  set.expand = expand;
  set.letter_case = letter_case;
  return set;
}

inline QuillomatRule& matcher_rule(QuillomatModel& model, int uuid, int set, std::string_view abbreviation,
                                   std::string_view expansion, double rank = 0.0) {
  QuillomatRule& rule = add_rule(model, uuid, set, abbreviation, rank);
  set_expansion(model, rule, expansion);
  return rule;
}

inline void finish(QuillomatModel& model) { model.grouped_rules = rules_grouped_by_set_uuid_and_ordered_by_rank(model); }

// Gives the state as its name, so a failed comparison prints readable text.
inline std::string state_of(const QuillomatExpansionModel& em, int rule, std::string_view application) {
  return std::string(internal::rule_state_name(get_effective_rule_state(em, uuid_n(rule), application).state));
}

}  // namespace quillomat::test
