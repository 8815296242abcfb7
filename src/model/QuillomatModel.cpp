/*
 * Builds models and answers questions about a rule that need its set as well. A setting is taken
 * from the rule, then from the set found through the rule's set_uuid, then from a fixed default,
 * so a rule whose set is missing still gets an answer. The remaining functions fill in host data
 * that records lack.
 */
#include "model/QuillomatModel.h"

#include <limits>

#include "foundation/DateUtils.h"
#include "foundation/MemoryUtils.h"

namespace quillomat {

// A null pool is accepted here, because intern makes one on first use.
QuillomatModel::QuillomatModel(interned_uuid host, string_pool_ptr pool)
    : string_pool(std::move(pool)), timestamp(now_ms()), host_uuid(std::move(host)) {}

std::string_view QuillomatModel::intern(std::string_view text) {
  // Copies of a model share its pool only if it existed when they were made; two copies of a model
  // without a pool each make their own.
  if (!string_pool) string_pool = make_string_pool();
  return string_pool->intern(text);
}

namespace internal {

const QuillomatSet* find_set(const QuillomatModel& model, const interned_uuid& uuid) {
  auto found = model.sets.find(uuid);
  return found == model.sets.end() ? nullptr : &found->second;
}

const QuillomatRule* find_rule(const QuillomatModel& model, const interned_uuid& uuid) {
  auto found = model.rules.find(uuid);
  return found == model.rules.end() ? nullptr : &found->second;
}

// The caller vouches that the set is the rule's own; set_uuid is not compared. With the rule unset
// and the set on ignore the result is ignore, and with both unset it is match.
case_mode effective_case_mode(const QuillomatSet& set, const QuillomatRule& rule) {
  if (rule.letter_case != case_mode::unset) return rule.letter_case;
  if (set.letter_case != case_mode::unset) return set.letter_case;
  return case_mode::match;
}

case_mode effective_case_mode(const QuillomatModel& model, const QuillomatRule& rule) {
  // Testing the rule first spares the set lookup when the rule decides by itself.
  if (rule.letter_case != case_mode::unset) return rule.letter_case;
  if (const QuillomatSet* set = find_set(model, rule.set_uuid)) return effective_case_mode(*set, rule);
  return case_mode::match;
}

expand_mode effective_expand_mode(const QuillomatModel& model, const QuillomatRule& rule) {
  if (rule.expand != expand_mode::unset) return rule.expand;
  const QuillomatSet* set = find_set(model, rule.set_uuid);
  if (set && set->expand != expand_mode::unset) return set->expand;
  return expand_mode::on_match;
}

expand_mode effective_expand_mode_by_rule_uuid(const QuillomatModel& model, const interned_uuid& rule_uuid) {
  const QuillomatRule* rule = find_rule(model, rule_uuid);
  // The function called here never returns unset, so unset tells the caller without doubt that the
  // rule was not found.
  return rule ? effective_expand_mode(model, *rule) : expand_mode::unset;
}

std::string_view rule_abbreviation_type(const QuillomatRule& rule) {
  return rule.is_regex ? "text/regex" : "text/plain";
}

// The slash is part of the test: "text/html" passes and "text" does not. This is not the opposite
// of the binary test, since a type such as "application/json" fails both.
bool expansion_type_is_text(const QuillomatRule& rule) { return rule.expansion_type.starts_with("text/"); }

bool expansion_type_is_binary(const QuillomatRule& rule) {
  return rule.expansion_type.starts_with("image/") || rule.expansion_type == "application/pdf";
}

// The words of the mode: 1 neither, 2 the abbreviation, 3 the expansion, 0 (not given) and
// 4 both. A rule without its set keeps both.
bool set_quicksearch_includes_abbreviation(const QuillomatModel& model, const QuillomatRule& rule) {
  const QuillomatSet* set = find_set(model, rule.set_uuid);
  return !set || (set->quicksearch != quicksearch_mode::include_none &&
                  set->quicksearch != quicksearch_mode::include_expansion);
}

bool set_quicksearch_includes_expansion(const QuillomatModel& model, const QuillomatRule& rule) {
  const QuillomatSet* set = find_set(model, rule.set_uuid);
  return !set || (set->quicksearch != quicksearch_mode::include_none &&
                  set->quicksearch != quicksearch_mode::include_abbreviation);
}

bool rule_or_set_deleted(const QuillomatModel& model, const QuillomatRule& rule) {
  if (rule.deleted) return true;
  const QuillomatSet* set = find_set(model, rule.set_uuid);
  // A rule whose set is missing does not count as deleted on that account.
  return set && set->deleted;
}

std::pair<double, double> rule_rank_by_uuid(const QuillomatModel& model, const QuillomatRule& rule) {
  const QuillomatSet* set = find_set(model, rule.set_uuid);
  // Pairs compare by set rank first, so {1.0, 9.0} sorts before {2.0, 1.0}. The largest double
  // puts rules without a set after those whose set has an ordinary rank.
  return {set ? set->rank : std::numeric_limits<double>::max(), rule.rank};
}

namespace {

template <typename Map>
bool assign_missing(Map& records, const interned_uuid& host_uuid) {
  return records.update_if([](const auto& entry) { return is_nil(entry.second.host_uuid); },
                           [&](auto& entry) { entry.second.host_uuid = host_uuid; }) > 0;
}

}  // namespace

bool assign_missing_host_uuids(QuillomatModel& model, const interned_uuid& host_uuid) {
  // The results are joined with |= because || would stop at the first map that changed and leave
  // the later ones without a host. Records that already name a host keep it.
  bool changed = assign_missing(model.sets, host_uuid);
  changed |= assign_missing(model.rules, host_uuid);
  changed |= assign_missing(model.subscriptions, host_uuid);
  changed |= assign_missing(model.variables, host_uuid);
  changed |= assign_missing(model.extensions, host_uuid);
  return changed;
}

void ensure_local_host(QuillomatModel& model) {
  // A model without a host (not initialised) has no local host to record.
  if (is_nil(model.host_uuid)) return;
  // An existing record is left as it is, even if it is disabled or marked deleted.
  if (model.hosts.contains(model.host_uuid)) return;
  QuillomatHost host;
  host.uuid = model.host_uuid;
  host.timestamp = now_ms();
  host.base_timestamp = host.timestamp;
  std::string user = get_environment_variable("USER");
  // USERNAME is the variable that Windows sets. If both are empty, the host is still added, with
  // an empty user_id.
  if (user.empty()) user = get_environment_variable("USERNAME");
  // The record holds a view, so the name must go into the pool; a view of the local string would
  // dangle after the return.
  host.user_id = model.intern(user);
  host.enabled = true;
  host.deleted = false;
  model.hosts.emplace(host.uuid, std::move(host));
}

}  // namespace internal
}  // namespace quillomat
