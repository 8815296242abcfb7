/*
 * Decides, per application identifier, which abbreviation rules can fire and why the others
 * cannot, and prepares the tables used for matching. A full build ranks the rules, walks the sets
 * to give rules a state in the caches their set belongs to, then sorts the literal tables, settles
 * conflicts between overlapping abbreviations, and derives the hash indexes and the regex
 * prefilter. An update copies a previous model and redoes the work just for changed rules and the
 * abbreviations they touch. Both paths lean on one sort order of the tables, so filling, sorting,
 * resolving and indexing must happen in that sequence.
 */
#include <algorithm>
#include <cfloat>
#include <unordered_map>

#include <unicode/regex.h>
#include <unicode/uregex.h>
#include <unicode/utypes.h>

#include "db/QuillomatDB.h"
#include "foundation/DateUtils.h"
#include "foundation/Logger.h"
#include "foundation/StringUtilsUnicode.h"
#include "foundation/StringUtilsUtf8.h"
#include "lang/QuillomatLangParser.h"
#include "match/QuillomatExpansion.h"
#include "model/QuillomatModelHousekeeping.h"
#include "model/QuillomatModelOrder.h"

namespace quillomat {

namespace internal {

// Defined here because the ICU header included above makes the matcher and pattern classes
// complete, which deleting them requires.
QuillomatCompiledRegex::~QuillomatCompiledRegex() = default;

// The array position is the numeric state, so the names must keep the numbering of rule_state: 1
// gives "active", 7 gives "overridden". A number past the end, such as 9, gives an empty view
// instead of reading out of bounds.
std::string_view rule_state_name(std::uint8_t state) {
  static constexpr std::string_view names[] = {"unknown",  "active",   "deleted",    "disabled",   "inactive",
                                               "invalid",  "orphaned", "overridden", "unsupported"};
  return state < std::size(names) ? names[state] : std::string_view();
}

namespace {

// Gives `compiled` a fresh matcher for the pattern it already holds, so the pattern must be set
// first and must outlive the matcher. The first ICU failure is returned, and the callers then drop
// the whole object.
UErrorCode add_regex_matcher(QuillomatCompiledRegex& compiled) {
  UErrorCode status = U_ZERO_ERROR;
  compiled.matcher.reset(compiled.pattern->matcher(status));
  // A pattern that backtracks without end must not hang typing: ICU stops it with an error.
  if (U_SUCCESS(status)) compiled.matcher->setTimeLimit(regex_time_limit, status);
  // The time limit does not bound memory: ICU keeps its backtracking stack on the heap, and this
  // caps its growth.
  if (U_SUCCESS(status)) compiled.matcher->setStackLimit(regex_stack_limit, status);
  return status;
}

}  // namespace

// Returns null when ICU rejects the pattern or a matcher cannot be set up; the callers turn that
// null into the invalid state. The result holds pattern and matcher together, so the caches of one
// set can share it.
std::shared_ptr<QuillomatCompiledRegex> compile_regex_abbreviation(const QuillomatSet& set, const QuillomatRule& rule,
                                                                   std::string_view pattern, case_mode letter_case) {
  (void)set;
  const std::u16string utf16 = utf8_to_utf16(pattern);
  // With this flag \b follows the Unicode rules for word boundaries instead of a plain split into
  // word and non-word characters.
  std::uint32_t flags = UREGEX_UWORD;
  // Both `ignore` and `apply` must accept input in another letter case; with the remaining modes
  // the pattern stays case-sensitive.
  if (letter_case == case_mode::ignore || letter_case == case_mode::apply) flags |= UREGEX_CASE_INSENSITIVE;
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse_error;
  auto compiled = std::make_shared<QuillomatCompiledRegex>();
  compiled->pattern.reset(icu::RegexPattern::compile(
      icu::UnicodeString(utf16.data(), static_cast<int32_t>(utf16.size())), flags, parse_error, status));
  if (U_SUCCESS(status)) status = add_regex_matcher(*compiled);
  // One check covers compilation and matcher setup, because the matcher step overwrites `status`
  // with its own result. A bad pattern costs its own rule, not the build.
  if (U_FAILURE(status)) {
    QLOG_DEBUG("QuillomatRule {} regex {} compile error {}", to_string(rule.uuid), pattern, u_errorName(status));
    return nullptr;
  }
  return compiled;
}

// Tells whether `shorter` gets in the way of `longer`. Equal texts conflict whatever the mode.
// With "br" and "brb", on_match makes "br" fire before the last letter is typed, so they conflict;
// in the other modes the rest, "b", decides, and they conflict if it starts with a word break. The
// arguments are not interchangeable: a `longer` that does not start with `shorter` gives false.
bool abbreviation_conflicts(std::string_view shorter, expand_mode shorter_expand, std::string_view longer) {
  if (shorter == longer) return true;
  if (!longer.starts_with(shorter)) return false;
  if (shorter_expand == expand_mode::on_match) return true;
  return starts_with_word_break(longer.substr(shorter.size()));
}

namespace {

// The first state given to a rule in a cache stands, and the reference is stored just when this
// call set the state. Otherwise a rule could end up with the state from one cause and the
// reference from another.
void set_state_once(QuillomatExpansionCache& cache, const interned_uuid& rule, rule_state state,
                    const interned_uuid* reference = nullptr) {
  if (cache.rule_states.try_emplace(rule, static_cast<std::uint8_t>(state)).second && reference)
    cache.references.try_emplace(rule, *reference);
}

// Finds the cache by a linear search or appends a new one. Callers fetch the reference anew for
// each application, since a later call may append to `em.caches`.
QuillomatExpansionCache& cache_for(QuillomatExpansionModel& em, std::string_view application_id, std::size_t n) {
  for (auto& cache : em.caches)
    if (cache.application_id == application_id) return cache;
  QuillomatExpansionCache& cache = em.caches.emplace_back();
  cache.application_id = std::string(application_id);
  // Set ahead of reserve, because a hash table that honours the factor works out its bucket count
  // from it.
  cache.rule_states.max_load_factor(max_load_factor);
  cache.references.max_load_factor(max_load_factor);
  cache.rule_states.reserve(n);
  // The fractions are starting sizes, not limits: 90,000 rules reserve room for 30,000 references,
  // 45,000 entries per literal table and 18,000 regexes. A full build trims the unused room of the
  // tables at its end.
  cache.references.reserve(n / 3);
  cache.case_sensitive.reserve(n / 2);
  cache.case_folded.reserve(n / 2);
  cache.regexes.reserve(n / 5);
  return cache;
}

// Tests the single prefix it is given, byte for byte, so "Text/plain" does not count as starting
// with "text/".
bool starts_with_any(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

// Whether this library can expand the rule: 1 yes, 2 no, 0 no for now (its data are
// missing, which is not remembered). Text results are kept by digest.
std::uint8_t rule_support(const QuillomatModel& model, const QuillomatRule& rule, QuillomatExpansionModel& em,
                          const QuillomatExpansionModel* previous) {
  // A verdict already stored on the rule is taken as it is; other values lead on to the expansion
  // type and then to the text itself.
  if (rule.platform_support == 1 || rule.platform_support == 2) return rule.platform_support;
  const std::string_view type = rule.expansion_type;
  if (starts_with_any(type, "image/") || type == "application/pdf") return 1;
  if (!starts_with_any(type, "text/")) return 2;
  // Rules with the same expansion share one digest and therefore one verdict, so the text is
  // loaded and parsed once for them.
  if (auto it = em.text_support.find(rule.expansion_sha); it != em.text_support.end()) return it->second ? 1 : 2;
  if (previous) {
    if (auto it = previous->text_support.find(rule.expansion_sha); it != previous->text_support.end()) {
      // Copied into the new model as well, so that a model built from this one finds the verdict
      // without going two generations back.
      em.text_support.emplace(rule.expansion_sha, it->second);
      return it->second ? 1 : 2;
    }
  }
  // The costly step, reached when neither model knows the digest. A 0 returned here leaves the
  // rule's info undecided, so the next cache that holds the rule tries the load again.
  const auto data = load_expansion_data(model, rule);
  if (!data) return 0;
  const bool supported = is_lang_text_supported(*data, lang_platform_library);
  em.text_support.emplace(rule.expansion_sha, supported);
  return supported ? 1 : 2;
}

// Keeps the verdict in `info`, so the further caches of a rule do not work it out again. An
// undecided 0 counts as not supported for the cache being filled.
bool rule_is_supported(const QuillomatModel& model, const QuillomatRule& rule, QuillomatExpansionRuleInfo& info,
                       QuillomatExpansionModel& em, const QuillomatExpansionModel* previous) {
  if (info.platform_support == 0) info.platform_support = rule_support(model, rule, em, previous);
  return info.platform_support == 1;
}

}  // namespace

namespace {

// Orders by the bytes of the abbreviation, which puts a prefix directly ahead of the texts that
// extend it: "a", "ab", "abc", "b". Equal abbreviations follow rule order, so the better placed
// rule comes first. The conflict pass, the binary searches and the merges depend on exactly this
// order.
bool entry_less(const QuillomatAbbreviation& a, const QuillomatAbbreviation& b) {
  if (int c = a.abbreviation.compare(b.abbreviation)) return c < 0;
  return a.order < b.order;
}

// The conflicts of a sorted run of entries: the losers are marked overridden with their
// winners and moved, in order, to the end of `losers`.
void resolve_conflicts(const QuillomatExpansionModel& em, QuillomatExpansionCache& cache,
                       std::vector<QuillomatAbbreviation>& table, std::vector<QuillomatAbbreviation>& losers) {
  // Every entry is compared with each earlier entry that is its prefix: those form a chain,
  // and an entry that is no prefix of the next is no prefix of any later one either.
  std::vector<std::size_t> chain;
  // Losers are just flagged during the pass and moved out afterwards, because the chain holds
  // positions in `table` and would point at the wrong entries if the table shrank meanwhile.
  std::vector<bool> lost_at(table.size(), false);
  // Overwrites instead of inserting, since the entries come in with the state active and that has
  // to give way.
  auto override_rule = [&](std::size_t loser, const QuillomatAbbreviation& winner) {
    cache.rule_states.insert_or_assign(table[loser].rule, static_cast<std::uint8_t>(rule_state::overridden));
    cache.references.insert_or_assign(table[loser].rule, winner.rule);
    lost_at[loser] = true;
  };
  for (std::size_t i = 0; i < table.size(); ++i) {
    const QuillomatAbbreviation& e = table[i];
    while (!chain.empty() && !e.abbreviation.starts_with(table[chain.back()].abbreviation)) chain.pop_back();
    bool lost = false;
    // Goes from the longest prefix in the chain to the shortest. Erasing position k leaves the
    // positions below it untouched, so the countdown stays valid.
    for (std::size_t k = chain.size(); k-- > 0;) {
      const QuillomatAbbreviation& s = table[chain[k]];
      // The table entry does not carry the expand mode, so each rule in the table must already be
      // in `em.rules`; `at` throws otherwise.
      if (!abbreviation_conflicts(s.abbreviation, em.rules.at(s.rule).expand, e.abbreviation)) continue;
      // The lower order wins. Take "br" with order 5 and on_match: "brb" with order 7 loses to it,
      // while "brb" with order 2 overrides "br" instead. Of two equal abbreviations the later one
      // in the table loses, because the sort put the lower order first.
      if (e.order >= s.order) {
        override_rule(i, s);
        lost = true;
        break;
      }
      override_rule(chain[k], e);
      // A loser leaves the chain at once, so it cannot override entries that come later in the
      // table.
      chain.erase(chain.begin() + static_cast<std::ptrdiff_t>(k));
    }
    // An entry that lost stays out of the chain for the same reason: its rule will not fire, so it
    // must not block longer abbreviations.
    if (!lost) chain.push_back(i);
  }
  // Closes the gaps in one pass, `kept` being the next free place. Winners and losers both keep
  // their relative order, so the two lists remain sorted for the binary searches of a later
  // update.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (lost_at[i]) {
      losers.push_back(std::move(table[i]));
    } else {
      if (kept != i) table[kept] = std::move(table[i]);
      ++kept;
    }
  }
  table.resize(kept);
}

}  // namespace

// Sorts one literal table and splits off its overridden entries. The case-sensitive and
// case-folded tables are resolved separately, so an entry of one is not compared with entries of
// the other. The model's rules must be filled in first.
void sort_literal_abbreviations(const QuillomatExpansionModel& em, QuillomatExpansionCache& cache,
                                std::vector<QuillomatAbbreviation>& table) {
  if (table.empty()) return;
  // The order travels with each entry: looking it up per comparison misses the cache at
  // every step once the rule table outgrows it.
  std::sort(table.begin(), table.end(), &entry_less);
  // The address of the table tells which overridden list belongs to it, so callers must pass the
  // cache's own member and not a copy.
  std::vector<QuillomatAbbreviation>& losers =
      &table == &cache.case_sensitive ? cache.case_sensitive_overridden : cache.case_folded_overridden;
  std::vector<QuillomatAbbreviation> other_losers;
  // For a table that is not a member of the cache the losing rules are still marked as overridden,
  // but their entries are dropped with the local list.
  resolve_conflicts(em, cache, table, &table == &cache.case_sensitive || &table == &cache.case_folded ? losers
                                                                                                         : other_losers);
}

namespace {

// Gathers the effective values once, so that the caches need not derive them from the model again.
// `order` is the rule's position in the ranked list, which turns later rank comparisons into
// integer comparisons.
QuillomatExpansionRuleInfo make_rule_info(const QuillomatModel& model, const QuillomatRule& rule, std::uint32_t order) {
  QuillomatExpansionRuleInfo info;
  info.effective_abbreviation = rule_effective_abbreviation(model, rule);
  info.rank = rule_rank_by_uuid(model, rule);
  info.order = order;
  info.expand = effective_expand_mode(model, rule);
  info.letter_case = effective_case_mode(model, rule);
  info.is_regex = rule.is_regex;
  return info;
}

// Identifiers that some set names: global sets join each of their caches.
std::vector<std::string_view> named_applications_of(const QuillomatModel& model) {
  // The views point into the keys of `model.sets`, so the result is good for as long as those sets
  // stay unchanged. An application counts as named even where the set lists it as switched off.
  std::vector<std::string_view> named_applications;
  for (const auto& [uuid, set] : model.sets)
    for (const auto& [application, flag] : set.applications)
      if (application != "*" && !application.empty() &&
          std::find(named_applications.begin(), named_applications.end(), application) == named_applications.end())
        named_applications.push_back(application);
  return named_applications;
}

// The caches a set's rules go into, each with whether the set is active there.
boost::container::flat_map<std::string, bool> applications_of(const QuillomatSet& set,
                                                              const std::vector<std::string_view>& named) {
  // Works on a copy and adds with try_emplace, so what the set says itself wins over the defaults.
  // With {"*": true, "app.a": false} and the named applications app.a and app.b, the result keeps
  // app.a false and adds app.b and the empty identifier as true.
  boost::container::flat_map<std::string, bool> applications = set.applications;
  applications.try_emplace(std::string(), true);
  // The flag is read before the loop, since inserting into a flat_map moves its elements and makes
  // `star` unusable.
  if (auto star = applications.find("*"); star != applications.end() && star->second) {
    for (std::string_view application : named) applications.try_emplace(std::string(application), true);
  }
  return applications;
}

// The entries of a sorted table whose abbreviations start with `prefix`.
std::pair<std::size_t, std::size_t> entries_with_prefix(const std::vector<QuillomatAbbreviation>& table,
                                                        std::string_view prefix) {
  // Two binary searches that need the table sorted by entry_less. In "a", "br", "brb", "bs" the
  // prefix "br" gives the half-open range 1 to 3. Without a match both ends are equal and mark the
  // place where such an entry would go.
  const auto first = std::partition_point(table.begin(), table.end(), [&](const QuillomatAbbreviation& e) {
    return std::string_view(e.abbreviation) < prefix;
  });
  const auto last = std::partition_point(
      first, table.end(), [&](const QuillomatAbbreviation& e) { return e.abbreviation.starts_with(prefix); });
  return {static_cast<std::size_t>(first - table.begin()), static_cast<std::size_t>(last - table.begin())};
}

// An exact match is the shortest text with that prefix and so sorts first in the range; looking at
// one entry is enough.
bool holds_abbreviation(const std::vector<QuillomatAbbreviation>& table, std::string_view text) {
  const auto [first, last] = entries_with_prefix(table, text);
  return first != last && table[first].abbreviation == text;
}

// Replaces the entries [first, last) of the table, which were moved out, by `entries`: in
// place where the counts agree, so that the usual change shifts none of the table's tail.
void put_back(std::vector<QuillomatAbbreviation>& table, std::size_t first, std::size_t last,
              std::vector<QuillomatAbbreviation>& entries) {
  // With 3 old entries and 2 new ones, two are overwritten and one is erased; with 2 old and 3
  // new, two are overwritten and one is inserted behind them. The new entries must be sorted and
  // share the old range's prefix, or the table loses its order.
  const std::size_t old_count = last - first;
  const std::size_t in_place = std::min(old_count, entries.size());
  const auto at = table.begin() + static_cast<std::ptrdiff_t>(first);
  std::move(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(in_place), at);
  if (entries.size() < old_count) {
    table.erase(at + static_cast<std::ptrdiff_t>(in_place), at + static_cast<std::ptrdiff_t>(old_count));
  } else if (entries.size() > old_count) {
    table.insert(at + static_cast<std::ptrdiff_t>(old_count),
                 std::make_move_iterator(entries.begin() + static_cast<std::ptrdiff_t>(in_place)),
                 std::make_move_iterator(entries.end()));
  }
}

// Resolves again the conflicts that an entry with abbreviation `key` takes part in. They are
// those among the entries that start with the shortest entry that is a prefix of `key` (or
// with `key`): no entry outside that run is a prefix of one inside, so the run resolves alone,
// as the whole table's pass resolves it.
void resolve_again(const QuillomatExpansionModel& em, QuillomatExpansionCache& cache,
                   std::vector<QuillomatAbbreviation>& table, std::vector<QuillomatAbbreviation>& losers,
                   std::string_view key) {
  // Tries the prefixes of `key` from the shortest up. With "br" present and the key "brbx" it
  // tests "b", then "br", and stops there. The losers are searched too, because an entry that was
  // beaten before may win this time.
  std::string_view root = key;
  for (std::size_t n = 1; n < key.size(); ++n) {
    const std::string_view prefix = key.substr(0, n);
    if (holds_abbreviation(table, prefix) || holds_abbreviation(losers, prefix)) {
      root = prefix;
      break;
    }
  }
  const auto [a, b] = entries_with_prefix(table, root);
  const auto [c, d] = entries_with_prefix(losers, root);
  // Happens when the changed rule was the last one with this beginning; nothing is left to
  // resolve.
  if (a == b && c == d) return;
  // The entries are moved, which leaves emptied strings in both lists until put_back fills the
  // ranges again, so no search may run in between. For the same reason `key` must not be a view
  // into one of these lists.
  std::vector<QuillomatAbbreviation> run;
  run.reserve(b - a + d - c);
  std::move(table.begin() + static_cast<std::ptrdiff_t>(a), table.begin() + static_cast<std::ptrdiff_t>(b),
            std::back_inserter(run));
  std::move(losers.begin() + static_cast<std::ptrdiff_t>(c), losers.begin() + static_cast<std::ptrdiff_t>(d),
            std::back_inserter(run));
  // The conflict pass marks losers but does not clear older verdicts. Without this reset a rule
  // whose former winner is gone would stay overridden. Active is the right start, as the tables
  // take in just rules that passed the other checks.
  for (const QuillomatAbbreviation& entry : run) {
    cache.rule_states.insert_or_assign(entry.rule, static_cast<std::uint8_t>(rule_state::active));
    cache.references.erase(entry.rule);
  }
  // The run is two sorted pieces laid end to end, and the conflict pass needs a single sorted one.
  std::sort(run.begin(), run.end(), &entry_less);
  std::vector<QuillomatAbbreviation> lost;
  resolve_conflicts(em, cache, run, lost);
  put_back(table, a, b, run);
  put_back(losers, c, d, lost);
}

// Rebuilds the exact-match lookups from the winners alone. Equal abbreviations conflict, so a
// resolved table holds each text once and emplace drops nothing. Call it after the tables have
// reached their final content.
void index_tables(QuillomatExpansionCache& cache) {
  cache.case_sensitive_index.clear();
  cache.case_folded_index.clear();
  cache.case_sensitive_index.reserve(cache.case_sensitive.size());
  cache.case_folded_index.reserve(cache.case_folded.size());
  for (const auto& entry : cache.case_sensitive) cache.case_sensitive_index.emplace(entry.abbreviation, entry.rule);
  for (const auto& entry : cache.case_folded) cache.case_folded_index.emplace(entry.abbreviation, entry.rule);
}

}  // namespace

}  // namespace internal

