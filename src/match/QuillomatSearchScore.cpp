/*
 * Works out how well a rule matches a search and packs a matching rule into a result. The full
 * score_rule collects the texts that the options and the rule's set let it read, demands each
 * phrase and token in at least one of them, may drop the rule on a cheap upper bound, and last
 * averages the fuzzy scores of the texts. The set table, token foldings and letter counts can be
 * built once and passed in for a whole walk over rules, while the shorter overload builds what it
 * needs for a single rule. Result texts are interned in the context's string pool.
 */
#include <algorithm>
#include <atomic>

#include "foundation/Logger.h"
#include "foundation/StringUtilsCase.h"
#include "foundation/StringUtilsUnicode.h"
#include "foundation/StringUtilsUtf8.h"
#include "match/QuillomatSearch.h"
#include "match/QuillomatSearchFuzzy.h"
#include "match/QuillomatSearchScoring.h"
#include "model/QuillomatModelHousekeeping.h"

namespace quillomat::internal {

namespace {

// The folded query against one folded text; a query found whole needs no alignment.
double partial_score(std::string_view folded_query, std::string_view folded_text) {
  // An empty query would be found in any text and score 100, so it is left to the alignment
  // instead.
  if (!folded_query.empty() && folded_text.find(folded_query) != std::string_view::npos) return 100.0;
  return fuzzy_partial_ratio(folded_query, folded_text);
}

const QuillomatSet* set_of(const QuillomatModel& model, const QuillomatRule& rule) {
  return find_set(model, rule.set_uuid);
}

}  // namespace

bool is_blank_text(std::string_view text) {
  // The standard locale's space class: blank, tab, line feed, vertical tab, form feed, return.
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  });
}

std::string rule_search_abbreviation(const QuillomatModel& model, const QuillomatRule& rule) {
  if (!rule.effective_abbreviation.empty()) return rule.effective_abbreviation;
  return rule_effective_abbreviation(model, rule);
}

bool quicksearch_scores_abbreviation(const QuillomatModel& model, const QuillomatRule& rule) {
  return set_quicksearch_includes_abbreviation(model, rule);
}

bool quicksearch_scores_expansion(const QuillomatModel& model, const QuillomatRule& rule) {
  return set_quicksearch_includes_expansion(model, rule);
}

