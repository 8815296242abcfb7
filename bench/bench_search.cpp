// Quick search over 10k and 100k rules beside a case-folded substring scan of the same texts,
// and the fuzzy scorers beside a plain bit-parallel LCS Indel ratio.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/BoostUtilsUuid.h"
#include "foundation/DateUtils.h"
#include "foundation/Logger.h"
#include "foundation/StringUtilsBytes.h"
#include "foundation/StringUtilsCase.h"
#include "foundation/StringUtilsUtf8.h"
#include "match/QuillomatSearch.h"
#include "match/QuillomatSearchFuzzy.h"

namespace {

using namespace quillomat;

// Joins two to four two-letter syllables, so a word has 4 to 8 letters and the same word can be
// drawn more than once.
std::string random_word(std::mt19937& rng) {
  static const char* syllables[] = {"ka", "lo", "mi", "ne", "ra", "su", "to", "vi", "be", "do", "fa", "gu"};
  std::uniform_int_distribution<int> count(2, 4);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(syllables) - 1);
  std::string word;
  for (int i = count(rng); i > 0; --i) word += syllables[pick(rng)];
  return word;
}

// The model that is searched and the same texts as plain vectors for the reference scan.
// abbreviations[i] and expansions[i] belong to the same rule, and the scans rely on that shared
// index.
struct search_corpus {
  std::shared_ptr<const QuillomatModel> model;
  std::vector<std::string> abbreviations;
  std::vector<std::string> expansions;
  std::vector<std::string> words;
};

// With `mix`, one text in twenty is long (150 to 400 words, 1 to 3 KiB), as in the scale
// benchmark's library.
const search_corpus& corpus(std::size_t rules, bool mix = false) {
  // Each pair of rule count and mix is built once per process and then reused. Nodes of a std::map
  // stay in place, so a reference returned earlier remains valid when another size is added later.
  static std::map<std::pair<std::size_t, bool>, search_corpus> built;
  auto [it, fresh] = built.try_emplace({rules, mix});
  if (!fresh) return it->second;
  search_corpus& c = it->second;
  // The fixed seed gives the same words, texts and abbreviations on each run, so timings and hit
  // counts compare between runs. Only the UUIDs differ.
  std::mt19937 rng(42);
  for (int i = 0; i < 3000; ++i) c.words.push_back(random_word(rng));
  std::uniform_int_distribution<std::size_t> word(0, c.words.size() - 1);
  std::uniform_int_distribution<int> length(6, 14);
  std::uniform_int_distribution<int> long_length(150, 400);

  QuillomatModel model;
  model.string_pool = std::make_shared<string_pool>();
  model.host_uuid = random_uuid();
  QuillomatSet set;
  set.uuid = random_uuid();
  set.name = model.intern("Bench");
  model.sets[set.uuid] = set;
  for (std::size_t r = 0; r < rules; ++r) {
    std::string expansion;
    const int words = mix && r % 20 == 3 ? long_length(rng) : length(rng);
    for (int w = words; w > 0; --w) expansion += c.words[word(rng)] + (w > 1 ? " " : "");
    // Plants the text of the calculation query in one rule of each thousand: rules 7, 1007, 2007
    // and so on, which is 10 of 10,000. Generated words hold letters only and abbreviations have
    // no asterisk, so the scan finds it nowhere else.
    if (r % 1000 == 7) expansion += " 12*3";
    QuillomatRule rule;
    rule.uuid = random_uuid();
    rule.set_uuid = set.uuid;
    // With the word "kalomi" and r = 1234 this gives ";kalom34". The number repeats every 100
    // rules and words recur, so two rules may share an abbreviation; the UUID is what tells them
    // apart.
    rule.abbreviation = ";" + c.words[word(rng)].substr(0, 5) + std::to_string(r % 100);
    rule.effective_abbreviation = rule.abbreviation;
    rule.expansion_type = model.intern("text/plain");
    if (r % 3 == 0) rule.description = model.intern(c.words[word(rng)] + " " + c.words[word(rng)]);
    rule.expansion_sha = sha256(expansion);
    model.expansions[rule.expansion_sha].data = zstd_compress(expansion);
    // Both copies are taken before the rule is moved into the model below, which would leave its
    // abbreviation unspecified.
    c.abbreviations.push_back(rule.abbreviation);
    c.expansions.push_back(expansion);
    model.rules[rule.uuid] = std::move(rule);
  }
  c.model = std::make_shared<const QuillomatModel>(std::move(model));
  return c;
}

// Builds the text for one kind of query from fixed positions in the word list, so a corpus gets
// the same query in each benchmark. Kinds 1 and 3 have identical text; they differ only in the
// options the search benchmarks pass, where 3 turns the fuzzy ones on.
std::string query(const search_corpus& c, int kind) {
  switch (kind) {
    case 0: return c.words[10];
    case 1: return c.words[10] + " " + c.words[20];
    case 2: return "\"" + c.words[10] + " " + c.words[20] + "\"";
    case 3: return c.words[10] + " " + c.words[20];
    default: return "12*3";
  }
}

