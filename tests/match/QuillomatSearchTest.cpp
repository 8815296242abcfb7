// Regular and quick searches over a small model: options, tokens, scoring, calculation hits,
// results and the expansion texts read from databases.

#include <limits>
#include <random>

#include <boost/json.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include "QuillomatSearchFixture.h"
#include "match/QuillomatSearchFuzzy.h"
#include "foundation/StringUtilsCase.h"
#include "platform/ProcessMemory.h"
#include "support/LogCapture.h"

namespace quillomat::test {
namespace {

using internal::quicksearch_mode;

#if defined(__SANITIZE_ADDRESS__)
// A constant and not an #if around the check, so the memory comparison in
// LargeTextsStayWithinTheCache compiles in both builds and is skipped at run time.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Copies into plain strings so that EXPECT_EQ can compare with a literal list and print both sides
// when they differ.
std::vector<std::string> tokens_of(const QuillomatSearchContext& context) {
  return {context.tokens.begin(), context.tokens.end()};
}

// Gives the first hit with that title, or null. The pointer leads into context.results, so it may
// be kept only while the context is held; on the result of a temporary quick() it may only be
// compared within the same expression.
const QuillomatSearchResult* hit_titled(const QuillomatSearchContext& context, std::string_view title) {
  for (const auto& hit : context.results)
    if (hit.title == title) return &hit;
  return nullptr;
}

TEST(SearchTokens, EscapesAndQuotes) {
  struct token_case {
    const char* text;
    std::vector<std::string> tokens;
  };
  const token_case cases[] = {
      {"", {}},
      {"  one   two ", {"one", "two"}},
      {R"(C:\Users\)", {R"(C:\Users\)"}},  // unknown escapes and a trailing backslash stay
      {R"(a\ b c)", {"a b", "c"}},
      {R"(\\x \"q\")", {R"(\x)", R"("q")"}},
      {R"(line\nbreak)", {"line\nbreak"}},
      {R"("two words" x)", {"two words", "x"}},
      {R"("open quote)", {"open quote"}},
      {R"("" x "")", {"x"}},
      {R"(\d+\w)", {R"(\d+\w)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(internal::tokenize_search_text(c.text), c.tokens) << c.text;
}

// Adds nothing to the fixture. It gives these tests a suite of their own, apart from
// SearchLimitTest, whose TearDown also has to restore a limit shared by the whole process.
class SearchTest : public SearchFixture {};

TEST_F(SearchTest, TokensPhrasesAndKeywords) {
  QuillomatSet& set = add_set("Mail");
  // The keyword has to stand in a set before the search runs: a word of the query becomes a
  // keyword because some set carries it, otherwise it stays an ordinary token.
  set.keywords.push_back(intern("work"));
  auto context = quick(R"(work "best regards" hello)");
  ASSERT_TRUE(context);
  EXPECT_EQ(std::vector<std::string>(context->phrases.begin(), context->phrases.end()),
            std::vector<std::string>{"best regards"});
  // The three words end up in three places: "work" among the keywords, the quoted words among the
  // phrases, and what is left here. None is counted twice.
  EXPECT_EQ(tokens_of(*context), std::vector<std::string>{"hello"});
  EXPECT_TRUE(context->keywords.contains("work"));

  // Options are given as JSON strings with their own quotes, separated by commas when there are
  // several. With this one "work" is a token again and must be found in the texts.
  context = quick("work hello", "\"ignore_keywords\"");
  EXPECT_EQ(tokens_of(*context), (std::vector<std::string>{"work", "hello"}));
  EXPECT_TRUE(context->keywords.empty());
}

TEST_F(SearchTest, BackslashesDoNotEndTheSearch) {
  const QuillomatSet& set = add_set("Paths");
  add_rule(set, "home", R"(C:\Users\me)");
  auto context = quick(R"(C:\Users\)");
  ASSERT_TRUE(context);
  // The last backslash has nothing after it to escape. It must stay in the token, which then
  // stands as typed at the start of the rule's expansion C:\Users\me.
  EXPECT_EQ(tokens_of(*context), std::vector<std::string>{R"(C:\Users\)"});
  ASSERT_EQ(context->results.size(), 1u);
  EXPECT_EQ(context->results[0].title, "home");
}

TEST_F(SearchTest, OptionFailures) {
  struct option_case {
    std::string options;
    bool succeeds;
    const char* logged;
  };
  // Bad encoding and JSON of the wrong shape refuse the search, and the caller gets a nil UUID.
  // Text that is valid UTF-8 but no JSON at all only logs and goes on with the defaults, as does
  // an empty string without a message to look for.
  const option_case cases[] = {
      {"", true, nullptr},
      {"\xEF\xBB\xBF{}", false, "invalid search options input JSON: UTF8 begins with BOM"},
      {"{\"kind\":\"quick\xFF\"}", false, "invalid search options input JSON: invalid UTF8 input encoding"},
      {"{\"kind\":1}", false, "search options JSON verification failed:"},
      {"[1]", false, "search options JSON verification failed:"},
      {"{not json", true, "unable to parse search options JSON using default"},
  };
  for (const auto& c : cases) {
    // A capture per case, so that a message logged for one input cannot satisfy the check of the
    // next.
    LogCapture log;
    const interned_uuid uuid = create_search_context(owner(), "x", c.options);
    EXPECT_EQ(is_nil(uuid), !c.succeeds) << c.options;
    if (c.logged) {
      EXPECT_TRUE(log.contains(c.logged)) << c.options;
    }
  }
  LogCapture log;
  // The byte C3 opens a two-byte UTF-8 sequence that never gets its second byte. The search text
  // goes through the same encoding check as the options.
  EXPECT_TRUE(is_nil(create_search_context(owner(), "bad \xC3", "")));
  EXPECT_TRUE(log.contains("invalid search text input: invalid UTF8 input encoding"));
  // An unparsable document searches with the defaults: a regular search.
  const auto uuid = create_search_context(owner(), "x", "{not json");
  EXPECT_EQ(owner().find(uuid)->options.kind, 0);
}

TEST_F(SearchTest, NotInitialised) {
  // An owner as constructed, with no model given to it. Both calls must return without one and
  // warn once each, which makes the two warnings counted below.
  QuillomatSearchOwner none;
  LogCapture log;
  EXPECT_TRUE(is_nil(create_search_context(none, "x", "")));
  // An empty string here, not the "[]" that an initialised owner gives for an unknown or malformed
  // id, so a caller can tell the two apart.
  EXPECT_EQ(get_search_result(none, to_string(random_uuid())), "");
  EXPECT_EQ(log.count(spdlog::level::warn), 2u);
  EXPECT_TRUE(log.contains("QuillomatCore not initialized"));
}

TEST_F(SearchTest, RegularSearchKeepsMatchingRules) {
  const QuillomatSet& set = add_set("Greetings");
  const QuillomatRule& hello = add_rule(set, "hlo", "Hello World");
  const QuillomatRule& bye = add_rule(set, "WORLDBYE", "see you");
  add_rule(set, "other", "nothing");
  // A regular search leaves its outcome in context->model, a model cut down to the matching rules,
  // and no hits in results. Here one rule matches by its expansion and one by its abbreviation,
  // both in another case than the query.
  const auto uuid = create_search_context(owner(), "world", "");
  auto context = owner().find(uuid);
  ASSERT_TRUE(context);
  EXPECT_EQ(context->model.rules.size(), 2u);
  EXPECT_TRUE(context->model.rules.contains(hello.uuid));
  EXPECT_TRUE(context->model.rules.contains(bye.uuid));
  EXPECT_TRUE(context->results.empty());

  context = owner().find(create_search_context(owner(), "world", R"({"kind":"regular","options":["abbreviation_only"]})"));
  EXPECT_EQ(context->model.rules.size(), 1u);
  // Neither "Hello World" nor "WORLDBYE" holds "world" in lower case, so no rule is left. The
  // model's own data, such as the host UUID, is carried over all the same.
  context = owner().find(create_search_context(owner(), "world", R"({"kind":"regular","options":["case_sensitive"]})"));
  EXPECT_TRUE(context->model.rules.empty());
  EXPECT_EQ(context->model.host_uuid, model_.host_uuid);

  LogCapture log;
  // The context exists and even holds a rule, but it has no hit list to write, so the answer is an
  // empty array and a log line.
  EXPECT_EQ(get_search_result(owner(), to_string(context->uuid)), "[]");
  EXPECT_TRUE(log.contains("is not a quicksearch"));
}

TEST_F(SearchTest, DeletedRecordsOnlyOnRequest) {
  QuillomatSet& gone = add_set("Gone");
  // Only the set is marked here, and zebra1 itself is not, while zebra2 is marked inside a live
  // set. Either mark must hide the rule, and the option brings back both.
  gone.deleted = true;
  add_rule(gone, "zebra1", "stripes");
  const QuillomatSet& live = add_set("Live");
  add_rule(live, "zebra2", "stripes").deleted = true;
  EXPECT_TRUE(quick("zebra")->results.empty());
  EXPECT_EQ(quick("zebra", "\"include_deleted\"")->results.size(), 2u);
}

TEST_F(SearchTest, CalculationHitsLead) {
  const QuillomatSet& set = add_set("Numbers");
  add_rule(set, "12*3", "twelve times three");
  auto context = quick("12*3");
  // Ten forms of the calculated value plus the one rule whose abbreviation is the same text. A
  // change to the list of number formats changes this count and the title list below.
  ASSERT_EQ(context->results.size(), 11u);
  const char* titles[] = {"General",        "Integer",        "Fixed(2)", "Fixed(3)",    "Fixed(6)",
                          "Scientific(3)", "Scientific(6)", "Binary",   "Hexadecimal", "Roman"};
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(context->results[i].kind, search_result_kind::calculation_result);
    EXPECT_EQ(context->results[i].title, titles[i]);
    EXPECT_EQ(context->results[i].score, 100.0);
  }
  EXPECT_EQ(context->results[0].text, "36");
  // 12*3 is 36, and in Roman numerals XXX (30) and VI (6).
  EXPECT_EQ(context->results[9].text, "XXXVI");
  EXPECT_EQ(context->results[10].kind, search_result_kind::rule);
}

TEST_F(SearchTest, NoCalculationHitsAndNoWarningsForOtherTexts) {
  add_variable("quicksearch", "rate", "2");
  // Plain words, a number too large, an empty query and a sum of unknown names: none may give a
  // hit. The variable "rate" is in the model meanwhile and must not turn up for them either.
  for (const char* text : {"hello world", "10^400", "", "a+b"}) {
    LogCapture log(spdlog::level::warn);
    auto context = quick(text);
    EXPECT_TRUE(context->results.empty()) << text;
    // 10^400 lies beyond the range of a double, which ends near 1.8e308, so a warning is allowed
    // for it. The other texts are simply not calculations and must stay silent, since a user types
    // such queries all the time.
    if (std::string_view(text) != "10^400") {
      EXPECT_EQ(log.count(spdlog::level::warn), 0u) << text;
    }
  }
  // A quick-search variable takes part in the calculation.
  auto context = quick("rate*21");
  ASSERT_FALSE(context->results.empty());
  // rate is 2, so 2*21 gives 42. The first hit is the General form, as the titles in
  // CalculationHitsLead show.
  EXPECT_EQ(context->results[0].text, "42");
}

TEST_F(SearchTest, QuicksearchModes) {
  struct mode_case {
    quicksearch_mode mode;
    bool abbreviation;
    bool expansion;
  };
  const mode_case cases[] = {
      {quicksearch_mode::unset, true, true},
      {quicksearch_mode::include_none, false, false},
      {quicksearch_mode::include_abbreviation, true, false},
      {quicksearch_mode::include_expansion, false, true},
      {quicksearch_mode::include_abbreviation_expansion, true, true},
  };
  for (const auto& c : cases) {
    // Start again from an empty model for each mode. A set left from an earlier case would still
    // give a hit titled "xyzzy" and spoil the cases that expect none.
    model_ = QuillomatModel();
    SetUp();
    shared_.reset();
    const QuillomatSet& set = add_set("S", c.mode);
    // The three texts have to be unlike one another, so that a query can reach the rule through
    // one field only and a hit tells which field was searched.
    add_rule(set, "xyzzy", "plugh", "described");
    const auto by_abbreviation = quick("xyzzy");
    const auto by_expansion = quick("plugh");
    const auto by_description = quick("described");
    EXPECT_EQ(hit_titled(*by_abbreviation, "xyzzy") != nullptr, c.abbreviation) << static_cast<int>(c.mode);
    EXPECT_EQ(hit_titled(*by_expansion, "xyzzy") != nullptr, c.expansion) << static_cast<int>(c.mode);
    // The mode governs abbreviation and expansion but not the description, which finds the rule
    // even under include_none.
    EXPECT_NE(hit_titled(*by_description, "xyzzy"), nullptr) << static_cast<int>(c.mode);
  }
}

TEST_F(SearchTest, ScoresAndOrder) {
  const QuillomatSet& set = add_set("Letters");
  add_rule(set, "sig", "Best regards, Anna", "signature");
  add_rule(set, "sigx", "Kind regards, Anna");
  add_host("anna-laptop", "anna", "");
  add_variable("user", "anna_mail", "anna@example.org");

  auto context = quick("anna");
  // Each record kind in the walk's order among equal scores, best first.
  for (std::size_t i = 1; i < context->results.size(); ++i)
    EXPECT_GE(context->results[i - 1].score, context->results[i].score);
  const QuillomatSearchResult* sig = hit_titled(*context, "sig");
  ASSERT_NE(sig, nullptr);
  // Description ("natu" of "signature" shares "na": 2*2/8), abbreviation (Indel, nothing shared),
  // expansion (holds the query).
  const double expected = (50.0 + 0.0 + 100.0) / 3.0;
  EXPECT_NEAR(sig->score, expected, 1e-9);
  EXPECT_EQ(sig->expansion, "Best regards, Anna");
  EXPECT_EQ(sig->set_name, "Letters");
  EXPECT_EQ(sig->description, "signature");
  const QuillomatSearchResult* host = hit_titled(*context, "anna-laptop");
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->kind, search_result_kind::host);
  // The host's name holds "anna" and its user name equals it, so both texts score 100 and so does
  // the host.
  EXPECT_NEAR(host->score, 100.0, 1e-9);

  // A phrase must stand in one of the texts.
  EXPECT_EQ(hit_titled(*quick(R"("best regards")"), "sigx"), nullptr);
  // Phrases are compared without regard to case: "kind regards" is found in "Kind regards, Anna".
  // The phrase before shares only the word "regards" with that text, which is not enough.
  EXPECT_NE(hit_titled(*quick(R"("kind regards")"), "sigx"), nullptr);
}

TEST_F(SearchTest, RuleWithoutTextsScoresZero) {
  const QuillomatSet& set = add_set("Images");
  QuillomatRule& rule = add_rule(set, "logo", "", "  \t");
  // An image type keeps the expansion from being scored as text. With a blank description and the
  // abbreviation ignored by option, the rule has nothing left to average.
  rule.expansion_type = intern("image/png");
  auto context = quick("logo", "\"ignore_abbreviation\"");
  EXPECT_EQ(hit_titled(*context, "logo"), nullptr);
  // The mean over no texts must come out as 0. With a tolerance of 0 a NaN from dividing by zero
  // would fail here too, since it compares false with everything. The null argument means that no
  // expansion text is at hand.
  EXPECT_NEAR(internal::score_rule(*context, model_, rule, nullptr), 0.0, 0.0);
}

TEST_F(SearchTest, FuzzyOptions) {
  const QuillomatSet& set = add_set("Fuzzy");
  const QuillomatRule& rule = add_rule(set, "addr", "street road lane", "");
  QuillomatSearchContext context;
  context.string_pool = std::make_shared<string_pool>();
  context.search_text = "addr";
  // Exact abbreviation scoring is the Indel ratio, fuzzy the partial alignment.
  EXPECT_NEAR(internal::score_text_tokens(context.options, "ad", "addr", true, false), 400.0 / 6.0, 1e-9);
  context.options.fuzzy_abbreviation = 1;
  // The partial alignment compares the query with the best stretch of the text. "ad" stands whole
  // in "addr", so the two further letters cost nothing.
  EXPECT_NEAR(internal::score_text_tokens(context.options, "ad", "addr", true, false), 100.0, 1e-9);
  // Fuzzy expansion compares token sets.
  EXPECT_NEAR(internal::score_text_tokens(context.options, "lane x", "street road lane", false, false),
              internal::fuzzy_partial_ratio(std::string_view("lane x"), std::string_view("street road lane")), 1e-9);
  context.options.fuzzy_expansion = 1;
  // The word "lane" is in both token sets, and one shared word is enough for 100 although "x" has
  // no partner.
  EXPECT_NEAR(internal::score_text_tokens(context.options, "lane x", "street road lane", false, true), 100.0, 1e-9);
  (void)rule;
}

// Tokens are tested against a cached folding of each expansion before the caseless search;
// that test must never drop a text the caseless search finds.
TEST_F(SearchTest, CaselessTokensInCachedExpansions) {
  struct caseless_case {
    const char* token;
    const char* expansion;
  };
  // Foldings that change the length of a text or have more than one form: sharp s against SS, the
  // final sigma, the fi ligature, the dotted capital I, composed and decomposed accents, and a
  // titlecase digraph.
  const caseless_case cases[] = {
      {"straße", "Die STRASSE ist lang"}, {"STRASSE", "die Straße"},     {"οδος", "ΟΔΟΣ"},
      {"file", "\uFB01le cabinet"},      {"istanbul", "İSTANBUL"},       {"İstanbul", "istanbul"},
      {"cafe\u0301", "CAFÉ au lait"},    {"café", "cafe\u0301 noir"},   {"東京", "東京タワー"},
      {"ǅemal", "ǄEMAL"},                 {"\U0001F600", "smile \U0001F600"},
  };
  for (const auto& c : cases) {
    // Every case calls its rule "r1", so the model has to be emptied first or a rule of an earlier
    // case could be found instead.
    model_ = QuillomatModel();
    SetUp();
    shared_.reset();
    const QuillomatSet& set = add_set("S");
    add_rule(set, "r1", c.expansion);
    std::size_t begin = 0;
    std::size_t end = 0;
    // The expected answer comes from the caseless search itself and may be false for some pairs.
    // The test asks that the quick search agrees with it, not that every pair matches. begin and
    // end are filled by the call and not read.
    const bool expected = caseless_find(c.expansion, c.token, true, begin, end);
    auto context = quick(c.token);
    EXPECT_EQ(hit_titled(*context, "r1") != nullptr, expected) << c.token << " / " << c.expansion;
  }
}

TEST_F(SearchTest, ResultsAsJson) {
  const QuillomatSet& set = add_set("Many");
  for (int i = 0; i < 150; ++i) add_rule(set, "many" + std::to_string(i), "text " + std::to_string(i));
  auto context = quick("many");
  // The set and every rule are hits; the context keeps only those it can show.
  ASSERT_EQ(context->results.size(), 100u);
  const boost::json::value json = boost::json::parse(get_search_result(owner(), to_string(context->uuid)));
  ASSERT_EQ(json.as_array().size(), 100u);
  // A rule hit carries its set and expansion; any other hit its text instead.
  for (const auto& entry : json.as_array()) {
    const auto& hit = entry.as_object();
    const bool rule = hit.at("kind") == "QuillomatRule";
    for (const char* key : {"kind", "title", "score", "uuid", "timestamp"}) EXPECT_TRUE(hit.contains(key)) << key;
    // Compared with the flag and not just required, so that these keys must also be absent from a
    // hit that is not a rule.
    for (const char* key : {"set_uuid", "set_name", "description", "expansion", "expansion_type"})
      EXPECT_EQ(hit.contains(key), rule) << key;
    EXPECT_EQ(hit.contains("text"), !rule);
  }

  LogCapture log;
  EXPECT_EQ(get_search_result(owner(), "not-a-uuid"), "[]");
  EXPECT_TRUE(log.contains("search context UUID not-a-uuid is malformed"));
  // Well formed, so it passes the check that stopped the id above and fails later, at the lookup,
  // with a message of its own.
  const std::string unknown = to_string(random_uuid());
  EXPECT_EQ(get_search_result(owner(), unknown), "[]");
  EXPECT_TRUE(log.contains("QuillomatSearchContext " + unknown + " not found"));
}

// Many hits compete for the shown places, with equal scores at the cut and texts read from a
// database after the others: the search shows what scoring every hit in full and ranking them
// in the walk's order gives.
TEST_F(SearchTest, ShownHitsAreTheBestOfAllScored) {
  // A fixed seed repeats the same model from run to run. The standard leaves the output of
  // uniform_int_distribution to the library, though, so the texts may differ between platforms,
  // and the expected hits are computed rather than written down.
  std::mt19937 rng(11);
  // The literal is split before the "e" because a hex escape takes every hex digit that follows:
  // \x9Fe would be read as one number.
  const std::vector<std::string> vocabulary = {"anna", "Anne", "annex", "nan", "banana", "canna", "Hanna",
                                               "an", "na", "\xC3\xA4nnchen", "Stra\xC3\x9F" "e", "ANNA", "nana"};
  std::uniform_int_distribution<std::size_t> pick(0, vocabulary.size() - 1);
  const auto words = [&](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? " " : "") + vocabulary[pick(rng)];
    return text;
  };
  std::uniform_int_distribution<int> length(1, 8);
  const QuillomatSet& set = add_set("Generated");
  std::vector<std::string> stored;
  std::vector<interned_uuid> from_database;
  // Keeps each rule's text wherever the model has it, so the reference scoring below does not
  // depend on the database reads being tested.
  boost::unordered_flat_map<interned_uuid, std::string, interned_uuid_hash> expansion_of;
  for (int r = 0; r < 400; ++r) {
    // A stored text is no other rule's, whose text stays in the model.
    const std::string expansion = words(length(rng)) + (r % 4 == 1 ? " " + std::to_string(r) : "");
    // A few abbreviations repeat, so that equal scores meet at the cut.
    const std::string abbreviation = r % 5 == 0 ? "anna" : vocabulary[pick(rng)] + std::to_string(r % 7);
    QuillomatRule& rule = add_rule(set, abbreviation, expansion, r % 3 ? "" : words(2));
    expansion_of[rule.uuid] = expansion;
    // The same condition that added the rule number to the text above, and the two must stay
    // alike. It picks 100 of the 400 rules: 1, 5, 9 and so on up to 397.
    if (r % 4 == 1) {
      stored.push_back(expansion);
      from_database.push_back(rule.uuid);
    }
  }
  const auto dir = database_with(stored);
  for (const interned_uuid& uuid : from_database) {
    QuillomatRule& rule = model_.rules.at(uuid);
    // Texts are held by their hash, so this would also take the text from any other rule with the
    // same words. The number at the end of each stored text rules that out.
    model_.expansions.erase(rule.expansion_sha);
    rule.database_path = intern(dir.string());
  }
  const QuillomatHost& host = add_host("anna", "Anna", "");
  const QuillomatVariable& variable = add_variable("mail", "anna", "anna");

  using ranked = std::vector<std::pair<std::string, double>>;
  // The hits as shown, with their scores as held (the JSON reader here rounds numbers).
  const auto shown = [&](const QuillomatSearchContext& context) {
    ranked hits;
    const boost::json::value json = boost::json::parse(get_search_result(owner(), to_string(context.uuid)));
    for (const auto& entry : json.as_array()) hits.emplace_back(std::string(entry.at("uuid").as_string()), 0.0);
    EXPECT_EQ(hits.size(), context.results.size());
    // Bounded by both sizes, so that a difference in length is reported by the check above and
    // does not become a read past the end.
    for (std::size_t i = 0; i < hits.size() && i < context.results.size(); ++i) {
      EXPECT_EQ(hits[i].first, to_string(context.results[i].uuid));
      hits[i].second = context.results[i].score;
    }
    return hits;
  };
  // Every record scored on its own, in the walk's order: the host, the rules, the variable.
  const auto expected = [&](const QuillomatSearchContext& context, std::size_t& hit_count) {
    // The owner's model and not model_, because equal scores are ranked by the order in which the
    // rules are walked, and that must be the order of the very container that was searched.
    const QuillomatModel& searched = *owner().model;
    ranked hits;
    const auto add = [&](const interned_uuid& uuid, double score) {
      if (score > internal::search_score_threshold) hits.emplace_back(to_string(uuid), score);
    };
    add(host.uuid, internal::score_texts(context, {host.name, host.user_name}));
    for (const auto& [uuid, rule] : searched.rules)
      add(uuid, internal::score_rule(context, searched, rule, &expansion_of.at(uuid)));
    add(variable.uuid, internal::score_texts(context, {variable.name, variable.value, variable.scope}));
    // Counted before the list is cut, since the caller uses it to check that the search really had
    // more hits than places.
    hit_count = hits.size();
    // Has to be a stable sort: hits with equal scores keep the walk's order, and that decides
    // which of them fall inside the limit.
    std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (hits.size() > internal::search_result_limit) hits.resize(internal::search_result_limit);
    return hits;
  };

  struct search_case {
    const char* text;
    const char* options;
    bool crowded;  // more hits than are shown
  };
  const search_case cases[] = {
      {"anna", "", true},
      {"ANN", "", true},
      {"anna", R"("fuzzy_abbreviation")", true},
      {"anna", R"("case_sensitive")", true},
      {"nan", R"("fuzzy_abbreviation","fuzzy_expansion")", true},
      {"anna banana", "", true},
      {"\"anna nan\"", "", false},
      {"\xC3\xA4nn", "", true},
      {"stra\xC3\x9F" "e", R"("fuzzy_abbreviation")", true},
  };
  for (const search_case& c : cases) {
    const auto context = quick(c.text, c.options);
    std::size_t hit_count = 0;
    const ranked best = expected(*context, hit_count);
    // Guards the test itself. If the generated texts gave too few hits, nothing would be cut and
    // the comparison below would prove little.
    EXPECT_EQ(hit_count > internal::search_result_limit, c.crowded) << c.text << " " << c.options;
    EXPECT_FALSE(best.empty()) << c.text << " " << c.options;
    // Scores are compared for exact equality, so a shortcut in the search must end in the same
    // arithmetic as the full scoring, not just close to it.
    EXPECT_EQ(shown(*context), best) << c.text << " " << c.options;
  }
}

TEST_F(SearchTest, ExpansionTextsFromTheDatabase) {
  const auto dir = database_with({"stored far away", "another stored text"});
  const QuillomatSet& set = add_set("Stored");
  add_rule(set, "far", "stored far away", "", dir.string());
  // The text contains the query word but is not in the database the rule points to. A hit here
  // would mean that the text came from somewhere else.
  add_rule(set, "missing", "never stored", "", dir.string());
  add_rule(set, "nowhere", "no database", "", "");
  // With no database path and its text taken out of the model, this rule has no source for its
  // expansion left.
  model_.expansions.erase(sha256("no database"));

  LogCapture log;
  auto context = quick("stored");
  const QuillomatSearchResult* far = hit_titled(*context, "far");
  ASSERT_NE(far, nullptr);
  EXPECT_EQ(far->expansion, "stored far away");
  EXPECT_EQ(hit_titled(*context, "missing"), nullptr);

  // A hit without data logs it and has no expansion.
  context = quick("nowhere");
  // Found by its abbreviation, which equals the query. A missing expansion must not remove such a
  // hit.
  const QuillomatSearchResult* nowhere = hit_titled(*context, "nowhere");
  ASSERT_NE(nowhere, nullptr);
  EXPECT_TRUE(nowhere->expansion.empty());
  EXPECT_TRUE(log.contains("no expansion data for rule"));

  // The regular search reads the same texts.
  context = owner().find(create_search_context(owner(), "far away", ""));
  EXPECT_EQ(context->model.rules.size(), 1u);
}

// 200 texts of 1 MiB: the cache stays within its limit and a context holds only its hit.
TEST_F(SearchTest, LargeTextsStayWithinTheCache) {
  constexpr std::size_t count = 200;
  constexpr std::size_t size = std::size_t{1} << 20;
  const QuillomatSet& set = add_set("Large");
  // Holds only names and hashes. Keeping the texts would put 200 MiB into the process before the
  // search is measured.
  std::vector<std::pair<std::string, sha256_digest>> rules;
  const auto dir = database_with(
      count,
      [&](std::size_t i) {
        std::string text = "block " + std::to_string(i) + " ";
        while (text.size() < size) text += "lorem ipsum dolor sit amet ";
        text.resize(size);
        // "needle" is six bytes and replaces six, so the text stays at exactly 1 MiB. The block
        // number at the start makes each text, and so each hash, different.
        if (i == 123) text.replace(size / 2, 6, "needle");
        return text;
      },
      [&](std::size_t i, const std::string& text) { rules.emplace_back("large" + std::to_string(i), sha256(text)); });
  // The rule is added without text and then given the hash of the stored one, which leaves the
  // database as the only place to find it.
  for (const auto& [abbreviation, sha] : rules) add_rule(set, abbreviation, "", "", dir.string()).expansion_sha = sha;

  // 32 MiB against 200 MiB of texts, so the cache must drop entries during the walk.
  internal::set_search_expansion_cache_limit(std::size_t{32} << 20);
  const auto before = platform::read_process_memory();
  auto context = quick("needle");
  const auto after = platform::read_process_memory();
  // Raised again before the first ASSERT, because a failing ASSERT leaves the test at once and the
  // low limit would stay in force for later tests.
  internal::set_search_expansion_cache_limit(std::size_t{64} << 20);

  ASSERT_EQ(context->results.size(), 1u);
  EXPECT_EQ(context->results[0].title, "large123");
  EXPECT_EQ(context->results[0].expansion.size(), size);
  // Unlike a regular search, a quick search keeps neither rules nor texts in its context: the one
  // hit carries its own copy of the expansion.
  EXPECT_TRUE(context->expansions.empty());
  EXPECT_TRUE(context->model.rules.empty());
  EXPECT_LE(internal::search_expansion_cache_bytes(), std::size_t{32} << 20);
  // A sanitizer keeps freed blocks in quarantine, so the figure only counts without one.
  if (!kSanitized && before.peak_working_set != 0 && after.peak_working_set != 0) {
    // The peak never falls, so the difference is what the search added to it. 150 MiB lies above
    // the cache limit but below the 200 MiB that holding every text would take. A peak of 0 is
    // treated as no figure.
    EXPECT_LT(after.peak_working_set - before.peak_working_set, std::uint64_t{150} << 20);
  }
}

// The fuzzy alignment reads an expansion's head only; below that length nothing changes.
class SearchLimitTest : public SearchFixture {
 protected:
  // The limit belongs to the process and not to the fixture. TearDown also runs after a failed
  // ASSERT, so later tests get the default back in any case.
  void TearDown() override {
    internal::set_search_fuzzy_text_limit(internal::default_search_fuzzy_text_limit);
    SearchFixture::TearDown();
  }
  // The hit list a search shows, every record field.
  std::string hits(std::string_view text, const std::string& words) {
    // The largest possible count, so that the writer cuts nothing and the comparison covers each
    // hit the context holds.
    return internal::search_results_to_json_string(*quick(text, words), std::numeric_limits<std::size_t>::max());
  }
};

TEST_F(SearchLimitTest, ShortTextsScoreAsWithoutTheLimit) {
  std::mt19937 rng(7);
  const std::vector<std::string> vocabulary = {"street", "strete", "road", "lane", "anna", "annex", "regards",
                                               "regard", "kind", "best", "Stra\xC3\x9F" "e", "caf\xC3\xA9", "cafe",
                                               "x", "lan", "roads"};
  std::uniform_int_distribution<std::size_t> pick(0, vocabulary.size() - 1);
  const auto words = [&](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? " " : "") + vocabulary[pick(rng)];
    return text;
  };
  // The longest words are seven bytes, so 120 of them with 119 spaces make at most 959. The ASSERT
  // below holds the texts to the default limit, should the vocabulary change.
  std::uniform_int_distribution<int> length(1, 120);  // at most about 1000 bytes
  for (int library = 0; library < 3; ++library) {
    model_ = QuillomatModel();
    SetUp();
    shared_.reset();
    const QuillomatSet& set = add_set("Generated");
    for (int r = 0; r < 150; ++r) {
      std::string expansion = words(length(rng));
      ASSERT_LE(expansion.size(), internal::default_search_fuzzy_text_limit);
      // Three bytes never split a character here: the accented letter of "café" starts at the
      // fourth byte and the sharp s of "Straße" at the fifth. The number keeps the abbreviations
      // distinct.
      add_rule(set, vocabulary[pick(rng)].substr(0, 3) + std::to_string(r), expansion, r % 3 ? "" : words(2));
    }
    for (const std::string query : {"street", "lane roads", "\"kind regards\"", "strete anna", "caf", "Stra\xC3\x9F" "e"})
      for (const std::string options : {"", R"("fuzzy_expansion")", R"("fuzzy_abbreviation","fuzzy_expansion")"}) {
        // Needed in each pass, because the pass before left the limit at its maximum. The limit
        // acts while a search runs, so both searches see the same model and differ in nothing
        // else.
        internal::set_search_fuzzy_text_limit(internal::default_search_fuzzy_text_limit);
        const std::string limited = hits(query, options);
        internal::set_search_fuzzy_text_limit(std::numeric_limits<std::size_t>::max());
        EXPECT_EQ(limited, hits(query, options)) << query << " " << options;
      }
  }
}

TEST_F(SearchLimitTest, LongTextsAlignTheirHeadOnly) {
  const std::size_t limit = internal::default_search_fuzzy_text_limit;
  std::string head;
  while (head.size() < limit - 1) head += "lorem ipsum ";
  // One byte short of the limit. The first byte of the euro sign would still fit and its other two
  // would not, so a cut by bytes alone would leave a broken character.
  head.resize(limit - 1);
  // A three-byte sign across the limit is left out whole.
  const std::string text = head + "\xE2\x82\xAC" + " dolor sit amet strete road";
  const std::string cut = head;
  // "strete road" stands only past the head. "street" merely resembles it and gets no credit,
  // while "strete q" shares a whole word and scores 100; "stret q" shares none and falls back to
  // the head.
  struct scoring {
    const char* query;
    bool token_set;
    bool whole;  // an exact test past the head settles it: 100
  } cases[] = {
      {"sit amet", false, true},    // the query stands whole past the head
      {"street", false, false},     // only a fuzzy match, past the head
      {"ipsum x", false, false},    // a fuzzy match inside the head
      {"strete q", true, true},     // a shared token past the head
      {"stret q", true, false},
      {"lorem q", true, true},
  };
  QuillomatSearchOptions plain;
  QuillomatSearchOptions token_set;
  token_set.fuzzy_expansion = 1;
  for (const scoring& c : cases) {
    const QuillomatSearchOptions& options = c.token_set ? token_set : plain;
    // Scored under the default limit, with the last argument marking the text as an expansion. The
    // check after the loop passes false for the same long text and must get the unlimited ratio.
    const double limited = internal::score_text_tokens(options, c.query, text, false, true);
    internal::set_search_fuzzy_text_limit(std::numeric_limits<std::size_t>::max());
    // The reference is the head scored alone with no limit in force, so it shows what the long
    // text should score once the rest is ignored.
    const double expected = c.whole ? 100.0 : internal::score_text_tokens(options, c.query, cut, false, true);
    internal::set_search_fuzzy_text_limit(limit);
    EXPECT_NEAR(limited, expected, 1e-9) << c.query;
  }
  // The limit applies to expansions only.
  EXPECT_NEAR(internal::score_text_tokens(plain, "street", text, false, false),
              internal::fuzzy_partial_ratio(std::string_view("street"), std::string_view(text)), 1e-9);
}

}  // namespace
}  // namespace quillomat::test
