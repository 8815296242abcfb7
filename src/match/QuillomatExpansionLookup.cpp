#include <algorithm>
#include <atomic>
#include <cfloat>
#include <limits>
#include <boost/container_hash/hash.hpp>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "foundation/Logger.h"
#include "foundation/StringUtilsCase.h"
#include "foundation/StringUtilsUnicode.h"
#include "foundation/StringUtilsUtf8.h"
#include "lang/QuillomatLangContext.h"
#include "lang/QuillomatLangParser.h"
#include "match/QuillomatExpansion.h"
#include "model/QuillomatModelOrder.h"

namespace quillomat {

namespace internal {

namespace {

using rank_pair = std::pair<double, double>;
constexpr rank_pair loosest_bound{DBL_MAX, DBL_MAX};

int compare_rank_pair(const rank_pair& a, const rank_pair& b) {
  if (int c = compare_rank(a.first, b.first)) return c;
  return compare_rank(a.second, b.second);
}
bool ranks_after(const rank_pair& a, const rank_pair& b) { return compare_rank_pair(a, b) > 0; }

std::size_t snap_to_code_point(std::string_view text, std::size_t pos) {
  while (pos < text.size() && utf8_is_continuation(static_cast<unsigned char>(text[pos]))) ++pos;
  return pos;
}

// Start of the last code point.
std::size_t last_code_point_start(std::string_view text) {
  if (text.empty()) return 0;
  std::size_t pos = text.size() - 1;
  while (pos > 0 && utf8_is_continuation(static_cast<unsigned char>(text[pos]))) --pos;
  return pos;
}

// Where the last `reach` bytes of the input begin (at a code point), and whether a word could
// start there: at the start of the input or after a break character.
struct reach_start {
  std::size_t from;
  bool starts_word;
};
reach_start start_of_reach(std::string_view input, std::size_t reach) {
  if (reach >= input.size()) return {0, true};
  const std::size_t from = snap_to_code_point(input, input.size() - reach);
  const std::size_t before = last_code_point_start(input.substr(0, from));
  return {from, ends_with_word_break(input.substr(before, from - before))};
}

// Literal candidates never reach further back than this: lower-casing shrinks a text to a
// third at most (the Kelvin sign to "k").
std::size_t literal_reach(const QuillomatExpansionModel& em) { return em.longest_literal * 3 + 4; }

const QuillomatExpansionRuleInfo* rule_info(const QuillomatExpansionModel& em, const interned_uuid& rule) {
  auto it = em.rules.find(rule);
  return it != em.rules.end() ? &it->second : nullptr;
}

bool accepts(const QuillomatExpansionRuleInfo& info, const QuillomatAbbreviationCandidate& candidate) {
  return candidate.before_break || info.expand == expand_mode::on_match;
}

icu::UnicodeString to_unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// A non-empty match that ends exactly at `end` (UTF-16 index); searched from every start in
// turn so that a match inside an earlier one is not missed.
std::optional<std::pair<std::int32_t, std::int32_t>> find_match_ending_at(icu::RegexMatcher& matcher,
                                                                         const icu::UnicodeString& text,
                                                                         std::int32_t end, UErrorCode& status) {
  matcher.reset(text);
  std::int64_t from = 0;
  while (from <= end) {
    if (!matcher.find(from, status) || U_FAILURE(status)) return std::nullopt;
    const std::int32_t s = matcher.start(status);
    const std::int32_t e = matcher.end(status);
    if (U_FAILURE(status)) return std::nullopt;
    if (e == end && e > s) return std::make_pair(s, e);
    if (s >= end) return std::nullopt;
    from = s + 1;
  }
  return std::nullopt;
}

// Whether the regex has a match that ends where the candidate ends; errors are logged and
// count as no match.
bool regex_hits_candidate(const QuillomatExpansionCache& cache, const QuillomatRegexAbbreviation& regex,
                          const QuillomatExpansionRuleInfo& info, const QuillomatAbbreviationCandidate& candidate,
                          const icu::UnicodeString& text, bool& failed) {
  UErrorCode status = U_ZERO_ERROR;
  const auto match = find_match_ending_at(*regex.matcher->matcher, text, text.length(), status);
  if (U_FAILURE(status)) {
    QLOG_WARN("QuillomatRule {} {} {} match error code {}", to_string(regex.rule), cache.application_id,
              info.effective_abbreviation, u_errorName(status));
    QLOG_DEBUG("typed input '{}'", candidate.text);
    failed = true;
    return false;
  }
  return match.has_value();
}

}  // namespace

candidate_list make_abbreviation_candidates(std::string_view input, std::size_t reach) {
  candidate_list candidates;
  if (input.empty()) return candidates;
  // A cut tail starts a candidate only where a word could start.
  const auto [from, starts_word] = start_of_reach(input, reach);
  boost::container::small_vector<std::size_t, 16> starts;
  if (starts_word) starts.push_back(from);
  const std::string_view tail = input.substr(from);
  for (utf8_iterator it = utf8_iterator_begin(tail), end = utf8_iterator_end(tail); it != end; ++it) {
    if (!is_word_break_code_point(*it)) continue;
    const std::size_t s = from + it.offset();
    if (starts.empty() || starts.back() != s) starts.push_back(s);
    starts.push_back(from + static_cast<std::size_t>(it.next_position() - tail.data()));
  }
  const bool ends_with_break = ends_with_word_break(input);
  const std::size_t last = last_code_point_start(input);
  candidates.reserve(starts.size() * 2);
  for (std::size_t s : starts) {
    if (s >= input.size()) continue;
    candidates.push_back({input.substr(s), true, false});
    if (ends_with_break && s < last) candidates.push_back({input.substr(s, last - s), true, true});
  }
  return candidates;
}

QuillomatExpansionCache* find_expansion_cache(QuillomatExpansionModel& em, std::string_view application_id) {
  return const_cast<QuillomatExpansionCache*>(
      find_expansion_cache(static_cast<const QuillomatExpansionModel&>(em), application_id));
}

const QuillomatExpansionCache* find_expansion_cache(const QuillomatExpansionModel& em,
                                                    std::string_view application_id) {
  const QuillomatExpansionCache* star = nullptr;
  for (const auto& cache : em.caches) {
    if (cache.application_id == application_id) return &cache;
    if (cache.application_id == "*") star = &cache;
  }
  return star;
}

std::optional<interned_uuid> lookup_abbreviation(const std::vector<QuillomatAbbreviation>& table,
                                                 std::string_view text) {
  auto it = std::lower_bound(table.begin(), table.end(), text,
                             [](const QuillomatAbbreviation& e, std::string_view t) { return e.abbreviation < t; });
  if (it != table.end() && it->abbreviation == text) return it->rule;
  return std::nullopt;
}

namespace {

std::string lower_case(std::string_view text) {
  if (is_ascii(text)) {
    std::string s(text);
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  }
  return utf8_case_map(text, case_mapping::lower);
}

// The text lower-cased, in `buffer` only when that changes it.
std::string_view lower_case_view(std::string_view text, std::string& buffer) {
  bool plain = true;
  for (char c : text) {
    if ((c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80) {
      plain = false;
      break;
    }
  }
  if (plain) return text;
  buffer = lower_case(text);
  return buffer;
}

std::optional<interned_uuid> lookup_index(const boost::unordered_flat_map<std::string_view, interned_uuid>& index,
                                          std::string_view text) {
  auto it = index.find(text);
  if (it == index.end()) return std::nullopt;
  return it->second;
}

interned_uuid find_literal(const QuillomatExpansionModel& em, const QuillomatExpansionCache& cache,
                           const QuillomatAbbreviationCandidate& candidate) {
  const QuillomatExpansionRuleInfo* best_info = nullptr;
  interned_uuid best = nil_uuid();
  auto consider = [&](const std::optional<interned_uuid>& rule) {
    if (!rule) return;
    const QuillomatExpansionRuleInfo* info = rule_info(em, *rule);
    if (!info || !accepts(*info, candidate)) return;
    if (!best_info || info->order < best_info->order) {
      best_info = info;
      best = *rule;
    }
  };
  // Longer than every abbreviation: no probe (lower-casing keeps the length of ASCII text).
  const bool too_long = candidate.text.size() > em.longest_literal;
  if (!cache.case_sensitive_index.empty() && !too_long)
    consider(lookup_index(cache.case_sensitive_index, candidate.text));
  if (!cache.case_folded_index.empty() && !(too_long && is_ascii(candidate.text))) {
    std::string buffer;
    consider(lookup_index(cache.case_folded_index, lower_case_view(candidate.text, buffer)));
  }
  return best;
}

void collect_prefixed(const std::vector<QuillomatAbbreviation>& table, std::string_view prefix,
                      std::vector<interned_uuid>& hits) {
  auto it = std::lower_bound(table.begin(), table.end(), prefix,
                             [](const QuillomatAbbreviation& e, std::string_view t) { return e.abbreviation < t; });
  for (; it != table.end() && std::string_view(it->abbreviation).starts_with(prefix); ++it) hits.push_back(it->rule);
}

// The regex candidates of the typed text, built only when a regex must see them all; the
// longest of each kind (ending at the end, or before the final break character) come first
// and are known without that.
class regex_candidates {
 public:
  explicit regex_candidates(std::string_view input) : input_(input) {
    if (input.empty()) return;
    // The first start make_abbreviation_candidates would give.
    const auto [from, starts_word] = start_of_reach(input, max_regex_input_bytes);
    std::size_t start = starts_word ? from : std::string_view::npos;
    if (!starts_word) {
      const std::string_view tail = input.substr(from);
      for (utf8_iterator it = utf8_iterator_begin(tail), end = utf8_iterator_end(tail); it != end; ++it)
        if (is_word_break_code_point(*it)) {
          start = from + it.offset();
          break;
        }
    }
    if (start == std::string_view::npos || start >= input.size()) return;
    longest_[0] = {input.substr(start), true, false};
    count_ = 1;
    const std::size_t last = last_code_point_start(input);
    if (ends_with_word_break(input) && start < last) longest_[count_++] = {input.substr(start, last - start), true, true};
  }
  // The longest candidates: [0] ends at the end, [1] (when there are two) before the break.
  std::size_t longest_count() const { return count_; }
  const QuillomatAbbreviationCandidate& longest(std::size_t i) const { return longest_[i]; }
  const candidate_list& all() {
    if (!all_) all_ = make_abbreviation_candidates(input_, max_regex_input_bytes);
    return *all_;
  }
  const icu::UnicodeString& text(std::size_t i) {
    if (texts_.size() <= i) texts_.resize(i + 1);
    if (!texts_[i]) texts_[i] = to_unicode(i < count_ ? longest_[i].text : all()[i].text);
    return *texts_[i];
  }

 private:
  std::string_view input_;
  QuillomatAbbreviationCandidate longest_[2];
  std::size_t count_ = 0;
  std::optional<candidate_list> all_;
  std::vector<std::optional<icu::UnicodeString>> texts_;
};

constexpr std::size_t no_candidate = std::numeric_limits<std::size_t>::max();

// The regex hit of the candidates under the bound: the regex that hits the earliest candidate
// (longest first), the first in rule order among those. Each regex is tried only where the
// prefilter says a match may end, and one whose matches do not depend on where the candidate
// starts only on the longest candidate of each kind: whatever matches a shorter one matches
// it too.
struct regex_hit {
  interned_uuid rule;
  std::size_t at = 0;  // the candidate it hit
};
regex_hit find_regex_hit(const QuillomatExpansionModel& em, const QuillomatExpansionCache& cache,
                         regex_candidates& candidates, const rank_pair& bound) {
  // Ends at the end of the text, or before its final break character: the first candidate of
  // each kind.
  const std::size_t first_plain = candidates.longest_count() > 0 ? 0 : no_candidate;
  const std::size_t first_before_break = candidates.longest_count() > 1 ? 1 : no_candidate;
  const QuillomatRegexPrefilter* filter = cache.regex_prefilter.get();
  // Until its databases are compiled every regex is tried.
  const QuillomatRegexPrefilterDatabases* databases = filter ? filter->compiled->ready() : nullptr;
  // Which regexes to try, each tagged with the kinds of candidate it may hit.
  constexpr std::uint32_t plain_bit = 1u << 30, before_break_bit = 1u << 31, index_mask = plain_bit - 1;
  thread_local std::vector<std::uint32_t> tries;
  thread_local std::vector<std::uint32_t> found;
  tries.clear();
  const std::size_t n = cache.regexes.size();
  bool filtered = databases && databases->held.size() == n && n <= index_mask;
  if (filtered) {
    for (const auto& [first, bit] : {std::pair{first_plain, plain_bit}, std::pair{first_before_break, before_break_bit}}) {
      if (first == no_candidate) continue;
      found.clear();
      if (!scan_regex_prefilter(*filter, *databases, candidates.longest(first).text, found)) {
        filtered = false;
        break;
      }
      for (std::uint32_t k : found) tries.push_back(k | bit);
      for (std::uint32_t k : databases->always) tries.push_back(k | bit);
    }
  }
  if (!filtered) {
    tries.clear();
    for (std::uint32_t k = 0; k < n; ++k) tries.push_back(k | plain_bit | before_break_bit);
  }
  std::sort(tries.begin(), tries.end(), [](std::uint32_t a, std::uint32_t b) { return (a & index_mask) < (b & index_mask); });

  std::size_t best_first = no_candidate;
  interned_uuid best = nil_uuid();
  for (std::size_t t = 0; t < tries.size() && best_first != 0;) {
    const std::uint32_t k = tries[t] & index_mask;
    std::uint32_t kinds = 0;
    for (; t < tries.size() && (tries[t] & index_mask) == k; ++t) kinds |= tries[t] & ~index_mask;
    const QuillomatRegexAbbreviation& regex = cache.regexes[k];
    const QuillomatExpansionRuleInfo* info = rule_info(em, regex.rule);
    if (!info) continue;
    if (ranks_after(info->rank, bound)) break;
    if (!regex.matcher) continue;
    const bool plain = (kinds & plain_bit) && info->expand == expand_mode::on_match && first_plain != no_candidate;
    const bool before_break = (kinds & before_break_bit) && first_before_break != no_candidate;
    if (!plain && !before_break) continue;
    // Only an earlier candidate than the best so far can win for a regex later in rule order.
    auto try_each = [&](std::size_t skip) {
      const candidate_list& all = candidates.all();
      for (std::size_t i = 0; i < best_first && i < all.size(); ++i) {
        const QuillomatAbbreviationCandidate& candidate = all[i];
        if (i == skip || (candidate.before_break ? !before_break : !plain)) continue;
        bool failed = false;
        if (regex_hits_candidate(cache, regex, *info, candidate, candidates.text(i), failed)) return i;
      }
      return no_candidate;
    };
    std::size_t first = no_candidate;
    const bool start_sensitive = !filter || filter->start_sensitive.size() != n || filter->start_sensitive[k];
    if (start_sensitive) {
      first = try_each(no_candidate);
    } else {
      bool failed = false;
      std::size_t failed_at = no_candidate;
      for (const auto& [candidate, wanted] : {std::pair{first_plain, plain}, std::pair{first_before_break, before_break}}) {
        if (!wanted || candidate >= best_first) continue;
        if (regex_hits_candidate(cache, regex, *info, candidates.longest(candidate), candidates.text(candidate),
                                 failed)) {
          first = candidate;
          break;
        }
        if (failed) {
          failed_at = candidate;
          break;
        }
      }
      // An error on the longest candidate tells nothing of the shorter ones: try them all.
      if (failed_at != no_candidate) first = try_each(failed_at);
    }
    if (first < best_first) {
      best_first = first;
      best = regex.rule;
    }
  }
  return {best, best_first};
}

// The regex hit of the candidates under the bound, remembered by the longest candidate (which
// determines the others). A hit stands under a bound no looser that admits it (a tighter bound
// only drops regexes after it), and under any bound that admits it when it hit the longest
// candidate, which nothing can beat; a miss only under a bound no looser.
interned_uuid find_regex_memo(const QuillomatExpansionModel& em, QuillomatExpansionCache& cache,
                              std::string_view input, const rank_pair& bound) {
  if (cache.regexes.empty()) return nil_uuid();
  regex_candidates candidates(input);
  if (candidates.longest_count() == 0) return nil_uuid();
  // Most typing ends in a character no regex ends with: a miss without the memo or a scan.
  if (const QuillomatRegexPrefilterDatabases* databases =
          cache.regex_prefilter ? cache.regex_prefilter->compiled->ready() : nullptr;
      databases && databases->always.empty() && databases->held.size() == cache.regexes.size()) {
    bool may_end = false;
    for (std::size_t i = 0; i < candidates.longest_count() && !may_end; ++i)
      may_end = regex_prefilter_may_end(*databases, candidates.longest(i).text);
    if (!may_end) return nil_uuid();
  }
  const QuillomatAbbreviationCandidate& longest = candidates.longest(0);
  const std::size_t hash = std::hash<std::string_view>{}(longest.text);
  for (auto it = cache.regex_memo.rbegin(); it != cache.regex_memo.rend(); ++it) {
    if (it->hash != hash || it->candidate != longest.text) continue;
    const bool no_looser = !ranks_after(bound, it->bound);
    if (!is_nil(it->rule)) {
      const QuillomatExpansionRuleInfo* info = rule_info(em, it->rule);
      if (info && !ranks_after(info->rank, bound) && (it->hit_at == 0 || no_looser)) return it->rule;
    } else if (no_looser) {
      return nil_uuid();
    }
    break;
  }
  const regex_hit hit = find_regex_hit(em, cache, candidates, bound);
  cache.regex_memo.push_back({std::string(longest.text), hash, hit.rule, hit.at, bound});
  return hit.rule;
}

}  // namespace

}  // namespace internal

using namespace internal;

interned_uuid find_expansion(QuillomatExpansionModel& em, std::string_view input, std::string_view application_id) {
  std::lock_guard lock(em.mutex);
  if (em.caches.empty()) {
    QLOG_DEBUG("the expansion model is empty");
    return nil_uuid();
  }
  QuillomatExpansionCache* cache = find_expansion_cache(em, application_id);
  if (!cache) {
    QLOG_DEBUG("no expansion cache for application '{}'", application_id);
    return nil_uuid();
  }
  ++em.lookups;
  interned_uuid literal = nil_uuid();
  const std::size_t reach = literal_reach(em);
  if (!cache->case_sensitive.empty() || !cache->case_folded.empty()) {
    const candidate_list candidates = make_abbreviation_candidates(input, reach);
    for (const auto& candidate : candidates) {
      literal = find_literal(em, *cache, candidate);
      if (!is_nil(literal)) break;
    }
  }
  const QuillomatExpansionRuleInfo* literal_info = is_nil(literal) ? nullptr : rule_info(em, literal);
  const rank_pair bound = literal_info ? literal_info->rank : loosest_bound;
  interned_uuid regex = nil_uuid();
  if (!cache->regexes.empty()) regex = find_regex_memo(em, *cache, input, bound);
  if (!is_nil(regex)) {
    const QuillomatExpansionRuleInfo* regex_info = rule_info(em, regex);
    if (!literal_info || (regex_info && regex_info->order < literal_info->order)) return regex;
  }
  return literal;
}

std::vector<interned_uuid> find_applicable_expansions(QuillomatExpansionModel& em, std::string_view input,
                                                      std::string_view application_id, std::size_t max_count) {
  std::vector<interned_uuid> hits;
  std::lock_guard lock(em.mutex);
  if (em.caches.empty()) {
    QLOG_DEBUG("the expansion model is empty");
    return hits;
  }
  QuillomatExpansionCache* cache = find_expansion_cache(em, application_id);
  if (!cache) {
    QLOG_DEBUG("no expansion cache for application '{}'", application_id);
    return hits;
  }
  auto by_order = [&](const interned_uuid& a, const interned_uuid& b) {
    return em.rules.at(a).order < em.rules.at(b).order;
  };
  for (const auto& candidate : make_abbreviation_candidates(input, literal_reach(em))) {
    collect_prefixed(cache->case_sensitive, candidate.text, hits);
    collect_prefixed(cache->case_folded, lower_case(candidate.text), hits);
    if (!hits.empty()) break;
  }
  std::sort(hits.begin(), hits.end(), by_order);
  hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
  max_count = std::min(max_count, em.rules.size());
  rank_pair bound = loosest_bound;
  if (hits.size() > max_count) {
    bound = em.rules.at(hits[max_count]).rank;
    hits.resize(max_count);
  }
  if (!cache->regexes.empty()) {
    interned_uuid regex = find_regex_memo(em, *cache, input, bound);
    if (is_nil(regex) && !ends_with_word_break(input)) {
      std::string blank_appended(input.substr(input.size() - std::min(input.size(), max_regex_input_bytes)));
      blank_appended.push_back(' ');
      regex = find_regex_memo(em, *cache, blank_appended, bound);
    }
    if (!is_nil(regex) && std::find(hits.begin(), hits.end(), regex) == hits.end()) hits.push_back(regex);
  }
  std::sort(hits.begin(), hits.end(), by_order);
  if (hits.size() > max_count) hits.resize(max_count);
  return hits;
}

}  // namespace quillomat
