// Matching over 100k rules, each beside a floor measured in the same run:
// - find_expansion on 30 bytes of typing, against probing every candidate suffix in an
//   absl::flat_hash_map plus one bare ICU match per regex rule and candidate; with and
//   without 100 regex rules;
// - find_expansion plus perform_expansion of a plain-text rule, the pair a host call makes,
//   beside the find_and_expand_abbreviation export (one call and the two-call pair) and the
//   evaluation context alone;
// - make_expansion_model at 10k and 100k rules, against std::sort of the abbreviations;
// - find_expansion on 10 and 1,000 bytes of typing with 0, 100 and 1,000 regex rules beside
//   the literal ones, a literal hit and a miss; make_expansion_model with those regex rules.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <tuple>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <unicode/regex.h>

#include <filesystem>

#include "core/QuillomatCoreContext.h"
#include "core/QuillomatCoreEvaluation.h"
#include "foundation/StringUtilsBytes.h"
#include "quillomat/quillomat.h"
#include "foundation/StringUtilsUnicode.h"
#include "foundation/StringUtilsUtf8.h"
#include "lang/QuillomatLangContext.h"
#include "match/QuillomatExpansion.h"
#include "model/QuillomatModel.h"
#include "model/QuillomatModelOrder.h"
#include "platform/ProcessMemory.h"