using namespace internal;

// The full build. `previous` may be null; if given, it saves work by supplying verdicts on texts
// and is handed to the prefilter build, but no rule states are taken from it.
expansion_model_ptr make_expansion_model(const QuillomatModel& model, const QuillomatExpansionModel* previous) {
  const std::string stamp = to_utc_iso_time_stamp_str(model.timestamp);
  QLOG_DEBUG("creating expansion model {}, {} sets, {} rules", stamp, model.sets.size(), model.rules.size());
  auto em = std::make_shared<QuillomatExpansionModel>();
  em->string_pool = model.string_pool;
  const std::size_t n = model.rules.size();

  // Rule order once, then lookups compare positions.
  const rule_pointer_list ordered = rules_ordered_by_rank(model);
  em->rules.reserve(n);
  em->order.reserve(n);
  for (const QuillomatRule* rule : ordered) em->order.push_back(rule->uuid);
  // Each rule with its info: the info table is reserved for every rule, so the pointers stay.
  using rule_and_info = std::pair<const QuillomatRule*, QuillomatExpansionRuleInfo*>;
  // Filled in rank order, so the rules within a set's list are in rank order too.
  boost::unordered_flat_map<interned_uuid, std::vector<rule_and_info>, interned_uuid_hash> by_set;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    const QuillomatRule& rule = *ordered[i];
    const auto [at, fresh] = em->rules.emplace(rule.uuid, make_rule_info(model, rule, static_cast<std::uint32_t>(i)));
    by_set[rule.set_uuid].emplace_back(&rule, &at->second);
  }
  // The grouped list may name rules that the rule map lost; they are left out.
  for (const interned_uuid& uuid : model.grouped_rules)
    if (!model.rules.contains(uuid)) QLOG_WARN("QuillomatRule {} is listed but missing, skipped", to_string(uuid));

  const std::vector<std::string_view> named_applications = named_applications_of(model);

  // Lets the choice below bind a reference without copying a vector. A set without rules still
  // goes through the loop, because that creates the caches for its applications.
  static const std::vector<rule_and_info> no_rules;
  for (const auto& [set_uuid, set] : model.sets) {
    const auto applications = applications_of(set, named_applications);
    auto found = by_set.find(set_uuid);
    const auto& rules = found != by_set.end() ? found->second : no_rules;
    // Shared by the caches of one set, so a pattern is compiled once however many applications the
    // set covers.
    std::unordered_map<const QuillomatRule*, std::shared_ptr<QuillomatCompiledRegex>> compiled;
    for (const auto& [application, flag] : applications) {
      QuillomatExpansionCache& cache = cache_for(*em, application, n);
      for (const auto& [rule, rule_info] : rules) {
        // Reasons that lie in the set are tested before those of the rule, and the set is stored
        // as the reference, so a caller can tell that the rule itself is not the cause.
        if (!flag) {
          set_state_once(cache, rule->uuid, rule_state::inactive, &set_uuid);
          continue;
        }
        if (set.deleted) {
          set_state_once(cache, rule->uuid, rule_state::deleted, &set_uuid);
          continue;
        }
        if (!set.enabled) {
          set_state_once(cache, rule->uuid, rule_state::disabled, &set_uuid);
          continue;
        }
        // One probe of the state table per rule and cache: at 100k rules each one misses.
        const auto [state_at, fresh] = cache.rule_states.try_emplace(rule->uuid, std::uint8_t{0});
        if (!fresh) continue;
        // Writes through the iterator instead of probing again. This holds as long as nothing is
        // inserted into `rule_states` between the probe and the call.
        const auto set_state = [&, at = state_at](rule_state state) { at->second = static_cast<std::uint8_t>(state); };
        const QuillomatExpansionRuleInfo& info = *rule_info;
        if (rule->deleted) {
          set_state(rule_state::deleted);
        } else if (!rule->enabled) {
          set_state(rule_state::disabled);
        } else if (info.effective_abbreviation.empty() ||
                   info.effective_abbreviation.find('\t') != std::string::npos) {
          set_state(rule_state::invalid);
        } else if (!rule->is_regex) {
          // Tested last because it may have to load the expansion; disabled or invalid rules do
          // not pay for that.
          if (rule_is_supported(model, *rule, *rule_info, *em, previous)) {
            set_state(rule_state::active);
            auto& table = info.letter_case == case_mode::match ? cache.case_sensitive : cache.case_folded;
            table.push_back({info.effective_abbreviation, rule->uuid, info.order});
            // Counted in bytes and before conflicts are resolved, so overridden abbreviations are
            // included. The update counts the overridden lists too and arrives at the same
            // measure.
            em->longest_literal = std::max(em->longest_literal, info.effective_abbreviation.size());
          } else {
            set_state(rule_state::unsupported);
          }
        } else {
          // A null result stays in the map, so a pattern that failed is not compiled again for the
          // next application.
          auto [it, fresh] = compiled.try_emplace(rule, nullptr);
          if (fresh) it->second = compile_regex_abbreviation(set, *rule, info.effective_abbreviation, info.letter_case);
          if (!it->second) {
            set_state(rule_state::invalid);
          } else if (rule_is_supported(model, *rule, *rule_info, *em, previous)) {
            set_state(rule_state::active);
            cache.regexes.push_back({rule->uuid, it->second});
          } else {
            set_state(rule_state::unsupported);
          }
        }
      }
    }
  }

  // Starts after the loop over the sets has ended, because abbreviations from different sets can
  // conflict within one cache.
  for (QuillomatExpansionCache& cache : em->caches) {
    sort_literal_abbreviations(*em, cache, cache.case_sensitive);
    sort_literal_abbreviations(*em, cache, cache.case_folded);
    std::sort(cache.regexes.begin(), cache.regexes.end(),
              [&](const QuillomatRegexAbbreviation& a, const QuillomatRegexAbbreviation& b) {
                return em->rules.at(a.rule).order < em->rules.at(b.rule).order;
              });
    // Rules without a state here belong to a set that is missing or that does not cover this
    // application. If the sizes agree there are none, and the walk over the rules is saved.
    if (cache.rule_states.size() != n) {
      for (const auto& [uuid, rule] : model.rules)
        cache.rule_states.try_emplace(uuid, static_cast<std::uint8_t>(rule_state::orphaned));
    }
    cache.case_sensitive.shrink_to_fit();
    cache.case_folded.shrink_to_fit();
    cache.regexes.shrink_to_fit();
    cache.case_sensitive_overridden.shrink_to_fit();
    cache.case_folded_overridden.shrink_to_fit();
    index_tables(cache);
    cache.regex_prefilter = build_regex_prefilter(*em, cache, previous);
  }
  QLOG_DEBUG("created expansion model {}, {} sets, {} rules", stamp, model.sets.size(), model.rules.size());
  return em;
}

