#include "model/QuillomatModelImport.h"

#include <cmath>

#include "foundation/DateUtils.h"
#include "foundation/StringUtilsBytes.h"

namespace quillomat::internal {

namespace {

constexpr auto one_millisecond = ticks{ticks_per_millisecond};

// The time stamp of a revived version: the given time, but always newer than the version it
// revives, or the merge would keep the deleted one and the import would be lost.
time_point revived_time(time_point given, time_point held) {
  const time_point t = truncate_to_milliseconds(given);
  return t > held ? t : truncate_to_milliseconds(held) + one_millisecond;
}

sha256_digest store_expansion_text(QuillomatModel& model, std::string_view text) {
  sha256_digest sha = sha256(text);
  if (!model.expansions.contains(sha)) model.expansions.emplace(sha, QuillomatExpansion{zstd_compress(text)});
  return sha;
}

bool set_is_deleted(const QuillomatModel& model, const interned_uuid& set_uuid) {
  const QuillomatSet* set = find_set(model, set_uuid);
  return set && set->deleted;
}

}  // namespace

QuillomatRule import_make_text_rule(QuillomatModel& model, const QuillomatSet& set, std::string_view abbreviation,
                                    std::string_view expansion_text) {
  QuillomatRule rule;
  rule.uuid = random_uuid();
  rule.timestamp = now_ms();
  rule.base_timestamp = rule.timestamp;
  rule.host_uuid = model.host_uuid;
  rule.set_uuid = set.uuid;
  rule.abbreviation = std::string(abbreviation);
  rule.expansion_type = model.intern("text/plain");
  rule.expansion_sha = store_expansion_text(model, expansion_text);
  rule.rank = 0.0;
  rule.expand = set.expand;
  rule.letter_case = set.letter_case;
  rule.chain = set.chain;
  rule.is_regex = false;
  rule.platform_support = 0;
  rule.enabled = true;
  rule.deleted = false;
  return rule;
}

const QuillomatSet* highest_ranked_abbreviation_set(const QuillomatModel& model) {
  const QuillomatSet* best = nullptr;
  for (const auto& [uuid, set] : model.sets) {
    if (set.rule_type != "abbreviation_rules") continue;
    if (best == nullptr || set.rank > best->rank || (std::isnan(best->rank) && !std::isnan(set.rank))) {
      best = &set;
    }
  }
  return best;
}

QuillomatSet import_make_abbreviation_set(QuillomatModel& model, std::string_view name) {
  QuillomatSet set;
  set.uuid = random_uuid();
  set.timestamp = now_ms();
  set.base_timestamp = set.timestamp;
  set.import_timestamp = set.timestamp;
  set.host_uuid = model.host_uuid;
  set.name = model.intern(name);
  set.rule_type = model.intern("abbreviation_rules");
  set.purpose = model.intern("shortcut_expansion");
  set.applications.emplace("*", true);
  const QuillomatSet* highest = highest_ranked_abbreviation_set(model);
  // A NaN rank (only NaN-ranked sets) would make the new set's rank NaN too.
  set.rank = highest && !std::isnan(highest->rank) ? highest->rank + 1.0 : 1.0;
  set.expand = expand_mode::at_word_break;
  set.letter_case = case_mode::ignore;
  set.chain = chain_mode::none;
  set.storage = storage_kind::unset;
  set.access = access_mode::read_only;
  set.quicksearch = quicksearch_mode::unset;
  set.enabled = true;
  set.deleted = false;
  return set;
}

std::optional<QuillomatRule> import_rule_for_abbreviation(QuillomatModel& model, const QuillomatSet& set,
                                                          std::string_view abbreviation,
                                                          std::string_view expansion_text, time_point time) {
  const bool set_deleted = set_is_deleted(model, set.uuid);
  // Of several rules with the abbreviation, a live one means there is nothing to add; a
  // deleted one must not be revived beside it.
  const QuillomatRule* candidate = nullptr;
  for (const auto& [uuid, rule] : model.rules) {
    if (rule.set_uuid != set.uuid || rule.abbreviation != abbreviation) continue;
    if (!rule.deleted && !set_deleted) return std::nullopt;
    if (candidate == nullptr || (candidate->deleted && !rule.deleted) ||
        (candidate->deleted == rule.deleted && rule.timestamp > candidate->timestamp)) {
      candidate = &rule;
    }
  }
  if (candidate == nullptr) return import_make_text_rule(model, set, abbreviation, expansion_text);

  QuillomatRule revived = *candidate;
  revived.deleted = false;
  revived.timestamp = revived_time(time, candidate->timestamp);
  revived.base_timestamp = revived.timestamp;
  revived.host_uuid = model.host_uuid;
  revived.abbreviation = std::string(abbreviation);
  revived.expansion_sha = store_expansion_text(model, expansion_text);
  // The version now names plain-text data: a stored binary type would hand that text to the
  // host as an image, and the matcher's cached verdict was about the old data.
  revived.expansion_type = model.intern("text/plain");
  revived.platform_support = 0;
  return revived;
}

std::optional<QuillomatSet> find_set_by_name(const QuillomatModel& model, std::string_view name, time_point time) {
  const QuillomatSet* newest_deleted = nullptr;
  for (const auto& [uuid, set] : model.sets) {
    if (set.name != name) continue;
    if (!set.deleted) return set;
    if (newest_deleted == nullptr || set.timestamp > newest_deleted->timestamp) newest_deleted = &set;
  }
  if (newest_deleted == nullptr) return std::nullopt;
  QuillomatSet revived = *newest_deleted;
  revived.deleted = false;
  revived.host_uuid = model.host_uuid;
  revived.timestamp = revived_time(time, newest_deleted->timestamp);
  revived.base_timestamp = revived.timestamp;
  return revived;
}

}  // namespace quillomat::internal
