#pragma once
// The matching structure built from a data model: one cache of abbreviation tables per
// application identifier, rule states, regular-expression abbreviations, and the lookup and
// expansion of typed text.
//
// The tables never change after the build. What lookups change (the regex memo rings, the
// shared regex matchers, the compiled-expansion cache) is guarded by the model's own mutex,
// which is never held while a template evaluates: nested abbreviations look up again.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/circular_buffer.hpp>
#include <boost/container/small_vector.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include "foundation/BoostUtilsUuid.h"
#include "foundation/StringUtilsBytes.h"
#include "foundation/StringUtilsCase.h"
#include "lang/QuillomatLangNodesBase.h"
#include "match/QuillomatExpansionPrefilter.h"
#include "model/QuillomatModel.h"
#include "model/QuillomatModelFlags.h"
#include "model/QuillomatModelLangContext.h"
#include "model/QuillomatModelRecords.h"
#include "model/QuillomatModelStringPool.h"
#include "model/QuillomatModelTypes.h"

#include <unicode/regex.h>

namespace quillomat {

namespace internal {

enum class rule_state : std::uint8_t {
  unknown = 0,
  active = 1,
  deleted = 2,
  disabled = 3,
  inactive = 4,
  invalid = 5,
  orphaned = 6,
  overridden = 7,
  unsupported = 8,
};
// "unknown" ... "unsupported"; empty for any other value.
std::string_view rule_state_name(std::uint8_t state);

// Typed text that regex rules look at, at most; older text cannot be part of an abbreviation.
inline constexpr std::size_t max_regex_input_bytes = 1000;
// ICU's limits for one regex match: about this many milliseconds, and bytes of backtrack stack.
inline constexpr std::int32_t regex_time_limit = 50;
inline constexpr std::int32_t regex_stack_limit = 1 << 20;
inline constexpr std::size_t regex_memo_capacity = 64;
inline constexpr std::size_t compiled_expansion_capacity = 64;

// What lookups need of a rule without going back to the data model.
struct QuillomatExpansionRuleInfo {
  std::string effective_abbreviation;
  std::pair<double, double> rank{};  // set rank, rule rank
  std::uint32_t order = 0;           // position in rule order
  expand_mode expand = expand_mode::on_match;
  case_mode letter_case = case_mode::match;
  bool is_regex = false;
  // 1 supported, 2 not, 0 not known (missing data are not remembered).
  std::uint8_t platform_support = 0;
};

// A compiled pattern and the matcher lookups share; the matcher is stateful and used only
// under the expansion model's mutex.
struct QuillomatCompiledRegex {
  // Immutable once compiled, so tables made from others share it; each has its own matcher.
  std::shared_ptr<const icu::RegexPattern> pattern;
  std::unique_ptr<icu::RegexMatcher> matcher;
  ~QuillomatCompiledRegex();
};

}  // namespace internal

struct QuillomatAbbreviation {
  std::string abbreviation;
  interned_uuid rule;
  std::uint32_t order = 0;  // the rule's position in rule order, kept here for sorting
};

struct QuillomatRegexAbbreviation {
  interned_uuid rule;
  std::shared_ptr<internal::QuillomatCompiledRegex> matcher;  // empty when it did not compile
};

struct QuillomatRegexMemoEntry {
  std::string candidate;
  std::size_t hash = 0;  // of the candidate, compared first
  interned_uuid rule;  // nil for a miss
  // The candidate the rule hit, 0 the longest: only a regex hitting an earlier one could win.
  std::size_t hit_at = 0;
  // A miss, and a hit past the longest candidate, hold only for searches bounded no looser
  // than this: a looser bound lets in regexes that may hit earlier.
  std::pair<double, double> bound{};
};

struct QuillomatExpansionCache {
  std::string application_id;
  boost::unordered_flat_map<interned_uuid, std::uint8_t, interned_uuid_hash> rule_states;
  boost::unordered_flat_map<interned_uuid, interned_uuid, interned_uuid_hash> references;
  std::vector<QuillomatAbbreviation> case_sensitive;
  std::vector<QuillomatAbbreviation> case_folded;
  std::vector<QuillomatRegexAbbreviation> regexes;
  // Exact lookups of the two literal tables; the views point into their entries.
  boost::unordered_flat_map<std::string_view, interned_uuid> case_sensitive_index;
  boost::unordered_flat_map<std::string_view, interned_uuid> case_folded_index;
  // The entries that lost a conflict, sorted as the tables are: a change re-resolves the
  // conflicts of its abbreviations from these and the tables.
  std::vector<QuillomatAbbreviation> case_sensitive_overridden;
  std::vector<QuillomatAbbreviation> case_folded_overridden;
  boost::circular_buffer<QuillomatRegexMemoEntry> regex_memo{internal::regex_memo_capacity};
  // Built from `regexes` once they are sorted (internal::build_regex_prefilter); rebuild it
  // whenever that list changes. Null: every regex is tried.
  internal::regex_prefilter_ptr regex_prefilter;
};

// A parsed template shared with the evaluations that run it, so that eviction from the
// cache never frees a tree in use.
using compiled_expansion_ptr = std::shared_ptr<const QuillomatLangNode>;

struct QuillomatCompiledExpansionKey {
  interned_uuid rule;
  sha256_digest sha{};
  friend bool operator==(const QuillomatCompiledExpansionKey&, const QuillomatCompiledExpansionKey&) = default;
};
struct QuillomatCompiledExpansionKeyHash {
  std::size_t operator()(const QuillomatCompiledExpansionKey& key) const noexcept {
    return interned_uuid_hash{}(key.rule) ^ (sha256_digest_hash{}(key.sha) * 31);
  }
};

struct QuillomatExpansionModel {
  string_pool_ptr string_pool;
  std::list<QuillomatExpansionCache> caches;
  boost::unordered_flat_map<interned_uuid, internal::QuillomatExpansionRuleInfo, interned_uuid_hash> rules;
  // Every rule in rule order: a rule's info.order is its position here.
  uuid_list order;
  // Longest literal abbreviation in bytes: candidates never reach further back.
  std::size_t longest_literal = 0;
  // Support results of text expansions by digest, handed on to the next build.
  boost::unordered_flat_map<sha256_digest, bool, sha256_digest_hash> text_support;
  boost::unordered_flat_map<QuillomatCompiledExpansionKey, compiled_expansion_ptr, QuillomatCompiledExpansionKeyHash>
      compiled;
  boost::circular_buffer<QuillomatCompiledExpansionKey> compiled_ring{internal::compiled_expansion_capacity};
  std::uint64_t lookups = 0;
  std::uint64_t expansions = 0;
  // Guards the memo rings, the shared matchers, the compiled cache and the counters.
  mutable std::mutex mutex;
};

using expansion_model_ptr = std::shared_ptr<QuillomatExpansionModel>;

// Builds the tables for the model. `previous`, the model's former tables, hands on what it
// learnt of the rules' support.
expansion_model_ptr make_expansion_model(const QuillomatModel& model,
                                         const QuillomatExpansionModel* previous = nullptr);
// The same, and the rules of the model keep their effective abbreviations and what was
// learnt of their support.
expansion_model_ptr make_expansion_model(QuillomatModel& model, const QuillomatExpansionModel* previous = nullptr);
// The tables for `model` made from `previous`, the tables of a model that differs from it only
// in the rules named in `changed` (added, replaced or removed) and not in its sets: the
// changed rules' states and entries are put in again and the conflicts of their
// abbreviations resolved again. Equal to make_expansion_model(model) but for the caches of
// lookups and compiled expansions, which start empty, and `text_support`, which keeps what
// `previous` knew.
expansion_model_ptr update_expansion_model(const QuillomatModel& model, const QuillomatExpansionModel& previous,
                                           const uuid_set& changed);
void log_expansion_model_stats(const QuillomatExpansionModel& expansion_model);

struct effective_rule_state {
  std::uint8_t state = 0;
  interned_uuid reference;
};
effective_rule_state get_effective_rule_state(const QuillomatExpansionModel& expansion_model,
                                              const interned_uuid& rule, std::string_view application_id);

// The rule to expand for the typed text; nil when none.
interned_uuid find_expansion(QuillomatExpansionModel& expansion_model, std::string_view input,
                             std::string_view application_id);
// The rules that could apply to the text, in rule order, at most max_count.
std::vector<interned_uuid> find_applicable_expansions(QuillomatExpansionModel& expansion_model,
                                                      std::string_view input, std::string_view application_id,
                                                      std::size_t max_count);

// The result of expanding a rule for the typed input. `expanded` false: the text is the
// unchanged input (the reason is logged).
struct expansion_outcome {
  QuillomatExpansionResult result;
  bool expanded = false;
};
expansion_outcome perform_expansion(QuillomatExpansionModel& expansion_model, const QuillomatModel& model,
                                    std::string_view input, std::string_view application_id,
                                    const interned_uuid& rule, QuillomatLangEvaluationContext& context);

namespace internal {

struct QuillomatAbbreviationCandidate {
  std::string_view text;  // a view into the typed input
  bool valid = true;
  bool before_break = false;
};
// Typed text rarely holds more than a few words within reach: no allocation for those.
using candidate_list = boost::container::small_vector<QuillomatAbbreviationCandidate, 16>;

// Every candidate of the input, longest first. Only the last `reach` bytes are read: a
// candidate starts there only when a break character or the input's start is before it.
candidate_list make_abbreviation_candidates(std::string_view input,
                                            std::size_t reach = std::string_view::npos);

QuillomatExpansionCache* find_expansion_cache(QuillomatExpansionModel& expansion_model,
                                              std::string_view application_id);
const QuillomatExpansionCache* find_expansion_cache(const QuillomatExpansionModel& expansion_model,
                                                    std::string_view application_id);

std::optional<interned_uuid> lookup_abbreviation(const std::vector<QuillomatAbbreviation>& table,
                                                 std::string_view text);

std::shared_ptr<QuillomatCompiledRegex> compile_regex_abbreviation(const QuillomatSet& set, const QuillomatRule& rule,
                                                                   std::string_view pattern, case_mode letter_case);

// Conflict of two literal entries where `shorter` is a prefix of `longer` or equal to it.
bool abbreviation_conflicts(std::string_view shorter, expand_mode shorter_expand, std::string_view longer);

// Sorts one literal table, overrides the losers of conflicts and removes them.
void sort_literal_abbreviations(const QuillomatExpansionModel& expansion_model, QuillomatExpansionCache& cache,
                                std::vector<QuillomatAbbreviation>& table);

// The parsed template of the rule, compiled and cached on a miss; null when the rule has no
// expansion data (logged, nothing cached).
compiled_expansion_ptr get_compiled_expansion(QuillomatExpansionModel& expansion_model, const QuillomatModel& model,
                                              const QuillomatRule& rule);

// The rule's uncompressed expansion data, from the model or its database.
std::optional<std::string> load_expansion_data(const QuillomatModel& model, const QuillomatRule& rule);

// Text case-mapped outside the given byte ranges (host markers), the ranges moved with it.
std::string case_map_outside_ranges(std::string_view text, case_mapping mode, lang_output_ranges& ranges);

}  // namespace internal
}  // namespace quillomat