namespace {

using namespace quillomat;

std::string letters(std::uint64_t n) {
  std::string s;
  do {
    s.push_back(static_cast<char>('a' + n % 26));
    n /= 26;
  } while (n != 0);
  return s;
}

struct bench_model {
  QuillomatModel model;
  std::vector<std::string> abbreviations;
  std::vector<std::string> regexes;
  expansion_model_ptr em;
};

// 100 sets; every third waits for a word break, every fifth applies the typed case. The regexes
// end in x, y or z, which typing seldom ends with, or (`ending_anywhere`) in a word character
// or a space, so that every typed text is scanned.
bench_model& model_of(std::int64_t rule_count, std::int64_t regex_count, bool ending_anywhere = false) {
  static std::map<std::tuple<std::int64_t, std::int64_t, bool>, bench_model> cache;
  auto key = std::make_tuple(rule_count, regex_count, ending_anywhere);
  if (auto found = cache.find(key); found != cache.end()) return found->second;
  bench_model& b = cache[key];
  b.model = QuillomatModel(random_uuid(), make_string_pool());
  std::mt19937_64 random(42);
  std::vector<interned_uuid> sets;
  for (int s = 0; s < 100; ++s) {
    QuillomatSet set;
    set.uuid = random_uuid();
    set.timestamp = from_ticks(10'000 * (1 + s));
    set.name = b.model.intern("set " + std::to_string(s));
    set.rank = static_cast<double>(s);
    set.applications = {{"*", true}};
    set.expand = s % 3 == 0 ? internal::expand_mode::at_word_break : internal::expand_mode::on_match;
    set.letter_case = s % 5 == 0 ? internal::case_mode::apply : internal::case_mode::match;
    sets.push_back(set.uuid);
    b.model.sets.emplace(set.uuid, set);
  }
  for (std::int64_t r = 0; r < rule_count; ++r) {
    QuillomatRule rule;
    rule.uuid = random_uuid();
    rule.timestamp = from_ticks(10'000 * (1 + r));
    rule.set_uuid = sets[static_cast<std::size_t>(r) % sets.size()];
    rule.rank = static_cast<double>(random() % 8);
    if (r < regex_count) {
      rule.is_regex = true;
      rule.abbreviation = "q" + letters(static_cast<std::uint64_t>(r)) + (ending_anywhere ? "\\d*[\\w ]" : "\\d+[xyz]");
      b.regexes.push_back(rule.abbreviation);
    } else {
      // Distinct: a letter prefix that no other abbreviation extends.
      rule.abbreviation = ";" + letters(static_cast<std::uint64_t>(r) * 7919 % 1'000'003);
      b.abbreviations.push_back(rule.abbreviation);
    }
    const std::string data = "expansion number " + std::to_string(r);
    rule.expansion_sha = sha256(data);
    rule.expansion_type = b.model.intern("text/plain");
    b.model.expansions.emplace(rule.expansion_sha, QuillomatExpansion{zstd_compress(data)});
    b.model.rules.emplace(rule.uuid, std::move(rule));
  }
  b.model.grouped_rules = rules_grouped_by_set_uuid_and_ordered_by_rank(b.model);
  b.em = make_expansion_model(b.model);
  for (const QuillomatExpansionCache& cache : b.em->caches)
    if (cache.regex_prefilter) cache.regex_prefilter->compiled->wait();
  return b;
}

// 30 bytes each: typed words ending in a hit, a word-break hit, a miss.
std::vector<std::string> typed_texts(const bench_model& b) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < 8; ++i) {
    std::string hit = b.abbreviations[i * 997 % b.abbreviations.size()];
    std::string text = "hello there my friend " + hit;
    if (i % 2 == 1) text += " ";
    if (i % 4 == 3) text = "hello there my friend zzzzzz";
    text.resize(30, '.');
    texts.push_back(text);
  }
  return texts;
}

void BM_find_expansion(benchmark::State& state, bool with_regex) {
  bench_model& b = model_of(100'000, with_regex ? 100 : 0);
  const auto texts = typed_texts(b);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(find_expansion(*b.em, texts[i++ % texts.size()], "*"));
  }
}

// Floor: the suffix probes alone and one ICU match per regex and candidate.
void BM_find_expansion_floor(benchmark::State& state, bool with_regex) {
  bench_model& b = model_of(100'000, with_regex ? 100 : 0);
  absl::flat_hash_map<std::string, int> map;
  for (std::size_t k = 0; k < b.abbreviations.size(); ++k) map.emplace(b.abbreviations[k], static_cast<int>(k));
  std::vector<std::unique_ptr<icu::RegexMatcher>> matchers;
  for (const auto& pattern : b.regexes) {
    UErrorCode status = U_ZERO_ERROR;
    matchers.emplace_back(new icu::RegexMatcher(icu::UnicodeString::fromUTF8(pattern), 0, status));
  }
  const auto texts = typed_texts(b);
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string_view text = texts[i++ % texts.size()];
    int found = -1;
    std::size_t start = 0;
    for (utf8_iterator it = utf8_iterator_begin(text), end = utf8_iterator_end(text);; ++it) {
      const bool at_end = it == end;
      if (at_end || is_word_break_code_point(*it)) {
        const std::string_view suffix = text.substr(start);
        if (auto hit = map.find(absl::string_view(suffix.data(), suffix.size())); hit != map.end() && found < 0) found = hit->second;
        if (!matchers.empty()) {
          const icu::UnicodeString u = icu::UnicodeString::fromUTF8(
              icu::StringPiece(suffix.data(), static_cast<int32_t>(suffix.size())));
          for (auto& m : matchers) {
            UErrorCode status = U_ZERO_ERROR;
            m->reset(u);
            benchmark::DoNotOptimize(m->find(0, status));
          }
        }
        if (at_end) break;
        start = it.offset() + 1;
      }
    }
    benchmark::DoNotOptimize(found);
  }
}

BENCHMARK_CAPTURE(BM_find_expansion, with_regex, true);
BENCHMARK_CAPTURE(BM_find_expansion_floor, with_regex, true);
BENCHMARK_CAPTURE(BM_find_expansion, literal_only, false);
BENCHMARK_CAPTURE(BM_find_expansion_floor, literal_only, false);

// What one find-and-expand call does below the export: find, then expand a plain text.
void BM_find_and_perform(benchmark::State& state) {
  bench_model& b = model_of(100'000, 100);
  const std::string typed = "hello there " + b.abbreviations[12345] + " ";
  if (is_nil(find_expansion(*b.em, typed, "*"))) state.SkipWithError("the typed text finds no rule");
  // The export makes its contexts from a seed kept per model as well.
  const internal::QuillomatLangContextSeed seed = internal::make_evaluation_context_seed(b.model);
  for (auto _ : state) {
    const interned_uuid rule = find_expansion(*b.em, typed, "*");
    auto context = internal::make_evaluation_context(seed, rule, "*");
    benchmark::DoNotOptimize(perform_expansion(*b.em, b.model, typed, "*", rule, context));
  }
}
BENCHMARK(BM_find_and_perform)->Repetitions(5)->ReportAggregatesOnly(true);

// The context alone, with its new (not interned) UUID.
void BM_evaluation_context_from_seed(benchmark::State& state) {
  bench_model& b = model_of(100'000, 100);
  const internal::QuillomatLangContextSeed seed = internal::make_evaluation_context_seed(b.model);
  const interned_uuid rule = find_expansion(*b.em, "hello there " + b.abbreviations[12345] + " ", "*");
  for (auto _ : state) benchmark::DoNotOptimize(internal::make_evaluation_context(seed, rule, "*"));
}
BENCHMARK(BM_evaluation_context_from_seed);

// The export on an initialised core, buffer big enough, beside the two-call pair (size, then
// copy from the held result). Compare with BM_find_and_perform for the export's own cost.
bool core_with_rules() {
  static const bool ready = [] {
    const auto dir = std::filesystem::temp_directory_path() / ("quillomat-bench-match-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    if (set_quillomat_base_dirs_without_synced_dirs(dir.string().c_str()) != 0) return false;
    bench_model& b = model_of(100'000, 100);
    QuillomatCoreContext& c = internal::core_context();
    std::lock_guard lock(c.core_mutex);
    QuillomatModel model = b.model;
    model.host_uuid = c.host_uuid;
    c.model = std::make_shared<const QuillomatModel>(std::move(model));
    internal::install_expansion_model(c);
    internal::publish_snapshot(c);
    return true;
  }();
  return ready;
}

void BM_find_and_expand_export(benchmark::State& state) {
  if (!core_with_rules()) return state.SkipWithError("no core");
  const std::string typed = "hello there " + model_of(100'000, 100).abbreviations[12345] + " ";
  char buf[256];
  char rule[40];
  std::uint64_t counts[5];
  for (auto _ : state) {
    benchmark::DoNotOptimize(::find_and_expand_abbreviation(typed.c_str(), "*", buf, sizeof buf, rule, nullptr, nullptr,
                                                            &counts[0], &counts[1], &counts[2], &counts[3],
                                                            &counts[4]));
  }
}
BENCHMARK(BM_find_and_expand_export)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_find_and_expand_export_two_calls(benchmark::State& state) {
  if (!core_with_rules()) return state.SkipWithError("no core");
  const std::string typed = "hello there " + model_of(100'000, 100).abbreviations[12345] + " ";
  char buf[256];
  for (auto _ : state) {
    const std::size_t n = ::find_and_expand_abbreviation(typed.c_str(), "*", nullptr, 0, nullptr, nullptr, nullptr,
                                                         nullptr, nullptr, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(::find_and_expand_abbreviation(typed.c_str(), "*", buf, n, nullptr, nullptr, nullptr,
                                                            nullptr, nullptr, nullptr, nullptr, nullptr));
  }
}
BENCHMARK(BM_find_and_expand_export_two_calls)->Repetitions(5)->ReportAggregatesOnly(true);

// What stays behind: the resident set after a million find-and-expand calls and a million
// evaluations through the exports, both after malloc_trim, beside the resident set after the
// first thousand of each (goal: within 1 MiB). One iteration; the counters are the figures.
void BM_resident_after_a_million_calls(benchmark::State& state) {
  if (!core_with_rules()) return state.SkipWithError("no core");
  const std::string typed = "hello there " + model_of(100'000, 100).abbreviations[12345] + " ";
  char buf[256];
  char context[40];
  auto call = [&] {
    benchmark::DoNotOptimize(::find_and_expand_abbreviation(typed.c_str(), "*", buf, sizeof buf, nullptr, nullptr,
                                                            context, nullptr, nullptr, nullptr, nullptr, nullptr));
    benchmark::DoNotOptimize(::evaluate_quillomat_lang("{/Upper hi} {{n=1}}{{n}}", "*", "", buf, sizeof buf, context));
  };
  auto resident = [] {
    platform::release_free_heap_memory();
    return static_cast<double>(platform::read_process_memory().working_set);
  };
  const std::int64_t calls = state.range(0);
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) call();
    const double first = resident();
    for (std::int64_t i = 1000; i < calls; ++i) call();
    const double after = resident();
    state.counters["rss_first_1k_MiB"] = first / 1048576.0;
    state.counters["rss_after_MiB"] = after / 1048576.0;
    state.counters["growth_KiB"] = (after - first) / 1024.0;
  }
  state.SetItemsProcessed(state.iterations() * calls * 2);
}
BENCHMARK(BM_resident_after_a_million_calls)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_make_expansion_model(benchmark::State& state) {
  bench_model& b = model_of(state.range(0), 0);
  for (auto _ : state) benchmark::DoNotOptimize(make_expansion_model(b.model, b.em.get()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_make_expansion_model)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_make_expansion_model_sort_floor(benchmark::State& state) {
  bench_model& b = model_of(state.range(0), 0);
  for (auto _ : state) {
    std::vector<std::string> copy = b.abbreviations;
    std::sort(copy.begin(), copy.end());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_make_expansion_model_sort_floor)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Complexity();

// Typing of `bytes` bytes that ends in a literal abbreviation of the model (after a word
// break) or in no abbreviation; 256 different texts, so the regex memo never answers.
std::vector<std::string> long_typed_texts(const bench_model& b, std::size_t bytes, bool hit) {
  static const char* const words[] = {"hello", "there", "my", "friend", "meet", "at", "10", "on", "the", "3rd",
                                      "floor", "qa", "x2", "über", "straße"};
  std::vector<std::string> texts;
  std::mt19937_64 random(7);
  for (std::size_t i = 0; i < 256; ++i) {
    const std::string end = hit ? b.abbreviations[i * 997 % b.abbreviations.size()] + " " : " zzzzzz" + std::to_string(i);
    std::string text;
    while (text.size() + end.size() < bytes) {
      text += words[random() % std::size(words)];
      text += ' ';
    }
    text = text.substr(text.size() + end.size() - std::min(text.size() + end.size(), bytes));
    while (!text.empty() && internal::utf8_is_continuation(static_cast<unsigned char>(text.front()))) text.erase(0, 1);
    texts.push_back(text + end);
  }
  return texts;
}

// Arguments: typed bytes, regex rules, literal hit (1) or miss (0), regexes that may end where
// any typing ends (1). The literal rules are the same 10k in every case.
void BM_find_expansion_typed(benchmark::State& state) {
  const std::int64_t regexes = state.range(1);
  bench_model& b = model_of(10'000 + regexes, regexes, state.range(3) != 0);
  const auto texts = long_typed_texts(b, static_cast<std::size_t>(state.range(0)), state.range(2) != 0);
  if (state.range(2) != 0 && is_nil(find_expansion(*b.em, texts[0], "*"))) state.SkipWithError("no hit");
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(find_expansion(*b.em, texts[i++ % texts.size()], "*"));
}
BENCHMARK(BM_find_expansion_typed)
    ->ArgsProduct({{10, 1000}, {0, 100, 1000}, {0, 1}, {0, 1}})
    ->ArgNames({"bytes", "regexes", "hit", "ending_anywhere"});

// The rules that could apply to the typed text, call by call: the median and the 99th
// percentile of single calls, beside those of find_expansion on the same texts.
void BM_find_applicable_tail(benchmark::State& state) {
  const std::int64_t regexes = state.range(1);
  bench_model& b = model_of(10'000 + regexes, regexes);
  const auto texts = long_typed_texts(b, static_cast<std::size_t>(state.range(0)), true);
  std::vector<double> applicable, lookup;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& text = texts[i++ % texts.size()];
    auto t = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(find_applicable_expansions(*b.em, text, "*", 10));
    applicable.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t).count());
    t = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(find_expansion(*b.em, text, "*"));
    lookup.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t).count());
  }
  const auto at = [](std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
  };
  state.counters["p50_us"] = at(applicable, 0.5);
  state.counters["p99_us"] = at(applicable, 0.99);
  state.counters["lookup_p50_us"] = at(lookup, 0.5);
  state.counters["lookup_p99_us"] = at(lookup, 0.99);
}
BENCHMARK(BM_find_applicable_tail)->ArgsProduct({{10, 1000}, {0, 100}})->ArgNames({"bytes", "regexes"});

// Building the tables with regex rules: from scratch (each regex compiled, the prefilter
// built) and from the previous tables (the prefilter of unchanged regexes taken over). The
// build returns before the prefilter's databases are compiled (compiled:0, the cost to its
// caller), or after (compiled:1, the whole work).
void BM_make_expansion_model_regex(benchmark::State& state) {
  const std::int64_t regexes = state.range(0);
  bench_model& b = model_of(10'000 + regexes, regexes);
  const bool reuse = state.range(1) != 0;
  const bool compiled = state.range(2) != 0;
  for (auto _ : state) {
    expansion_model_ptr em = make_expansion_model(b.model, reuse ? b.em.get() : nullptr);
    if (compiled)
      for (const QuillomatExpansionCache& cache : em->caches)
        if (cache.regex_prefilter) cache.regex_prefilter->compiled->wait();
    benchmark::DoNotOptimize(em);
    state.PauseTiming();
    em.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_make_expansion_model_regex)
    ->ArgsProduct({{0, 100, 1000}, {0, 1}, {0, 1}})
    ->ArgNames({"regexes", "previous", "compiled"})
    ->Unit(benchmark::kMillisecond);

// The prefilter's share of the build from scratch: every cache's prefilter built again, as the
// build does it (the second cache of the same regexes takes over the first one's). The build
// without the prefilter costs BM_make_expansion_model_regex/previous:0 less this.
void BM_make_expansion_model_regex_prefilter_part(benchmark::State& state) {
  const std::int64_t regexes = state.range(0);
  bench_model& b = model_of(10'000 + regexes, regexes);
  expansion_model_ptr em = make_expansion_model(b.model);
  for (auto _ : state) {
    for (QuillomatExpansionCache& cache : em->caches) cache.regex_prefilter.reset();
    for (QuillomatExpansionCache& cache : em->caches) {
      cache.regex_prefilter = internal::build_regex_prefilter(*em, cache);
      if (cache.regex_prefilter) cache.regex_prefilter->compiled->wait();
    }
    benchmark::DoNotOptimize(em->caches.front().regex_prefilter);
  }
}
BENCHMARK(BM_make_expansion_model_regex_prefilter_part)
    ->Arg(100)
    ->Arg(1000)
    ->ArgNames({"regexes"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