// Different tokens may be found in different texts: `red` and `box` match the pair `red ink` and
// `a box`. An empty token list counts as found. The positions that caseless_find reports are not
// used.
bool all_tokens_found(const QuillomatSearchOptions& options,
                      const boost::container::small_vector<std::string_view, 4>& tokens,
                      std::span<const std::string_view> texts) {
  const bool caseless = options.case_sensitive == 0;
  for (const std::string_view token : tokens) {
    bool found = false;
    for (const std::string_view text : texts) {
      std::size_t begin = 0;
      std::size_t end = 0;
      if (caseless_find(text, token, caseless, begin, end)) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

// A phrase or token found in none of the texts gives 0 before the alignments run. Otherwise the
// result is the mean, so a weak text pulls a strong one down: 100 and 40 give 70. The query must
// have been folded by search_fold with the same options, since the texts are folded that way here.
double score_texts(const QuillomatSearchContext& context, std::string_view folded_query,
                   const std::vector<std::string_view>& texts) {
  if (texts.empty() || !all_tokens_found(context.options, context.phrases, texts) ||
      !all_tokens_found(context.options, context.tokens, texts))
    return 0.0;
  double sum = 0.0;
  for (const std::string_view text : texts) sum += partial_score(folded_query, search_fold(context.options, text));
  return sum / static_cast<double>(texts.size());
}

// Folds the search text on each call; a loop over many texts should fold it once and use the
// overload above.
double score_texts(const QuillomatSearchContext& context, const std::vector<std::string_view>& texts) {
  return score_texts(context, search_fold(context.options, context.search_text), texts);
}

namespace {

// Shared by the whole process and atomic, so it can be changed while other threads search. Relaxed
// order is enough, as no other data is published through it.
std::atomic<std::size_t> fuzzy_text_limit{default_search_fuzzy_text_limit};

// The first `limit` bytes of a UTF-8 text, cut back to the start of a code point.
std::string_view utf8_head(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // A continuation byte at the cut means a character straddles it. With limit 4 and `abc` followed
  // by a two-byte character, byte 4 is that character's second byte, so the cut moves back to 3
  // and leaves `abc`. The read at `end` stays in range because the text is longer than the limit.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Both texts must already be folded. Without the fuzzy option an abbreviation is compared as a
// whole, so a query that is just a part of it does not get 100 for that; with the option it falls
// through to partial_score. An expansion uses the token set ratio or partial_score, depending on
// its own option.
double score_folded_tokens(const QuillomatSearchOptions& options, std::string_view folded_query,
                           std::string_view folded, bool as_abbreviation, bool as_expansion) {
  if (as_abbreviation && options.fuzzy_abbreviation == 0) return fuzzy_ratio(folded_query, folded);
  const bool long_expansion = as_expansion && folded.size() > search_fuzzy_text_limit();
  if (as_expansion && options.fuzzy_expansion != 0) {
    if (!long_expansion) return fuzzy_partial_token_set_ratio(folded_query, folded);
    // The check for shared tokens reads the full text, so a match beyond the limit still counts;
    // just the alignment below is confined to the head.
    if (fuzzy_tokens_shared(folded_query, folded)) return 100.0;
    return fuzzy_partial_token_set_ratio(folded_query, utf8_head(folded, search_fuzzy_text_limit()));
  }
  if (!long_expansion) return partial_score(folded_query, folded);
  // Same order as for the token set: search the full text for the whole query first, then align
  // with the head alone.
  if (!folded_query.empty() && folded.find(folded_query) != std::string_view::npos) return 100.0;
  return fuzzy_partial_ratio(folded_query, utf8_head(folded, search_fuzzy_text_limit()));
}

}  // namespace

void set_search_fuzzy_text_limit(std::size_t bytes) { fuzzy_text_limit.store(bytes, std::memory_order_relaxed); }
std::size_t search_fuzzy_text_limit() { return fuzzy_text_limit.load(std::memory_order_relaxed); }

double score_text_tokens(const QuillomatSearchOptions& options, std::string_view folded_query, std::string_view text,
                         bool as_abbreviation, bool as_expansion) {
  return score_folded_tokens(options, folded_query, search_fold(options, text), as_abbreviation, as_expansion);
}

search_set_table::search_set_table(const QuillomatModel& model, QuillomatSearchContext& context) {
  sets_.reserve(model.sets.size());
  for (const auto& [uuid, set] : model.sets) {
    search_set_facts facts;
    facts.deleted = set.deleted;
    // include_none turns both flags off, and include_expansion or include_abbreviation leaves just
    // the named text; other modes score both.
    facts.scores_abbreviation = set.quicksearch != quicksearch_mode::include_none &&
                                set.quicksearch != quicksearch_mode::include_expansion;
    facts.scores_expansion = set.quicksearch != quicksearch_mode::include_none &&
                             set.quicksearch != quicksearch_mode::include_abbreviation;
    // Interned here, so hits of the same set share one name and need no further lookup.
    facts.name = context.string_pool->intern(set.name);
    sets_.emplace(uuid, facts);
  }
}

// The reference points into the table, which does not change after construction, so it holds as
// long as the table does.
const search_set_facts& search_set_table::of(const interned_uuid& set_uuid) const {
  const auto it = sets_.find(set_uuid);
  return it == sets_.end() ? missing_ : it->second;
}

QuillomatSearchResult search_hit_builder::make(const QuillomatRule& rule, std::string_view abbreviation,
                                               const search_set_facts& set, const std::string* expansion,
                                               double score) {
  string_pool& pool = *context_.string_pool;
  QuillomatSearchResult result;
  result.kind = search_result_kind::rule;
  result.uuid = rule.uuid;
  result.timestamp = rule.timestamp;
  result.title = pool.intern(std::string_view(rule.abbreviation));
  // The title is the rule's own abbreviation and the text the effective one; when the two are
  // equal the interned title is reused.
  result.text = abbreviation == rule.abbreviation ? result.title : pool.intern(abbreviation);
  result.set_uuid = rule.set_uuid;
  result.set_name = set.name;
  if (!rule.description.empty()) result.description = pool.intern(rule.description);
  // One lookup both finds a known type and reserves the place for a new one. The map's keys are
  // views, not copies, so the strings behind them must outlive the builder.
  auto [type, fresh] = types_.try_emplace(rule.expansion_type);
  if (fresh) type->second = pool.intern(rule.expansion_type);
  result.expansion_type = type->second;
  // A null expansion still gives a hit, just without expansion text; the warning is kept for rules
  // whose type promises text.
  if (expansion) {
    result.expansion = pool.intern(std::string_view(*expansion));
  } else if (expansion_type_is_text(rule)) {
    QLOG_WARN("no expansion data for rule {} {}", to_string(rule.uuid), rule.abbreviation);
  }
  result.score = score;
  return result;
}

// Entries keep the order of the context's lists, because they are paired with them by index later.
// A case-sensitive search leaves both lists empty.
folded_tokens::folded_tokens(const QuillomatSearchContext& context) {
  if (context.options.case_sensitive != 0) return;
  for (const std::string_view phrase : context.phrases) phrases.push_back(utf8_case_fold(phrase));
  for (const std::string_view token : context.tokens) tokens.push_back(utf8_case_fold(token));
}

namespace {

// all_tokens_found, with the folding of the last text at hand (or null).
bool all_tokens_found_folded(const QuillomatSearchOptions& options,
                             const boost::container::small_vector<std::string_view, 4>& tokens,
                             const std::vector<std::string>& folded_tokens, std::span<const std::string_view> texts,
                             const std::string* folded_last) {
  const bool caseless = options.case_sensitive == 0;
  // The shortcut needs one folding for each token. The size test turns it off if the foldings were
  // not made for this list, which also keeps folded_tokens[t] in range.
  const bool quick = caseless && folded_last != nullptr && folded_tokens.size() == tokens.size();
  for (std::size_t t = 0; t < tokens.size(); ++t) {
    bool found = false;
    for (std::size_t i = 0; i < texts.size() && !found; ++i) {
      // The folding can rule the last text out but not confirm a match: a token that is in the
      // folding still goes through caseless_find.
      if (quick && i + 1 == texts.size() && folded_last->find(folded_tokens[t]) == std::string::npos) continue;
      std::size_t begin = 0;
      std::size_t end = 0;
      found = caseless_find(texts[i], tokens[t], caseless, begin, end);
    }
    if (!found) return false;
  }
  return true;
}

// How many code points the search folding of an ASCII text shares with the folded query,
// counted with repetitions, and its length; false for any other text (its folding is not read
// here).
bool ascii_overlap(const query_letters& letters, std::string_view text, bool caseless, std::size_t& shared,
                   std::size_t& length) {
  // Capping each character at its count in the query yields the common multiset: query `aab` and
  // text `abbb` share one `a` and one `b`, so shared is 2.
  std::uint32_t used[128] = {};
  shared = 0;
  for (const char byte : text) {
    auto c = static_cast<unsigned char>(byte);
    if (c >= 0x80) return false;
    if (caseless && c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if (used[c] < letters.ascii[c]) {
      ++used[c];
      ++shared;
    }
  }
  // Bytes equal code points here, as a non-ASCII byte has already ended the count.
  length = text.size();
  return true;
}

// Upper bounds of fuzzy_ratio and of partial_score of the folded query against a text, from
// the code points they share: an alignment of the shorter text (m code points) that shares k
// of them scores at most 200 k / (m + k), as no alignment keeps more.
double ratio_bound(const query_letters& letters, std::string_view text, bool caseless) {
  std::size_t shared = 0;
  std::size_t length = 0;
  // 100 is a bound that excludes nothing, so a text that cannot be counted cheaply is never
  // dropped on a guess. For countable texts, `abc` against `abd` shares 2 of 3 + 3 characters,
  // which gives 400 / 6, about 66.7.
  if (!ascii_overlap(letters, text, caseless, shared, length)) return 100.0;
  const std::size_t total = letters.length + length;
  return total == 0 ? 100.0 : 200.0 * static_cast<double>(shared) / static_cast<double>(total);
}

double partial_bound(const query_letters& letters, std::string_view text, bool caseless) {
  std::size_t shared = 0;
  std::size_t length = 0;
  if (!ascii_overlap(letters, text, caseless, shared, length)) return 100.0;
  // Dividing by the shorter length keeps a short query inside a long text from being underrated. A
  // query of 4 characters that shares 2 with a longer text is bounded by 400 / 6, about 66.7,
  // however long that text is.
  const std::size_t shorter = std::min(letters.length, length);
  if (shorter == 0) return 100.0;
  return 200.0 * static_cast<double>(shared) / static_cast<double>(shorter + shared);
}

}  // namespace

// Characters beyond ASCII count towards the length but not in the table. An ASCII text cannot
// share them, so they rightly lower its bound.
query_letters::query_letters(std::string_view folded_query) {
  const std::u32string points = utf8_to_utf32(folded_query);
  length = points.size();
  for (const char32_t cp : points)
    if (cp < 128) ++ascii[cp];
}

double score_rule(const QuillomatSearchContext& context, const folded_tokens& folded, std::string_view folded_query,
                  const QuillomatRule& rule, std::string_view abbreviation, const search_set_facts& set,
                  const search_expansion_source::texts& forms, const query_letters* letters, double floor) {
  const std::string* expansion = forms.text;
  const QuillomatSearchOptions& options = context.options;
  // The description is scored whenever it is not blank; neither the ignore options nor the set's
  // mode switch it off.
  const bool with_description = !is_blank_text(rule.description);
  const bool with_abbreviation = options.ignore_abbreviation == 0 && set.scores_abbreviation;
  const bool with_expansion =
      options.ignore_expansion == 0 && set.scores_expansion && expansion != nullptr && expansion_type_is_text(rule);

  // The expansion has to stay last: folded_last is taken as the folding of the last text, and a
  // token missing from it skips that text.
  boost::container::small_vector<std::string_view, 4> texts;
  if (with_description) texts.push_back(rule.description);
  if (with_abbreviation) texts.push_back(abbreviation);
  if (with_expansion) texts.push_back(*expansion);
  const std::span<const std::string_view> all(texts.data(), texts.size());
  const std::string* folded_last = with_expansion ? forms.case_folded : nullptr;
  if (texts.empty() || !all_tokens_found_folded(options, context.phrases, folded.phrases, all, folded_last) ||
      !all_tokens_found_folded(options, context.tokens, folded.tokens, all, folded_last))
    return 0.0;

  if (letters != nullptr && floor > 0.0) {
    // The expansion is taken at its best: its text is long, and a hit usually holds the query.
    const bool caseless = options.case_sensitive == 0;
    // Each term must be at least the score its text can get below, or real hits would be lost; a
    // change to the scoring needs the same change here. With bounds 40 and 50 and an expansion at
    // 100 the mean is 63.3, so a floor of 70 drops the rule.
    double bound = 0.0;
    if (with_description) bound += partial_bound(*letters, rule.description, caseless);
    if (with_abbreviation)
      bound += options.fuzzy_abbreviation == 0 ? ratio_bound(*letters, abbreviation, caseless)
                                               : partial_bound(*letters, abbreviation, caseless);
    if (with_expansion) bound += 100.0;
    // The slack covers rounding: the bound is worked out apart from the score.
    if (bound / static_cast<double>(texts.size()) + 1e-9 < floor) return 0.0;
  }

  double sum = 0.0;
  if (with_description) sum += partial_score(folded_query, search_fold(options, rule.description));
  if (with_abbreviation) sum += score_text_tokens(options, folded_query, abbreviation, true, false);
  if (with_expansion) {
    // The stored folding is lower case, so it can replace search_fold in a caseless search but not
    // in a case-sensitive one.
    if (forms.search_folded != nullptr && options.case_sensitive == 0)
      sum += score_folded_tokens(options, folded_query, *forms.search_folded, false, true);
    else
      sum += score_text_tokens(options, folded_query, *expansion, false, true);
  }
  // The divisor counts the texts that took part, so an ignored or missing text does not lower the
  // score.
  return sum / static_cast<double>(texts.size());
}

// Takes the set's modes from the model and passes no letters and no floor, so nothing is dropped
// on the bound. The foldings are made anew on each call.
double score_rule(const QuillomatSearchContext& context, const QuillomatModel& model, const QuillomatRule& rule,
                  const std::string* expansion) {
  search_set_facts set;
  set.scores_abbreviation = quicksearch_scores_abbreviation(model, rule);
  set.scores_expansion = quicksearch_scores_expansion(model, rule);
  const std::string abbreviation = rule_search_abbreviation(model, rule);
  return score_rule(context, folded_tokens(context), search_fold(context.options, context.search_text), rule,
                    abbreviation, set, search_expansion_source::texts{expansion});
}

// Looks for the search text as one piece, quotes and blanks included, rather than token by token.
// The abbreviation is tried first, and the expansion just when it is there, is text and is not
// ignored.
bool rule_contains_search_text(const QuillomatSearchContext& context, const QuillomatModel& model,
                               const QuillomatRule& rule, const std::string* expansion) {
  const bool caseless = context.options.case_sensitive == 0;
  std::size_t begin = 0;
  std::size_t end = 0;
  if (caseless_find(rule_search_abbreviation(model, rule), context.search_text, caseless, begin, end)) return true;
  if (context.options.ignore_expansion != 0 || expansion == nullptr || !expansion_type_is_text(rule)) return false;
  return caseless_find(*expansion, context.search_text, caseless, begin, end);
}

QuillomatSearchResult to_result(QuillomatSearchContext& context, const QuillomatModel& model, const QuillomatRule& rule,
                                const std::string* expansion, double score) {
  search_set_facts set;
  // A rule whose set is not in the model gets an empty set name and is still returned.
  if (const QuillomatSet* found = set_of(model, rule)) set.name = context.string_pool->intern(found->name);
  return search_hit_builder(context).make(rule, rule_search_abbreviation(model, rule), set, expansion, score);
}

}  // namespace quillomat::internal