// The names follow the order of the cases in query(). Here kind is a plain array index, so it must
// be 0 to 4, and a new kind needs an entry in both places.
const char* query_name(int kind) {
  static const char* names[] = {"one_word", "two_words", "phrase", "fuzzy", "calculation"};
  return names[kind];
}

void BM_QuickSearch(benchmark::State& state) {
  // Keeps log messages below error level out of the measured time.
  logger().set_level(spdlog::level::err);
  const search_corpus& c = corpus(static_cast<std::size_t>(state.range(0)));
  const int kind = static_cast<int>(state.range(1));
  const std::string text = query(c, kind);
  const std::string options = kind == 3 ? R"({"kind":"quick","options":["fuzzy_abbreviation","fuzzy_expansion"]})"
                                        : R"({"kind":"quick"})";
  QuillomatSearchOwner owner;
  owner.model = c.model;
  std::size_t hits = 0;
  // Stores the result count of the context handed over, which becomes the "hits" counter after the
  // loop. It captures a local by reference, so the owner must not outlive this function.
  owner.keep = [&](std::shared_ptr<QuillomatSearchContext> context) { hits = context->results.size(); };
  create_search_context(owner, text, options);  // fills the model version's cache
  for (auto _ : state) benchmark::DoNotOptimize(create_search_context(owner, text, options));
  state.counters["hits"] = static_cast<double>(hits);
  state.SetLabel(query_name(kind));
}

// The reference: does each rule's abbreviation or expansion hold the query, case-folded.
void BM_SubstringScanReference(benchmark::State& state) {
  const search_corpus& c = corpus(static_cast<std::size_t>(state.range(0)));
  const int kind = static_cast<int>(state.range(1));
  const std::string text = query(c, kind);
  std::size_t found = 0;
  for (auto _ : state) {
    // Reset in each iteration, so the counter reports the matches of one pass and not their sum.
    found = 0;
    for (std::size_t i = 0; i < c.expansions.size(); ++i) {
      std::size_t begin = 0;
      std::size_t end = 0;
      // The expansion is scanned only if the abbreviation does not match, and a rule matching in
      // both counts once.
      if (caseless_find(c.abbreviations[i], text, true, begin, end) ||
          caseless_find(c.expansions[i], text, true, begin, end))
        ++found;
    }
    benchmark::DoNotOptimize(found);
  }
  state.counters["hits"] = static_cast<double>(found);
  state.SetLabel(query_name(kind));
}

