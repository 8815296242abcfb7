/*
 * Measures a model, brings its directories in line with the settings, builds the text that typed
 * input is compared with, and trims stored expansion data. Only the trimming changes the model it
 * is given; the directory update fills and returns a copy. For an abbreviation, the form that
 * takes a rule settles case mode, frame and macros, then hands them to the form that takes plain
 * strings, which does the work.
 */
#include "model/QuillomatModelHousekeeping.h"

#include <array>
#include <cstdint>

#include <boost/unordered/unordered_flat_set.hpp>

#include "foundation/DateUtils.h"
#include "foundation/Logger.h"
#include "foundation/StringUtils.h"
#include "foundation/StringUtilsCase.h"
#include "model/QuillomatJSONReading.h"

namespace quillomat {

void log_model_stats(const QuillomatModel& model) {
  // The sums below pass over the whole library: not for a line nobody reads.
  if (!logger().should_log(spdlog::level::info)) return;
  std::uint64_t expansion_bytes = 0;
  for (const auto& [sha, expansion] : model.expansions) expansion_bytes += expansion.data.size();
  std::size_t strings = 0;
  std::size_t string_bytes = 0;
  double sharing = 0.0;
  if (model.string_pool) {
    strings = model.string_pool->size();
    string_bytes = model.string_pool->text_bytes();
    const std::uint64_t requests = model.string_pool->request_count();
    // With 250 strings for 1000 requests the ratio is 1 - 250/1000 = 0.75; without requests it
    // stays 0.0 instead of dividing by zero.
    if (requests > 0) sharing = 1.0 - static_cast<double>(strings) / static_cast<double>(requests);
  }
  const std::string timestamp = internal::is_writable_time_point(model.timestamp)
                                    ? to_utc_iso_time_stamp_str(model.timestamp)
                                    : std::to_string(to_ticks(model.timestamp));
  QLOG_INFO(
      "model {} with {} hosts, {} sets, {} rules, {} subscriptions, {} variables, {} stats, {} loaded expansions "
      "(size {}) {} strings (size {}, sdr {:.2f})",
      timestamp, model.hosts.size(), model.sets.size(), model.rules.size(), model.subscriptions.size(),
      model.variables.size(), model.stats.size(), model.expansions.size(), expansion_bytes, strings, string_bytes,
      sharing);
}

namespace internal {

directory_map update_synced_directories(const directory_map& current, const directories_by_kind& by_kind) {
  static constexpr std::array<std::string_view, 2> kind_words = {"personal_synced_directories",
                                                                "team_synced_directories"};
  directory_map result = current;
  std::array<const directory_map*, 2> listed{};
  // Every kind being replaced is cleared before any is filled, so a directory that moves
  // from one list to the other under its UUID is not kept out by its own old record and
  // then erased with its old kind.
  for (std::size_t k = 0; k < kind_words.size(); ++k) {
    const auto found = by_kind.find(kind_words[k]);
    // An absent key leaves the pointer null and the kind alone. A present key with an empty list
    // goes on, so its kind is erased and nothing refills it.
    if (found == by_kind.end()) continue;
    listed[k] = &found->second;
    const directory_kind kind = directory_kind_from_string(kind_words[k]);
    erase_if(result, [kind](const auto& entry) { return entry.second.kind == kind; });
  }
  for (const directory_map* directories : listed) {
    if (directories == nullptr) continue;
    // try_emplace does not replace, so a directory that survived the clearing wins over a listed
    // one, and a UUID in both lists goes to the personal one, which is filled first.
    for (const auto& [uuid, directory] : *directories) result.try_emplace(uuid, directory);
  }
  return result;
}

std::string rule_effective_abbreviation(const QuillomatModel& model, const QuillomatRule& rule) {
  const QuillomatSet* set = find_set(model, rule.set_uuid);
  if (set != nullptr) {
    // The rule's own mode comes first, then the set's, then match. Only match keeps the letters of
    // a plain abbreviation: an unset rule in an ignore set turns "Sig" into "sig".
    case_mode mode = rule.letter_case;
    if (mode == case_mode::unset) mode = set->letter_case;
    if (mode == case_mode::unset) mode = case_mode::match;
    return make_effective_abbreviation(rule.abbreviation, set->common_prefix, set->common_suffix, rule.is_regex,
                                       mode == case_mode::match, set->macros);
  }
  static const macro_map no_macros;
  return make_effective_abbreviation(rule.abbreviation, {}, {}, rule.is_regex,
                                     effective_case_mode(model, rule) == case_mode::match, no_macros);
}

std::string make_effective_abbreviation(std::string abbreviation, std::string_view prefix, std::string_view suffix,
                                        bool is_regex, bool case_match, const macro_map& macros) {
  std::string s;
  if (prefix.empty() && suffix.empty()) {
    s = std::move(abbreviation);
  } else {
    s.reserve(prefix.size() + abbreviation.size() + suffix.size());
    s.append(prefix).append(abbreviation).append(suffix);
  }
  if (is_regex) {
    // The frame is already in place, so macro names inside the prefix and suffix are replaced too.
    // Macros run in name order, each over the result of the ones before.
    for (const auto& [name, value] : macros) s = replace_all(std::move(s), name, value);
  }
  s = replace_visible_space_marks(std::move(s));
  // Lower case would change what a regular expression means, as \S and \s are opposites, so a
  // pattern keeps its letters whatever the case mode.
  if (is_regex || case_match) return s;
  return utf8_case_map(s, case_mapping::lower);
}

void drop_preloaded_expansions_above(QuillomatModel& model, expansion_preload_option level) {
  const std::uint64_t limit = expansion_preload_limit(level);
  bool any_above = false;
  for (const auto& [sha, expansion] : model.expansions) {
    if (expansion.data.size() > limit) {
      any_above = true;
      break;
    }
  }
  if (!any_above) return;
  // A rule without a database path has nowhere to fetch its data from again: its data may
  // exist nowhere but here.
  boost::unordered_flat_set<sha256_digest, sha256_digest_hash> needed;
  for (const auto& [uuid, rule] : model.rules) {
    if (rule.database_path.empty()) needed.insert(rule.expansion_sha);
  }
  // A frame exactly as long as the limit stays. One rule without a path is enough to hold data
  // that other rules share.
  erase_if(model.expansions, [&](const auto& entry) {
    return entry.second.data.size() > limit && !needed.contains(entry.first);
  });
}

}  // namespace internal
}  // namespace quillomat
