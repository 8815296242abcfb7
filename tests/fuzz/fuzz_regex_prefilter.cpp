// Regex abbreviations with and without their prefilter: patterns generated from the ICU syntax
// that rules use, typed texts generated from letters that fold, combine, pair or break. The
// lookup (prefilter, then ICU; before the prefilter is compiled, ICU on every regex) must find
// the same rule as ICU alone trying every regex on every candidate, searched from every start.
// Inputs where ICU alone runs into an error (its time or stack limit) are left out: the two may
// then differ by where the limit struck.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "FuzzSupport.h"
#include "foundation/BoostUtilsUuid.h"
#include "foundation/DateUtilsTimePoint.h"
#include "foundation/StringUtilsBytes.h"
#include "foundation/StringUtilsUtf8.h"
#include "match/QuillomatExpansion.h"
#include "model/QuillomatModel.h"
#include "model/QuillomatModelOrder.h"

namespace {

using namespace quillomat;

// Code points that case-fold to several letters, to ASCII, combine, pair up or break.
const char* const text_pieces[] = {"a", "b", "c", "A", "B", "k", "K", "s", "S", "i", "I", "f", "1", "2", "_",
                                   " ", ",", ".", "-", ":", "\n", "\r", "\t", "é", "e\xCC\x81", "ß", "ẞ",
                                   "\xE2\x84\xAA" /* Kelvin */, "ſ", "ﬁ", "İ", "ı", "😀", "🇩", "🇪", "\xE2\x80\x8D",
                                   "Σ", "σ", "ς", "٣", "x"};
const char* const pattern_literals[] = {"a", "b", "c", "A", "k", "K", "s", "S", "ss", "i", "f", "1", "_", " ", ",",
                                        "\\.", "-", ":", "é", "ß", "ſ", "ﬁ", "İ", "😀", "🇩", "σ", "\\n", "\\t",
                                        "\\x{E9}", "\\u00DF", "\\x41", "\\Q.*\\E", "\\-", "\\ ", "x"};
const char* const pattern_atoms[] = {".",     "\\d",    "\\w",     "\\s",     "\\D",     "\\W",      "\\S",
                                     "\\b",   "\\B",    "^",       "$",       "\\A",     "\\z",      "\\Z",
                                     "\\X",   "\\R",    "\\h",     "\\p{L}",  "\\P{Lu}", "\\p{Nd}",  "[abc]",
                                     "[a-z]", "[^a-c]", "[\\d.]",  "[0-9]",   "[A-Z_]",  "[^\\s]",   "[é-ú]",
                                     "[\\w-]", "[ßs]",  "[^ ]",    "[\\x{1F600}]", "[ -a]", "[a b]", "\\G"};
const char* const quantifiers[] = {"*", "+", "?", "{2}", "{1,3}", "{0,2}", "{2,}", "*?", "+?", "??", "*+", "++", "{1,2}?"};

void generate(FuzzedDataProvider& in, std::string& out, int depth, int& groups) {
  const int items = in.ConsumeIntegralInRange(1, depth > 2 ? 2 : 4);
  for (int k = 0; k < items && in.remaining_bytes() > 0; ++k) {
    switch (in.ConsumeIntegralInRange(0, 9)) {
      case 0:
      case 1:
      case 2:
        out += pattern_literals[in.ConsumeIntegralInRange<std::size_t>(0, std::size(pattern_literals) - 1)];
        break;
      case 3:
      case 4:
        out += pattern_atoms[in.ConsumeIntegralInRange<std::size_t>(0, std::size(pattern_atoms) - 1)];
        break;
      case 5:
      case 6: {
        if (depth > 3) break;
        static const char* const opens[] = {"(", "(?:", "(?<g>", "(?=", "(?!", "(?<=", "(?<!", "(?>"};
        const std::size_t open = in.ConsumeIntegralInRange<std::size_t>(0, std::size(opens) - 1);
        if (open == 2 && groups > 0) break;  // one name only
        if (open <= 2) ++groups;
        out += opens[open];
        // Look-behind wants a bounded length: literals only.
        if (open == 5 || open == 6) {
          out += pattern_literals[in.ConsumeIntegralInRange<std::size_t>(0, 6)];
        } else {
          generate(in, out, depth + 1, groups);
          if (in.ConsumeBool()) {
            out += '|';
            generate(in, out, depth + 1, groups);
          }
        }
        out += ')';
        break;
      }
      case 7:
        if (!out.empty()) out += quantifiers[in.ConsumeIntegralInRange<std::size_t>(0, std::size(quantifiers) - 1)];
        break;
      case 8:
        if (groups > 0) out += in.ConsumeBool() ? "\\1" : "\\k<g>";
        break;
      default:
        out += '|';
        break;
    }
  }
}

struct fuzz_model {
  QuillomatModel model;
  expansion_model_ptr em;
};

fuzz_model& model_for(const std::vector<std::tuple<std::string, bool, bool>>& rules, const std::string& key) {
  static std::map<std::string, fuzz_model> models;
  if (auto found = models.find(key); found != models.end()) return found->second;
  if (models.size() >= 512) models.clear();
  fuzz_model& m = models[key];
  m.model = QuillomatModel(random_uuid(), make_string_pool());
  QuillomatSet set;
  set.uuid = random_uuid();
  set.timestamp = from_ticks(10'000);
  set.name = m.model.intern("set");
  set.applications = {{"*", true}};
  m.model.sets.emplace(set.uuid, set);
  const std::string data = "x";
  const sha256_digest sha = sha256(data);
  m.model.expansions.emplace(sha, QuillomatExpansion{zstd_compress(data)});
  for (std::size_t r = 0; r < rules.size(); ++r) {
    QuillomatRule rule;
    rule.uuid = random_uuid();
    rule.timestamp = from_ticks(10'000 * (2 + static_cast<std::int64_t>(r)));
    rule.set_uuid = set.uuid;
    rule.rank = static_cast<double>(r);
    rule.is_regex = true;
    rule.abbreviation = std::get<0>(rules[r]);
    rule.letter_case = std::get<1>(rules[r]) ? internal::case_mode::ignore : internal::case_mode::match;
    rule.expand = std::get<2>(rules[r]) ? internal::expand_mode::at_word_break : internal::expand_mode::on_match;
    rule.expansion_sha = sha;
    rule.expansion_type = m.model.intern("text/plain");
    m.model.rules.emplace(rule.uuid, std::move(rule));
  }
  m.model.grouped_rules = rules_grouped_by_set_uuid_and_ordered_by_rank(m.model);
  // Before the compile every regex is tried; a key ending in "\x03" stands for that state.
  const bool compiled = key.empty() || key.back() != '\x03';
  internal::set_regex_prefilter_compile(compiled ? internal::regex_prefilter_compile::at_once
                                                 : internal::regex_prefilter_compile::never);
  m.em = make_expansion_model(m.model);
  return m;
}

// A tenth of the lookup's limit: a pattern that backtracks for long is left out sooner, and
// what ICU alone finishes within it the lookup finishes within its own.
constexpr std::int32_t reference_time_limit = internal::regex_time_limit / 10;

// ICU alone: every candidate, longest first, every regex in rule order, a match that ends
// where the candidate ends searched from every start. Nothing when ICU reports an error.
std::optional<interned_uuid> icu_alone(const QuillomatExpansionModel& em, const QuillomatExpansionCache& cache,
                                       std::string_view input) {
  std::vector<std::unique_ptr<icu::RegexMatcher>> matchers;
  for (const auto& regex : cache.regexes) {
    UErrorCode status = U_ZERO_ERROR;
    matchers.emplace_back(regex.matcher ? regex.matcher->pattern->matcher(status) : nullptr);
    if (matchers.back()) {
      matchers.back()->setTimeLimit(reference_time_limit, status);
      matchers.back()->setStackLimit(internal::regex_stack_limit, status);
    }
    if (U_FAILURE(status)) return std::nullopt;
  }
  for (const auto& candidate : internal::make_abbreviation_candidates(input, internal::max_regex_input_bytes)) {
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(candidate.text.data(), static_cast<int32_t>(candidate.text.size())));
    for (std::size_t k = 0; k < cache.regexes.size(); ++k) {
      if (!matchers[k]) continue;
      const auto& info = em.rules.at(cache.regexes[k].rule);
      if (!candidate.before_break && info.expand != internal::expand_mode::on_match) continue;
      icu::RegexMatcher& m = *matchers[k];
      m.reset(text);
      UErrorCode status = U_ZERO_ERROR;
      const std::int32_t end = text.length();
      std::int64_t from = 0;
      bool hit = false;
      while (from <= end) {
        if (!m.find(from, status) || U_FAILURE(status)) break;
        const std::int32_t s = m.start(status), e = m.end(status);
        if (U_FAILURE(status)) break;
        if (e == end && e > s) {
          hit = true;
          break;
        }
        if (s >= end) break;
        from = s + 1;
      }
      if (U_FAILURE(status)) return std::nullopt;
      if (hit) return cache.regexes[k].rule;
    }
  }
  return nil_uuid();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::silence_log();
  FuzzedDataProvider in(data, size);
  std::vector<std::tuple<std::string, bool, bool>> rules;
  std::string key;
  const int rule_count = in.ConsumeIntegralInRange(1, 3);
  for (int r = 0; r < rule_count; ++r) {
    std::string pattern;
    int groups = 0;
    generate(in, pattern, 0, groups);
    const bool caseless = in.ConsumeBool();
    const bool word_break = in.ConsumeBool();
    key += pattern + (caseless ? "\x01i" : "\x01c") + (word_break ? "w" : "m") + "\x02";
    rules.emplace_back(std::move(pattern), caseless, word_break);
  }
  // Now and then the lookup before the databases are compiled.
  if (in.ConsumeIntegralInRange(0, 7) == 7) key += '\x03';
  std::string input;
  // Now and then typing longer than the lookup reads.
  if (in.ConsumeIntegralInRange(0, 15) == 15) {
    for (int k = 0; input.size() < 990; ++k) input += k % 7 == 6 ? " " : "ab";
  }
  const int pieces = in.ConsumeIntegralInRange(0, 24);
  for (int k = 0; k < pieces; ++k)
    input += text_pieces[in.ConsumeIntegralInRange<std::size_t>(0, std::size(text_pieces) - 1)];

  fuzz_model& m = model_for(rules, key);
  const QuillomatExpansionCache* cache = internal::find_expansion_cache(*m.em, "*");
  if (!cache) return 0;
  const std::optional<interned_uuid> expected = icu_alone(*m.em, *cache, input);
  if (!expected) return 0;
  fuzz::check(find_expansion(*m.em, input, "*") == *expected);
  return 0;
}