// Quick search on 100k and 184k rules of the long-text mix, each query many times: the median
// and the 99th percentile of one search beside the same of the substring scan.
void BM_QuickSearchMix(benchmark::State& state) {
  logger().set_level(spdlog::level::err);
  const search_corpus& c = corpus(static_cast<std::size_t>(state.range(0)), true);
  const int kind = static_cast<int>(state.range(1));
  const std::string text = query(c, kind);
  const std::string options = kind == 3 ? R"({"kind":"quick","options":["fuzzy_abbreviation","fuzzy_expansion"]})"
                                        : R"({"kind":"quick"})";
  QuillomatSearchOwner owner;
  owner.model = c.model;
  owner.keep = [](std::shared_ptr<QuillomatSearchContext>) {};
  create_search_context(owner, text, options);
  std::vector<double> ours;
  std::vector<double> scan;
  for (auto _ : state) {
    // Three iterations of ten rounds give 30 samples of each kind. Search and scan alternate
    // within a round, so a slow phase of the machine touches both. The time the library itself
    // reports covers ten searches plus ten scans; the percentile counters hold the time of one.
    for (int round = 0; round < 10; ++round) {
      auto t = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(create_search_context(owner, text, options));
      ours.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
      t = std::chrono::steady_clock::now();
      std::size_t found = 0;
      for (std::size_t i = 0; i < c.expansions.size(); ++i) {
        std::size_t begin = 0;
        std::size_t end = 0;
        if (caseless_find(c.abbreviations[i], text, true, begin, end) ||
            caseless_find(c.expansions[i], text, true, begin, end))
          ++found;
      }
      benchmark::DoNotOptimize(found);
      scan.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
    }
  }
  // Takes the samples by value, so sorting leaves the caller's order alone. With 30 samples, q =
  // 0.5 picks index 15 and q = 0.99 picks index 29, the slowest one. The vector must not be empty,
  // as size() - 1 would wrap around.
  const auto at = [](std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
  };
  state.counters["p50_ms"] = at(ours, 0.5);
  state.counters["p99_ms"] = at(ours, 0.99);
  state.counters["scan_p50_ms"] = at(scan, 0.5);
  state.counters["scan_p99_ms"] = at(scan, 0.99);
  state.SetLabel(query_name(kind));
}
BENCHMARK(BM_QuickSearchMix)
    ->ArgsProduct({{100000, 184000}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void search_arguments(benchmark::internal::Benchmark* b) {
  for (const long rules : {10000L, 100000L})
    for (long kind = 0; kind < 5; ++kind) b->Args({rules, kind});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_QuickSearch)->Apply(search_arguments);
BENCHMARK(BM_SubstringScanReference)->Apply(search_arguments);

// Two related texts of n code points: the second is the first with every fifth changed.
std::pair<std::u32string, std::u32string> scorer_texts(std::size_t n) {
  // Seeded by the length, so the four scorer benchmarks work on the same pair of texts at a given
  // n.
  std::mt19937 rng(static_cast<unsigned>(n));
  std::uniform_int_distribution<int> letter('a', 'z');
  std::u32string a(n, U'a');
  for (auto& cp : a) cp = static_cast<char32_t>(letter(rng));
  std::u32string b = a;
  // For n = 8 this redraws positions 0 and 5. A redraw may hit the same letter again, so one fifth
  // is the upper limit of what changes.
  for (std::size_t i = 0; i < n; i += 5) b[i] = static_cast<char32_t>(letter(rng));
  return {a, b};
}

// Hyyrö's bit-parallel LCS written out plainly, one pattern table per call.
double reference_indel_ratio(std::u32string_view a, std::u32string_view b) {
  // The shorter text becomes the pattern, which keeps the bit vectors short: 200 code points take
  // 4 words. The ratio is symmetric, so the swap does not alter it.
  if (a.size() > b.size()) std::swap(a, b);
  const std::size_t words = (a.size() + 63) / 64;
  if (words == 0) return b.empty() ? 100.0 : 0.0;
  std::vector<std::uint64_t> table(128 * words, 0);
  // One row of bits per code point, marking where it stands in the pattern. The mask keeps the
  // index inside 128 rows, so the result is exact only for code points below 128, such as the
  // letters of scorer_texts.
  for (std::size_t i = 0; i < a.size(); ++i) table[(a[i] & 127) * words + i / 64] |= std::uint64_t{1} << (i % 64);
  std::vector<std::uint64_t> v(words, ~std::uint64_t{0});
  for (const char32_t cp : b) {
    const std::uint64_t* row = &table[(cp & 127) * words];
    std::uint64_t carry = 0;
    for (std::size_t w = 0; w < words; ++w) {
      const std::uint64_t u = v[w] & row[w];
      const std::uint64_t sum = v[w] + u + carry;
      // Carries the addition into the next word, so the words act as one long integer. An equal
      // sum with a carry coming in means that u was all ones and the addition wrapped fully.
      carry = (sum < v[w]) || (carry && sum == v[w]);
      v[w] = sum | (v[w] - u);
    }
  }
  std::size_t lcs = 0;
  // Each cleared bit within the pattern stands for one code point of the common subsequence. For
  // "ab" against "b" only bit 1 is cleared, so the length is 1 and the ratio is 200 * 1 / 3, about
  // 66.7.
  for (std::size_t i = 0; i < a.size(); ++i) lcs += ((v[i / 64] >> (i % 64)) & 1) == 0;
  return 200.0 * static_cast<double>(lcs) / static_cast<double>(a.size() + b.size());
}

// The partial ratio by its definition, one reference LCS per alignment.
double reference_partial_one_way(std::u32string_view s, std::u32string_view t, bool windows) {
  double best = 0.0;
  const std::size_t m = s.size();
  if (windows)
    for (std::size_t i = 0; i + m <= t.size(); ++i) best = std::max(best, reference_indel_ratio(s, t.substr(i, m)));
  for (std::size_t k = 1; k < m; ++k) {
    best = std::max(best, reference_indel_ratio(s, t.substr(0, k)));
    best = std::max(best, reference_indel_ratio(s, t.substr(t.size() - k)));
  }
  return best;
}

void BM_ReferencePartialRatio(benchmark::State& state) {
  const auto [a, b] = scorer_texts(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(std::max(reference_partial_one_way(a, b, true), reference_partial_one_way(b, a, false)));
}

void BM_FuzzyRatio(benchmark::State& state) {
  const auto [a, b] = scorer_texts(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(internal::fuzzy_ratio(a, b));
}

void BM_FuzzyPartialRatio(benchmark::State& state) {
  const auto [a, b] = scorer_texts(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(internal::fuzzy_partial_ratio(a, b));
}

void BM_ReferenceIndelRatio(benchmark::State& state) {
  const auto [a, b] = scorer_texts(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(reference_indel_ratio(a, b));
}

BENCHMARK(BM_FuzzyRatio)->Arg(8)->Arg(64)->Arg(200)->Arg(2000);
BENCHMARK(BM_FuzzyPartialRatio)->Arg(8)->Arg(64)->Arg(200)->Arg(2000);
BENCHMARK(BM_ReferenceIndelRatio)->Arg(8)->Arg(64)->Arg(200)->Arg(2000);
BENCHMARK(BM_ReferencePartialRatio)->Arg(8)->Arg(64)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
