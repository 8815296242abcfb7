// Candidates of typed text, literal and regex lookup, and the expansion of a found rule.

#include <gtest/gtest.h>

#include <memory>

#include <unicode/regex.h>

#include "lang/QuillomatLangContext.h"
#include "lang/QuillomatLangNestedRules.h"
#include "match/ExpansionFixture.h"
#include "match/QuillomatExpansionNested.h"
#include "support/LogCapture.h"

namespace quillomat::test {
namespace {

using internal::make_abbreviation_candidates;

QuillomatLangEvaluationContext context_for(const QuillomatModel& model, int rule) {
  return internal::make_evaluation_context(model, uuid_n(rule), "*");
}

TEST(ExpansionCandidates, StartsAtBreaksLongestFirst) {
  struct Case {
    const char* input;
    std::vector<std::pair<std::string, bool>> candidates;
  } cases[] = {
      {"", {}},
      {"ab", {{"ab", false}}},
      {"ab,", {{"ab,", false}, {"ab", true}, {",", false}}},
      {"x ab,", {{"x ab,", false}, {"x ab", true}, {" ab,", false}, {" ab", true}, {"ab,", false}, {"ab", true}, {",", false}}},
      {"a,,", {{"a,,", false}, {"a,", true}, {",,", false}, {",", true}, {",", false}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, bool>> got;
    for (const auto& candidate : make_abbreviation_candidates(c.input))
      got.emplace_back(std::string(candidate.text), candidate.before_break);
    EXPECT_EQ(got, c.candidates) << c.input;
  }
}

TEST(ExpansionCandidates, ACutTailStartsOnlyAtAWordStart) {
  // A tail cut inside "wxyz" starts no candidate there; the blank and "ab" do.
  auto candidates = make_abbreviation_candidates("wxyz ab", 4);
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates.front().text, " ab");
  EXPECT_EQ(make_abbreviation_candidates("wxyz ab", 7).front().text, "wxyz ab");
  EXPECT_EQ(make_abbreviation_candidates("wxyz ab", 2).front().text, "ab");
}

struct LookupModel {
  QuillomatModel model = new_model();
  expansion_model_ptr em;
  void build() {
    finish(model);
    em = make_expansion_model(model);
  }
  // Until the prefilter's databases are compiled every regex is tried.
  void wait_for_prefilter() const {
    for (const QuillomatExpansionCache& cache : em->caches)
      if (cache.regex_prefilter) cache.regex_prefilter->compiled->wait();
  }
};

TEST(ExpansionLookup, LiteralFinds) {
  LookupModel m;
  matcher_set(m.model, 1, 1.0, expand_mode::at_word_break, case_mode::ignore);
  matcher_rule(m.model, 11, 1, "ab", "AB");
  matcher_set(m.model, 2, 2.0, expand_mode::on_match, case_mode::match);
  matcher_rule(m.model, 21, 2, "Now", "now!");
  matcher_rule(m.model, 22, 2, "ab", "second");
  m.build();
  struct Case {
    const char* input;
    int rule;  // 0: none
  } cases[] = {
      {"ab,", 11}, {"ab", 22}, {"xab ", 0}, {"x AB ", 11}, {"Now", 21}, {"now", 0}, {"xNow", 0}, {"x Now", 21}, {"", 0},
  };
  for (const Case& c : cases) {
    const interned_uuid found = find_expansion(*m.em, c.input, "*");
    if (c.rule == 0) {
      EXPECT_TRUE(is_nil(found)) << c.input;
    } else {
      EXPECT_EQ(found, uuid_n(c.rule)) << c.input;
    }
  }
}

TEST(ExpansionLookup, EmptyModelAndMissingCache) {
  QuillomatModel model = new_model();
  auto empty = make_expansion_model(model);
  LogCapture log;
  EXPECT_TRUE(is_nil(find_expansion(*empty, "x", "*")));
  EXPECT_TRUE(log.contains("the expansion model is empty"));
  LookupModel m;
  QuillomatSet& set = matcher_set(m.model, 1);
  set.applications = {{"word", true}};
  matcher_rule(m.model, 11, 1, "x", "y");
  m.build();
  // Caches "" and "word" only: another application has neither its own nor "*".
  EXPECT_TRUE(is_nil(find_expansion(*m.em, "x", "mail")));
  EXPECT_TRUE(log.contains("no expansion cache for application 'mail'"));
}

TEST(ExpansionLookup, RegexHitsEndWhereTheCandidateEnds) {
  LookupModel m;
  matcher_set(m.model, 1, 1.0, expand_mode::at_word_break);
  QuillomatRule& kg = matcher_rule(m.model, 11, 1, "\\d+kg", "$0 (weight)");
  kg.is_regex = true;
  m.build();
  EXPECT_TRUE(is_nil(find_expansion(*m.em, "5kgx ", "*")));
  EXPECT_EQ(find_expansion(*m.em, "5kg and 7kg ", "*"), uuid_n(11));
  EXPECT_TRUE(is_nil(find_expansion(*m.em, "7kg", "*")));  // waits for the break

  auto context = context_for(m.model, 11);
  const auto outcome = perform_expansion(*m.em, m.model, "5kg and 7kg ", "*", uuid_n(11), context);
  ASSERT_TRUE(outcome.expanded);
  EXPECT_EQ(outcome.result.text, "7kg (weight)");
  EXPECT_EQ(outcome.result.prefix_bytes, 8u);
  EXPECT_EQ(outcome.result.suffix_bytes, 1u);
}

TEST(ExpansionLookup, RegexOfEqualRankBoundIsTriedAndWinsOnlyWhenFirst) {
  for (bool regex_first : {true, false}) {
    LookupModel m;
    matcher_set(m.model, 1);
    // Equal rule ranks: the order falls to the abbreviation, then the UUID.
    matcher_rule(m.model, 11, 1, "abc", "literal", 1.0);
    QuillomatRule& regex = matcher_rule(m.model, 12, 1, regex_first ? "a.c" : "b?c", "regex", 1.0);
    regex.is_regex = true;
    m.build();
    EXPECT_EQ(find_expansion(*m.em, "abc", "*"), uuid_n(regex_first ? 12 : 11)) << regex_first;
  }
}

// A miss found under a tight bound must not hide the regex from a looser search.
TEST(ExpansionLookup, RegexMemoMissesKeepTheirBound) {
  LookupModel m;
  matcher_set(m.model, 1, 1.0, expand_mode::at_word_break);
  matcher_rule(m.model, 11, 1, "ab", "first", 0.0);
  matcher_rule(m.model, 12, 1, "abc", "second", 1.0);
  QuillomatRule& regex = matcher_rule(m.model, 13, 1, "a+b", "regex", 5.0);
  regex.is_regex = true;
  regex.expand = expand_mode::on_match;
  m.build();
  // Bounded by "abc": the regex ranks after it and is not tried; the miss is remembered.
  EXPECT_EQ(find_applicable_expansions(*m.em, "ab", "*", 1), (std::vector<interned_uuid>{uuid_n(11)}));
  EXPECT_FALSE(internal::find_expansion_cache(*m.em, "*")->regex_memo.empty());
  EXPECT_EQ(find_applicable_expansions(*m.em, "ab", "*", 5),
            (std::vector<interned_uuid>{uuid_n(11), uuid_n(12), uuid_n(13)}));
}

// ICU alone, as lookups ran before the prefilter: every candidate, longest first, every regex
// in rule order, a match ending where the candidate ends searched from every start.
interned_uuid regex_hit_by_icu_alone(const QuillomatExpansionModel& em, std::string_view input) {
  const QuillomatExpansionCache& cache = *internal::find_expansion_cache(em, "*");
  for (const auto& candidate : make_abbreviation_candidates(input, internal::max_regex_input_bytes)) {
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(candidate.text.data(), static_cast<int32_t>(candidate.text.size())));
    for (const auto& regex : cache.regexes) {
      if (!candidate.before_break && em.rules.at(regex.rule).expand != expand_mode::on_match) continue;
      UErrorCode status = U_ZERO_ERROR;
      std::unique_ptr<icu::RegexMatcher> m(regex.matcher->pattern->matcher(text, status));
      for (std::int64_t from = 0; U_SUCCESS(status) && from <= text.length();) {
        if (!m->find(from, status)) break;
        if (m->end(status) == text.length() && m->end(status) > m->start(status)) return regex.rule;
        if (m->start(status) >= text.length()) break;
        from = m->start(status) + 1;
      }
    }
  }
  return nil_uuid();
}

// Each pattern feature regex rules use, with typed texts it finds and texts it does not, as a
// rule expanding on match. Every text, also with a break after it and words around it and for
// a rule waiting for a word break, finds what ICU alone finds. `held`: the prefilter holds the
// pattern (syntax outside what it translates, and patterns Hyperscan refuses, are always run).
TEST(ExpansionLookup, RegexFeaturesMatchAsInIcuAlone) {
  auto repeated = [](std::string_view piece, int times) {
    std::string text;
    for (int k = 0; k < times; ++k) text += piece;
    return text;
  };
  struct Case {
    std::string pattern;
    bool caseless;
    bool held;
    std::vector<std::string> hits;
    std::vector<std::string> misses;
  } cases[] = {
      {"\\d+kg", false, true, {"5kg", "x5kg"}, {"5 kg", "5kgx"}},
      {"\\d{2,4}x", false, true, {"12x", "a1234x"}, {"1x"}},
      {"(kg|lb)s?", false, true, {"kgs", "5lb"}, {"kgx"}},
      {"^ab", false, true, {"x ab", "ab"}, {"xab"}},
      {"\\bab", false, true, {"x ab", "x.ab"}, {"xab"}},
      {"ab\\b", false, true, {"ab ", "x ab"}, {"abc"}},
      {"(?<=x)ab", false, true, {"xab"}, {"x ab", "ab"}},
      {"(?<!x)ab", false, true, {"yab", "x ab"}, {"xab"}},
      {"ab(?!c)", false, true, {"ab"}, {"abc"}},
      {"ab(?=c)", false, true, {}, {"abc", "ab"}},
      {"a|ab", false, true, {"a"}, {"ab", "b"}},
      {"a+?", false, true, {"aaa"}, {"b"}},
      {"a*+a", false, true, {}, {"aaa"}},
      {"(?>ab|a)b", false, true, {"abb"}, {"ab"}},
      {"(a)\\1", false, true, {"aa"}, {"ab"}},
      {"(?<n>a)\\k<n>b", false, true, {"aab"}, {"abb"}},
      {"x.y", false, true, {"x😀y"}, {"x\ny", "xy"}},
      {"[^a]b", false, true, {"cb", "😀b"}, {"ab"}},
      {"[a-c]{2,3}$", false, true, {"abc", "ab"}, {"a"}},
      {"a{70}", false, true, {std::string(70, 'a')}, {std::string(69, 'a')}},
      {"\\p{Lu}\\w+", false, true, {"Éclair"}, {"éclair"}},
      {"é", false, true, {"é"}, {"e\xCC\x81"}},
      {"\\x{E9}\\u00DF", false, true, {"éß"}, {"éss"}},
      {"\\s\\S+", false, true, {"a b"}, {"ab"}},
      {"\\D\\W", false, true, {"a!"}, {"1!", "a_"}},
      {"a\\Rb", false, true, {"a\r\nb"}, {"ab"}},
      {"\\Q.*\\E", false, true, {".*"}, {"ab"}},
      {"\\X", false, true, {"🇩🇪", "a"}, {}},
      {"strasse", true, true, {"Straße", "STRASSE"}, {"strase"}},
      {"k\\d", true, true, {"\xE2\x84\xAA" "1", "K1"}, {"x1"}},
      {"s+", true, true, {"ſſ"}, {"ß", "t"}},
      {"[a-z]+", true, true, {"ſ", "Ab"}, {"İ", "1"}},
      {"fi", true, true, {"ﬁ", "FI"}, {"f"}},
      {"x.", true, true, {"xß", "Xé"}, {"x"}},
      // Nested counted repeats spell out too much for Hyperscan: the filter holds them as
      // repeats of any count.
      {"(?:(?:[ab]{64}){64}){64}|xy", false, true, {"xy"}, {"ab"}},
      // Not held: flags, non-ASCII letters of a case-ignoring rule, negated classes that ICU
      // closes over case, sets within sets, named characters, too many positions spelled out.
      {"(?i)ab", false, false, {"AB"}, {"ba"}},
      {"Σ", true, false, {"σ", "ς"}, {"s"}},
      {"[^a]b", true, false, {"cb"}, {"Ab"}},
      {"[[a-c]&&[^b]]x", false, false, {"ax"}, {"bx"}},
      {"\\N{LATIN SMALL LETTER A}b", false, false, {"ab"}, {"b"}},
      {repeated("[ab]{60}", 9) + "|xy", false, false, {"xy"}, {"ab"}},
      {"a*", false, false, {"aa"}, {"b"}},
      // What a match may end with: an optional or repeated end, alternatives, an assertion
      // after the last character, a character that folds to ASCII, a non-ASCII end, a last
      // byte that is no character.
      {"ab?", false, true, {"a", "ab"}, {"ac"}},
      {"(x|yz)+", false, true, {"x", "yzx", "xyz"}, {"xy"}},
      {"a[bc]*(?=\\s|$)", false, true, {"a", "abc"}, {"ad"}},
      {"mass", true, true, {"MASS", "maß"}, {"mas"}},
      {"ok", true, true, {"OK", "o\u212A"}, {"oq"}},
      {"caf\u00E9", false, true, {"caf\u00E9"}, {"cafe"}},
      {"b\\x{FFFD}", false, true, {"ab\xC3", "ab\uFFFD"}, {"ab"}},
  };
  // Once compiled, and before (every regex tried): the same rules found either way.
  struct compile_mode_guard {
    ~compile_mode_guard() { internal::set_regex_prefilter_compile(internal::regex_prefilter_compile::in_background); }
  } restore;
  for (const Case& c : cases) {
    for (const auto& [word_break, compiled] : {std::pair{false, true}, std::pair{true, true}, std::pair{false, false}, std::pair{true, false}}) {
      internal::set_regex_prefilter_compile(compiled ? internal::regex_prefilter_compile::at_once
                                                     : internal::regex_prefilter_compile::never);
      LookupModel m;
      matcher_set(m.model, 1, 1.0, word_break ? expand_mode::at_word_break : expand_mode::on_match,
                  c.caseless ? case_mode::ignore : case_mode::match);
      QuillomatRule& regex = matcher_rule(m.model, 11, 1, c.pattern, "r");
      regex.is_regex = true;
      m.build();
      const QuillomatExpansionCache& cache = *internal::find_expansion_cache(*m.em, "*");
      ASSERT_EQ(cache.regexes.size(), 1u) << c.pattern;
      ASSERT_TRUE(cache.regex_prefilter) << c.pattern;
      if (compiled) {
        ASSERT_TRUE(cache.regex_prefilter->compiled->ready()) << c.pattern;
        EXPECT_EQ(cache.regex_prefilter->compiled->ready()->held, std::vector<std::uint8_t>{c.held}) << c.pattern;
      } else {
        EXPECT_FALSE(cache.regex_prefilter->compiled->ready()) << c.pattern;
      }
      if (!word_break) {
        for (const std::string& typed : c.hits) EXPECT_EQ(find_expansion(*m.em, typed, "*"), uuid_n(11)) << c.pattern << " on '" << typed << "'";
        for (const std::string& typed : c.misses) EXPECT_EQ(find_expansion(*m.em, typed, "*"), nil_uuid()) << c.pattern << " on '" << typed << "'";
      }
      for (const auto* typed_texts : {&c.hits, &c.misses}) {
        for (const std::string& typed : *typed_texts) {
          for (const std::string& input : {typed, typed + " ", "well, " + typed + ".", "hello there " + typed}) {
            EXPECT_EQ(find_expansion(*m.em, input, "*"), regex_hit_by_icu_alone(*m.em, input))
                << c.pattern << " on '" << input << "'" << (word_break ? " at a word break" : "")
                << (compiled ? "" : " before the compile");
          }
        }
      }
    }
  }
}

TEST(ExpansionLookup, CatastrophicRegexTimesOut) {
  // No match of "(a+)+$" can end at "b": the filter keeps ICU from trying it. A look-ahead
  // that the end of the candidate hides passes the filter, and ICU stops at its time limit.
  struct Case {
    const char* pattern;
    std::string input;
    int rule;
    bool times_out;
  } cases[] = {
      {"(a+)+$", std::string(40, 'a') + " b", 12, false},
      {"(a+)+(?= )", std::string(40, 'a') + " ", 0, true},
  };
  for (const Case& c : cases) {
    LookupModel m;
    matcher_set(m.model, 1);
    QuillomatRule& regex = matcher_rule(m.model, 11, 1, c.pattern, "never");
    regex.is_regex = true;
    matcher_rule(m.model, 12, 1, "b", "literal b", 1.0);
    m.build();
    m.wait_for_prefilter();
    LogCapture log;
    EXPECT_EQ(find_expansion(*m.em, c.input, "*"), c.rule ? uuid_n(c.rule) : nil_uuid()) << c.pattern;
    EXPECT_EQ(log.contains("U_REGEX_TIME_OUT"), c.times_out) << c.pattern;
  }
}

TEST(ExpansionLookup, ApplicableRulesInRuleOrder) {
  LookupModel m;
  matcher_set(m.model, 1, 1.0, expand_mode::at_word_break, case_mode::ignore);
  matcher_rule(m.model, 11, 1, "sig", "a", 3.0);
  matcher_rule(m.model, 12, 1, "sign", "b", 1.0);
  matcher_rule(m.model, 13, 1, "si", "c", 2.0);
  matcher_rule(m.model, 14, 1, "other", "d", 0.0);
  m.build();
  EXPECT_EQ(find_applicable_expansions(*m.em, "x si", "*", 10),
            (std::vector<interned_uuid>{uuid_n(12), uuid_n(13), uuid_n(11)}));
  EXPECT_EQ(find_applicable_expansions(*m.em, "x si", "*", 2), (std::vector<interned_uuid>{uuid_n(12), uuid_n(13)}));
  EXPECT_TRUE(find_applicable_expansions(*m.em, "zz", "*", 10).empty());
}

// A regex hit remembered from a lookup bounded by a literal does not stand for a looser one:
// a regex ranked after the bound may hit an earlier candidate and win there.
TEST(ExpansionLookup, ARegexHitRememberedUnderABoundIsNotReusedWithoutIt) {
  const auto build = [](LookupModel& m) {
    matcher_set(m.model, 1, 1.0, expand_mode::on_match);
    matcher_rule(m.model, 11, 1, "ab", "literal", 2.0);
    matcher_rule(m.model, 12, 1, "^ab", "starts", 1.0).is_regex = true;
    matcher_rule(m.model, 13, 1, "x ab", "whole", 5.0).is_regex = true;
    m.build();
    m.wait_for_prefilter();
  };
  LookupModel fresh;
  build(fresh);
  const std::vector<interned_uuid> applicable = find_applicable_expansions(*fresh.em, "x ab", "*", 10);
  EXPECT_NE(std::find(applicable.begin(), applicable.end(), uuid_n(13)), applicable.end());
  LookupModel used;
  build(used);
  EXPECT_EQ(find_expansion(*used.em, "x ab", "*"), uuid_n(12));
  EXPECT_EQ(find_applicable_expansions(*used.em, "x ab", "*", 10), applicable);
}

// One megabyte of typing: only its tail is looked at.
TEST(ExpansionLookup, LongInputReadsOnlyTheTail) {
  LookupModel m;
  matcher_set(m.model, 1, 1.0, expand_mode::at_word_break);
  matcher_rule(m.model, 11, 1, "end", "the end");
  QuillomatRule& regex = matcher_rule(m.model, 12, 1, "\\d+kg", "kg", 1.0);
  regex.is_regex = true;
  m.build();
  std::string input;
  for (int i = 0; i < 100000; ++i) input += "abcdefghi ";
  input.resize(1 << 20, 'x');
  input += " end ";
  EXPECT_EQ(find_expansion(*m.em, input, "*"), uuid_n(11));
  EXPECT_EQ(find_applicable_expansions(*m.em, input, "*", 5).size(), 1u);
}

TEST(ExpansionPerform, CountsAndCaseModes) {
  LookupModel m;
  matcher_set(m.model, 1, 1.0, expand_mode::at_word_break, case_mode::apply);
  matcher_rule(m.model, 11, 1, "sig", "Grüße{tab}straße");
  matcher_set(m.model, 2, 2.0, expand_mode::at_word_break, case_mode::ignore);
  matcher_rule(m.model, 21, 2, "hi", "hello");
  m.build();
  struct Case {
    const char* input;
    int rule;
    const char* text;
    std::uint64_t prefix_bytes, suffix_bytes, prefix_graphemes, text_graphemes;
  } cases[] = {
      {"Dear ⇧é SIG.", 11, "GRÜSSE{tab}STRASSE", 11, 1, 7, 18},
      {"Sig ", 11, "Grüße{tab}Straße", 0, 1, 0, 16},
      {"sig ", 11, "Grüße{tab}straße", 0, 1, 0, 16},
      {"HI ", 21, "hello", 0, 1, 0, 5},
  };
  for (const Case& c : cases) {
    auto context = context_for(m.model, c.rule);
    const auto outcome = perform_expansion(*m.em, m.model, c.input, "*", uuid_n(c.rule), context);
    ASSERT_TRUE(outcome.expanded) << c.input;
    EXPECT_EQ(outcome.result.text, c.text) << c.input;
    EXPECT_EQ(outcome.result.prefix_bytes, c.prefix_bytes) << c.input;
    EXPECT_EQ(outcome.result.suffix_bytes, c.suffix_bytes) << c.input;
    EXPECT_EQ(outcome.result.prefix_graphemes, c.prefix_graphemes) << c.input;
    EXPECT_EQ(outcome.result.text_graphemes, c.text_graphemes) << c.input;
    EXPECT_EQ(outcome.result.rule_uuid, uuid_n(c.rule));
  }
  // The key-stroke marker moved with the text: "GRÜSSE" is one grapheme longer.
  auto context = context_for(m.model, 11);
  const auto upper = perform_expansion(*m.em, m.model, "SIG ", "*", uuid_n(11), context);
  ASSERT_EQ(context.unevaluated_positions.size(), 1u);
  EXPECT_EQ(upper.result.text.substr(context.unevaluated_positions[0].first, 5), "{tab}");
  ASSERT_EQ(context.unevaluated_grapheme_positions.size(), 1u);
  EXPECT_EQ(context.unevaluated_grapheme_positions[0], (lang_output_range{6, 11}));
}

TEST(ExpansionPerform, FailuresGiveTheInputUnchanged) {
  LookupModel m;
  matcher_set(m.model, 1);
  QuillomatRule& lost = add_rule(m.model, 11, 1, "lost");
  lost.expansion_sha = sha256("gone");
  lost.platform_support = 1;  // known supported, data gone since
  m.build();
  LogCapture log;
  struct Case {
    int rule;
    const char* application;
    const char* message;
  } cases[] = {
      {99, "*", "does not exist, return unmodified input"},
      {11, "*", "has no expansion data"},
  };
  for (const Case& c : cases) {
    auto context = context_for(m.model, c.rule);
    const auto outcome = perform_expansion(*m.em, m.model, "s3cret lost", c.application, uuid_n(c.rule), context);
    EXPECT_FALSE(outcome.expanded);
    EXPECT_EQ(outcome.result.text, "s3cret lost");
    EXPECT_TRUE(is_nil(outcome.result.rule_uuid));
    EXPECT_TRUE(log.contains(c.message)) << c.message;
  }
  EXPECT_TRUE(m.em->compiled.empty());
  // Typed text can hold a password: only debug lines name it.
  for (const std::string& line : log.lines()) {
    const bool debug = line.starts_with("debug ") || line.starts_with("trace ");
    EXPECT_TRUE(debug || line.find("s3cret") == std::string::npos) << line;
  }
  EXPECT_TRUE(log.contains("typed input 's3cret lost'"));
}

TEST(ExpansionPerform, ImageBytesStayAsTheyAre) {
  LookupModel m;
  matcher_set(m.model, 1);
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  QuillomatRule& image = add_rule(m.model, 11, 1, "img");
  set_expansion(m.model, image, png, "image/png");
  m.build();
  auto context = context_for(m.model, 11);
  const auto outcome = perform_expansion(*m.em, m.model, "img", "*", uuid_n(11), context);
  ASSERT_TRUE(outcome.expanded);
  EXPECT_EQ(outcome.result.text, png);
  EXPECT_EQ(outcome.result.expansion_type, "image/png");
}

TEST(ExpansionCompiled, The65thRuleEvictsTheFirstCompiled) {
  LookupModel m;
  matcher_set(m.model, 1);
  for (int i = 0; i < 65; ++i) matcher_rule(m.model, 100 + i, 1, "r" + std::to_string(i), "text " + std::to_string(i));
  m.build();
  auto compile = [&](int i) { return internal::get_compiled_expansion(*m.em, m.model, m.model.rules.at(uuid_n(100 + i))); };
  auto first = compile(0);
  for (int i = 1; i < 64; ++i) compile(i);
  EXPECT_EQ(compile(0), first);  // a hit does not move it
  LogCapture log;
  compile(64);
  EXPECT_TRUE(log.contains("compiled expansion cache full, evicting QuillomatRule " + to_string(uuid_n(100))));
  EXPECT_EQ(m.em->compiled.size(), 64u);
  EXPECT_NE(compile(0), first);
}

// Nested abbreviations through the matcher's own service; the outer rule's tree is evicted
// while it evaluates (run under ASan).
class NestedExpansion : public ::testing::Test {
 protected:
  static inline LookupModel* current = nullptr;
  static internal::nested_expansion_tables tables() {
    return {current->em, std::shared_ptr<const QuillomatModel>(std::shared_ptr<void>(), &current->model)};
  }
  void SetUp() override {
    current = &m;
    internal::set_nested_expansion_source(&tables);
    internal::set_lang_nested_rule_service(&internal::expansion_nested_rule_service());
  }
  void TearDown() override {
    internal::set_lang_nested_rule_service(nullptr);
    internal::set_nested_expansion_source(nullptr);
    current = nullptr;
  }
  LookupModel m;
};

TEST_F(NestedExpansion, ExpandsNestedRulesAndStopsCycles) {
  matcher_set(m.model, 1, 1.0, expand_mode::at_word_break);
  matcher_rule(m.model, 11, 1, "outer", "Dear {\"name\"},{tab}bye");
  matcher_rule(m.model, 12, 1, "name", "Ann {\"loop\"}");
  matcher_rule(m.model, 13, 1, "loop", "[{\"name\"}]");
  m.build();
  LogCapture log;
  auto context = context_for(m.model, 11);
  const auto outcome = perform_expansion(*m.em, m.model, "outer ", "*", uuid_n(11), context);
  ASSERT_TRUE(outcome.expanded);
  EXPECT_EQ(outcome.result.text, "Dear Ann [{\"name\"}],{tab}bye");
  EXPECT_TRUE(log.contains("already evaluated abbreviation 'name', using default"));
}

TEST_F(NestedExpansion, EvictedTreeStaysAliveWhileItEvaluates) {
  matcher_set(m.model, 1, 1.0, expand_mode::at_word_break);
  std::string outer = "start";
  for (int i = 0; i < 70; ++i) outer += " {\"n" + std::to_string(i) + "\"}";
  matcher_rule(m.model, 10, 1, "outer", outer);
  for (int i = 0; i < 70; ++i) matcher_rule(m.model, 100 + i, 1, "n" + std::to_string(i), std::to_string(i));
  for (int i = 0; i < 63; ++i) matcher_rule(m.model, 300 + i, 1, "f" + std::to_string(i), "filler");
  m.build();
  // The outer rule is the oldest of 64 cached trees.
  internal::get_compiled_expansion(*m.em, m.model, m.model.rules.at(uuid_n(10)));
  for (int i = 0; i < 63; ++i) internal::get_compiled_expansion(*m.em, m.model, m.model.rules.at(uuid_n(300 + i)));
  auto context = context_for(m.model, 10);
  const auto outcome = perform_expansion(*m.em, m.model, "outer ", "*", uuid_n(10), context);
  ASSERT_TRUE(outcome.expanded);
  EXPECT_TRUE(outcome.result.text.starts_with("start 0 1 2"));
  EXPECT_TRUE(outcome.result.text.ends_with(" 69"));
}

}  // namespace
}  // namespace quillomat::test