// The cast picks the const overload; without it this function would call itself without end.
// Afterwards the derived values are written back to the rules, so a later build finds the support
// verdict on the rule and need not load its text. An undecided 0 is not written.
expansion_model_ptr make_expansion_model(QuillomatModel& model, const QuillomatExpansionModel* previous) {
  expansion_model_ptr em = make_expansion_model(static_cast<const QuillomatModel&>(model), previous);
  for (auto& [uuid, rule] : model.rules.writable()) {
    auto it = em->rules.find(uuid);
    if (it == em->rules.end()) continue;
    rule.effective_abbreviation = it->second.effective_abbreviation;
    if (it->second.platform_support != 0) rule.platform_support = it->second.platform_support;
  }
  return em;
}

// Suits changes to rules, not to sets: caches are neither added nor dropped, and rules outside
// `changed` keep their info and state. `changed` must therefore name added, edited and removed
// rules alike, including those whose effective values differ for another reason.
expansion_model_ptr update_expansion_model(const QuillomatModel& model, const QuillomatExpansionModel& previous,
                                           const uuid_set& changed) {
  auto em = std::make_shared<QuillomatExpansionModel>();
  em->string_pool = model.string_pool;
  em->text_support = previous.text_support;
  const std::size_t n = model.rules.size();

  // The new order, and each old position's new one: the unchanged rules keep their order.
  em->order = reorder_rules(model, previous.order, changed);
  constexpr std::uint32_t gone = UINT32_MAX;
  // Example: the old order A, B, C, D with B changed becomes A, C, B, D. Then A maps to 0, C to 1
  // and D to 3, as the inner loop steps over B, while B's old position stays `gone`.
  std::vector<std::uint32_t> moved(previous.order.size(), gone);
  for (std::size_t i = 0, j = 0; i < previous.order.size(); ++i) {
    if (changed.contains(previous.order[i])) continue;
    while (j < em->order.size() && changed.contains(em->order[j])) ++j;
    moved[i] = static_cast<std::uint32_t>(j++);
  }
  // Room for the whole rule count is made before pointers into the table are collected in `added`;
  // a later rehash could invalidate them.
  em->rules.reserve(n);
  for (const auto& [uuid, info] : previous.rules) {
    if (changed.contains(uuid)) continue;
    auto [at, fresh] = em->rules.emplace(uuid, info);
    at->second.order = moved[info.order];
  }
  std::vector<std::pair<const QuillomatRule*, QuillomatExpansionRuleInfo*>> added;
  for (std::size_t j = 0; j < em->order.size(); ++j) {
    // A changed rule that is absent from the new order gets no info here and so enters none of the
    // tables.
    if (!changed.contains(em->order[j])) continue;
    const QuillomatRule& rule = model.rules.at(em->order[j]);
    auto [at, fresh] = em->rules.emplace(rule.uuid, make_rule_info(model, rule, static_cast<std::uint32_t>(j)));
    added.emplace_back(&rule, &at->second);
  }

  const std::vector<std::string_view> named_applications = named_applications_of(model);
  // A changed rule's pattern is compiled once and shared by the caches of its set, as a build
  // does; the unchanged ones share the old patterns, each with a matcher of these tables.
  std::unordered_map<const QuillomatRule*, std::shared_ptr<QuillomatCompiledRegex>> compiled;
  // Keyed by the old object, so caches that shared one compiled regex share one again. A pattern
  // can serve several matchers, but a matcher carries the state of a running match and must not be
  // used by two models at once.
  std::unordered_map<const QuillomatCompiledRegex*, std::shared_ptr<QuillomatCompiledRegex>> rematched;
  const auto remap = [&](std::vector<QuillomatAbbreviation>& table) {
    // Erasing comes first, since the entries of changed rules would pick up the `gone` marker as
    // their order. The others keep their relative order, so the tables stay sorted without a new
    // sort.
    std::erase_if(table, [&](const QuillomatAbbreviation& e) { return changed.contains(e.rule); });
    for (QuillomatAbbreviation& e : table) e.order = moved[e.order];
  };
  for (const QuillomatExpansionCache& old : previous.caches) {
    QuillomatExpansionCache& cache = em->caches.emplace_back();
    cache.application_id = old.application_id;
    cache.rule_states = old.rule_states;
    cache.references = old.references;
    // The conflicts to resolve again: the old and new abbreviations of the changed rules.
    std::vector<std::string> sensitive_keys, folded_keys;
    std::vector<QuillomatAbbreviation> sensitive_added, folded_added;
    std::vector<QuillomatRegexAbbreviation> regexes_added;
    // Old abbreviations matter even if the rule is gone: when "br" had overridden "brb" and is
    // removed, resolving the key "br" again is what makes "brb" active.
    for (const auto* list : {&old.case_sensitive, &old.case_sensitive_overridden, &old.case_folded,
                             &old.case_folded_overridden}) {
      const bool sensitive = list == &old.case_sensitive || list == &old.case_sensitive_overridden;
      for (const QuillomatAbbreviation& e : *list)
        if (changed.contains(e.rule)) (sensitive ? sensitive_keys : folded_keys).push_back(e.abbreviation);
    }
    cache.case_sensitive = old.case_sensitive;
    cache.case_folded = old.case_folded;
    cache.case_sensitive_overridden = old.case_sensitive_overridden;
    cache.case_folded_overridden = old.case_folded_overridden;
    remap(cache.case_sensitive);
    remap(cache.case_folded);
    remap(cache.case_sensitive_overridden);
    remap(cache.case_folded_overridden);
    for (const QuillomatRegexAbbreviation& entry : old.regexes) {
      if (changed.contains(entry.rule)) continue;
      auto [at, fresh] = rematched.try_emplace(entry.matcher.get(), nullptr);
      // If a matcher cannot be made, the entry keeps its place with a null pointer.
      if (fresh && entry.matcher) {
        at->second = std::make_shared<QuillomatCompiledRegex>();
        at->second->pattern = entry.matcher->pattern;
        if (U_FAILURE(add_regex_matcher(*at->second))) at->second.reset();
      }
      cache.regexes.push_back({entry.rule, at->second});
    }
    // Clears the copied verdicts, because the calls below that set a state once, and the orphaned
    // pass, would otherwise leave the old ones standing. Removed rules vanish from the cache this
    // way.
    for (const interned_uuid& uuid : changed) {
      cache.rule_states.erase(uuid);
      cache.references.erase(uuid);
    }

    // Applies the same tests in the same order as the full build; a change to one must be made in
    // the other, or an updated model would differ from a rebuilt one.
    for (const auto& entry : added) {
      // Plain names: lambdas below capture them, which clang 14 refuses for structured bindings.
      const QuillomatRule* rule = entry.first;
      QuillomatExpansionRuleInfo* rule_info = entry.second;
      const QuillomatSet* set = find_set(model, rule->set_uuid);
      // Skipped rules have no state yet and are marked orphaned further down, as are those whose
      // set does not cover this application.
      if (set == nullptr) continue;
      const auto applications = applications_of(*set, named_applications);
      const auto found = applications.find(cache.application_id);
      if (found == applications.end()) continue;
      const interned_uuid& set_uuid = set->uuid;
      if (!found->second) {
        set_state_once(cache, rule->uuid, rule_state::inactive, &set_uuid);
        continue;
      }
      if (set->deleted) {
        set_state_once(cache, rule->uuid, rule_state::deleted, &set_uuid);
        continue;
      }
      if (!set->enabled) {
        set_state_once(cache, rule->uuid, rule_state::disabled, &set_uuid);
        continue;
      }
      const auto set_state = [&](rule_state state) {
        cache.rule_states.insert_or_assign(rule->uuid, static_cast<std::uint8_t>(state));
      };
      QuillomatExpansionRuleInfo& info = *rule_info;
      if (rule->deleted) {
        set_state(rule_state::deleted);
      } else if (!rule->enabled) {
        set_state(rule_state::disabled);
      } else if (info.effective_abbreviation.empty() || info.effective_abbreviation.find('\t') != std::string::npos) {
        set_state(rule_state::invalid);
      } else if (!rule->is_regex) {
        if (rule_is_supported(model, *rule, info, *em, &previous)) {
          set_state(rule_state::active);
          const bool sensitive = info.letter_case == case_mode::match;
          (sensitive ? sensitive_added : folded_added).push_back({info.effective_abbreviation, rule->uuid, info.order});
          (sensitive ? sensitive_keys : folded_keys).push_back(info.effective_abbreviation);
        } else {
          set_state(rule_state::unsupported);
        }
      } else {
        auto [it, fresh] = compiled.try_emplace(rule, nullptr);
        if (fresh) it->second = compile_regex_abbreviation(*set, *rule, info.effective_abbreviation, info.letter_case);
        if (!it->second) {
          set_state(rule_state::invalid);
        } else if (rule_is_supported(model, *rule, info, *em, &previous)) {
          set_state(rule_state::active);
          regexes_added.push_back({rule->uuid, it->second});
        } else {
          set_state(rule_state::unsupported);
        }
      }
    }
    // The new entries go in with one merge per table, not one shift of the table each.
    const auto merge_in = [](std::vector<QuillomatAbbreviation>& table, std::vector<QuillomatAbbreviation>& added) {
      if (added.empty()) return;
      std::sort(added.begin(), added.end(), &entry_less);
      std::vector<QuillomatAbbreviation> merged;
      merged.reserve(table.size() + added.size());
      std::merge(std::make_move_iterator(table.begin()), std::make_move_iterator(table.end()),
                 std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()),
                 std::back_inserter(merged), &entry_less);
      table = std::move(merged);
    };
    merge_in(cache.case_sensitive, sensitive_added);
    merge_in(cache.case_folded, folded_added);
    if (!regexes_added.empty()) {
      // Regex entries carry no order of their own, so it is looked up. The kept entries are still
      // in sequence, which is what allows a merge here.
      const auto order_of = [&](const QuillomatRegexAbbreviation& e) { return em->rules.at(e.rule).order; };
      const auto by_order = [&](const QuillomatRegexAbbreviation& a, const QuillomatRegexAbbreviation& b) {
        return order_of(a) < order_of(b);
      };
      std::sort(regexes_added.begin(), regexes_added.end(), by_order);
      std::vector<QuillomatRegexAbbreviation> merged;
      merged.reserve(cache.regexes.size() + regexes_added.size());
      std::merge(std::make_move_iterator(cache.regexes.begin()), std::make_move_iterator(cache.regexes.end()),
                 std::make_move_iterator(regexes_added.begin()), std::make_move_iterator(regexes_added.end()),
                 std::back_inserter(merged), by_order);
      cache.regexes = std::move(merged);
    }
    // Must follow the merges, because resolve_again finds its run by binary search and has to see
    // the new entries. A key listed twice repeats the work and reaches the same result.
    for (const std::string& key : sensitive_keys)
      resolve_again(*em, cache, cache.case_sensitive, cache.case_sensitive_overridden, key);
    for (const std::string& key : folded_keys)
      resolve_again(*em, cache, cache.case_folded, cache.case_folded_overridden, key);
    // Comes last among the state changes, so that it fills in just the changed rules that received
    // no state above.
    for (const auto& [rule, info] : added)
      cache.rule_states.try_emplace(rule->uuid, static_cast<std::uint8_t>(rule_state::orphaned));
    index_tables(cache);
    // Shared with the previous model while the cache's patterns are unchanged.
    cache.regex_prefilter = build_regex_prefilter(*em, cache, &previous);
  }
  // Computed afresh instead of carried over, because the rule with the longest abbreviation may be
  // among those removed or shortened.
  for (const QuillomatExpansionCache& cache : em->caches)
    for (const auto* table : {&cache.case_sensitive, &cache.case_sensitive_overridden, &cache.case_folded,
                              &cache.case_folded_overridden})
      for (const QuillomatAbbreviation& e : *table) em->longest_literal = std::max(em->longest_literal, e.abbreviation.size());
  return em;
}

void log_expansion_model_stats(const QuillomatExpansionModel& em) {
  // Leaves early, since the loops below visit each state of each cache and would be wasted if the
  // line is not logged.
  if (!logger().should_log(spdlog::level::info)) return;
  std::size_t states = 0, references = 0, literal = 0, regex = 0;
  // One counter per state number, in the numbering that rule_state_name uses; the log call relies
  // on these positions.
  std::size_t per_state[9] = {};
  for (const auto& cache : em.caches) {
    states += cache.rule_states.size();
    references += cache.references.size();
    literal += cache.case_sensitive.size() + cache.case_folded.size();
    regex += cache.regexes.size();
    for (const auto& [uuid, state] : cache.rule_states)
      if (state < std::size(per_state)) ++per_state[state];
  }
  std::size_t compiled = 0;
  {
    // `compiled` is guarded by the model's mutex, which is held just long enough to read the size
    // and not while logging.
    std::lock_guard lock(em.mutex);
    compiled = em.compiled.size();
  }
  QLOG_INFO(
      "expansion model with {} app caches, {} rule states, {} rule state references, {} literal, {} regex, {} active, "
      "{} deleted, {} disabled, {} inactive, {} invalid, {} orphaned, {} overridden, {} unsupported, {} unknown, "
      "{} compiled expansions",
      em.caches.size(), states, references, literal, regex, per_state[1], per_state[2], per_state[3], per_state[4],
      per_state[5], per_state[6], per_state[7], per_state[8], per_state[0], compiled);
}

// Pairs the state with the identifier behind it: the winner for an overridden rule, the set for a
// cause that lies in the set, and otherwise the rule itself.
effective_rule_state get_effective_rule_state(const QuillomatExpansionModel& em, const interned_uuid& rule,
                                              std::string_view application_id) {
  const QuillomatExpansionCache* cache = nullptr;
  for (const auto& c : em.caches)
    if (c.application_id == application_id) cache = &c;
  // An application that no set names has no cache of its own, so the "*" cache answers for it. If
  // that is missing too, the rule is reported as inactive.
  if (!cache)
    for (const auto& c : em.caches)
      if (c.application_id == "*") cache = &c;
  if (!cache) return {static_cast<std::uint8_t>(rule_state::inactive), rule};
  auto it = cache->rule_states.find(rule);
  // Differs from orphaned: the model has no record of this rule in the cache, for example because
  // it was removed.
  if (it == cache->rule_states.end()) return {static_cast<std::uint8_t>(rule_state::unknown), rule};
  auto ref = cache->references.find(rule);
  return {it->second, ref != cache->references.end() ? ref->second : rule};
}

}  // namespace quillomat
