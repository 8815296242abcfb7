// Model operations over 10k and 100k rules in 1k sets. Each is measured beside a reference:
// the serial std::sort of the same order, the plain copy of the model that merges and
// differences start from, and the bare pass over the rules that a filter makes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "foundation/StringUtilsBytes.h"
#include "model/QuillomatModel.h"
#include "model/QuillomatModelMerge.h"
#include "model/QuillomatModelOrder.h"

namespace {

using namespace quillomat;

// Builds a pair of models for each rule count and times ordering, merging, differencing and
// filtering on them. The benchmark functions take their input from models_of, which builds a size
// on first request and then hands out the same cached pair, so an operation and its reference run
// on identical data. That request stands before the timed loop, which keeps the building out of
// the measured time. The loops treat the models as const and pass a result to DoNotOptimize, so
// the compiler can't drop the work.
constexpr int set_count = 1000;

struct model_pair {
  QuillomatModel base;
  QuillomatModel newer;  // the same records, half of them in a newer version
  uuid_set filter;       // one set in ten
};

// A std::map leaves its nodes in place, so a returned reference stays valid when another size is
// added later. The entry is filled where it lies in the map, which avoids copying a finished pair
// into the cache.
const model_pair& models_of(std::int64_t rule_count) {
  static std::map<std::int64_t, model_pair> cache;
  auto found = cache.find(rule_count);
  if (found != cache.end()) return found->second;

  model_pair& pair = cache[rule_count];
  // Seeding with the rule count repeats the same picks of set, rank and abbreviation for a size in
  // every run. The uuids take nothing from this generator.
  std::mt19937_64 random(rule_count);
  pair.base = QuillomatModel(random_uuid(), make_string_pool());
  QuillomatModel& base = pair.base;
  std::vector<interned_uuid> sets;
  for (int s = 0; s < set_count; ++s) {
    QuillomatSet set;
    set.uuid = random_uuid();
    set.timestamp = from_ticks(10'000 * (1 + s));
    set.host_uuid = base.host_uuid;
    set.name = base.intern("set " + std::to_string(s));
    set.rank = static_cast<double>(random() % 100);
    sets.push_back(set.uuid);
    base.sets.emplace(set.uuid, set);
    // Sets 0, 10, 20 and so on go in, 100 of the 1000, so about a tenth of the rules belong to a
    // filtered set.
    if (s % 10 == 0) pair.filter.insert(set.uuid);
  }
  for (std::int64_t r = 0; r < rule_count; ++r) {
    QuillomatRule rule;
    rule.uuid = random_uuid();
    rule.timestamp = from_ticks(10'000 * (1 + r));
    rule.host_uuid = base.host_uuid;
    rule.set_uuid = sets[random() % sets.size()];
    rule.abbreviation = "abbr" + std::to_string(random() % 100000);
    rule.expansion_type = base.intern("text/plain");
    // With 8 ranks for an average of 10 rules per set at 10'000 rules, or 100 at 100'000, equal
    // ranks within a set are common.
    rule.rank = static_cast<double>(random() % 8);
    // The text holds the rule number, so each rule brings its own expansion and that table grows
    // as fast as the rules.
    const std::string data = "expansion " + std::to_string(r);
    rule.expansion_sha = sha256(data);
    base.expansions.emplace(rule.expansion_sha, QuillomatExpansion{data});
    base.rules.emplace(rule.uuid, rule);
  }
  // Needs the finished sets and rules, and comes before the copy below so that both models carry
  // the grouping.
  base.grouped_rules = rules_grouped_by_set_uuid_and_ordered_by_rank(base);

  pair.newer = base;
  bool flip = false;
  for (auto& [uuid, rule] : pair.newer.rules.writable()) {
    // flip turns true on the first rule and then alternates: of 10'000 rules, 5'000 move ahead by
    // 10'000 ticks and the others stay equal in both models.
    if ((flip = !flip)) rule.timestamp += ticks{10'000};
  }
  return pair;
}

void BM_rules_grouped_by_set_uuid_and_ordered_by_rank(benchmark::State& state) {
  const QuillomatModel& model = models_of(state.range(0)).base;
  for (auto _ : state) benchmark::DoNotOptimize(rules_grouped_by_set_uuid_and_ordered_by_rank(model));
  state.SetComplexityN(state.range(0));
}

// Reference: the same order by a serial std::sort with the set rank looked up per comparison.
void BM_reference_std_sort_grouped(benchmark::State& state) {
  const QuillomatModel& model = models_of(state.range(0)).base;
  for (auto _ : state) {
    // Filled anew in every iteration, since sorting the previous vector again would measure input
    // already in order. Sorting pointers leaves the shared model untouched.
    std::vector<const QuillomatRule*> rules;
    rules.reserve(model.rules.size());
    for (const auto& [uuid, rule] : model.rules) rules.push_back(&rule);
    std::sort(rules.begin(), rules.end(), [&](const QuillomatRule* a, const QuillomatRule* b) {
      // Comparing set uuids first brings the rules of one set together; rule_rank_less decides
      // only between rules of the same set.
      if (a->set_uuid != b->set_uuid) return uuid_less{}(a->set_uuid, b->set_uuid);
      return internal::rule_rank_less(model, *a, *b);
    });
    benchmark::DoNotOptimize(rules.data());
  }
  state.SetComplexityN(state.range(0));
}

void BM_reference_model_copy(benchmark::State& state) {
  const QuillomatModel& model = models_of(state.range(0)).base;
  for (auto _ : state) {
    QuillomatModel copy(model);
    benchmark::DoNotOptimize(copy.rules.size());
  }
  state.SetComplexityN(state.range(0));
}

// Reference: one pass over the rules testing the filter, the least any filter must do.
void BM_reference_scan_rules(benchmark::State& state) {
  const model_pair& pair = models_of(state.range(0));
  for (auto _ : state) {
    std::size_t hits = 0;
    for (const auto& [uuid, rule] : pair.base.rules) {
      // The tests stop at the first match. A rule of a filtered set matches at the second; the
      // others, about 9'000 of 10'000, go through all three.
      hits += pair.filter.contains(rule.uuid) || pair.filter.contains(rule.set_uuid) ||
              pair.filter.contains(rule.host_uuid);
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetComplexityN(state.range(0));
}

void BM_merge_model(benchmark::State& state) {
  const model_pair& pair = models_of(state.range(0));
  for (auto _ : state) {
    QuillomatModel merged = internal::merge_model(pair.base, pair.newer);
    benchmark::DoNotOptimize(merged.rules.size());
  }
  state.SetComplexityN(state.range(0));
}

void BM_model_difference(benchmark::State& state) {
  const model_pair& pair = models_of(state.range(0));
  for (auto _ : state) {
    // The newer model is the first argument here, the reverse of the merge above.
    QuillomatModel diff = model_difference(pair.newer, pair.base);
    benchmark::DoNotOptimize(diff.rules.size());
  }
  state.SetComplexityN(state.range(0));
}

void BM_filter_model(benchmark::State& state) {
  const model_pair& pair = models_of(state.range(0));
  for (auto _ : state) {
    QuillomatModel filtered = internal::filter_model(pair.base, pair.filter);
    benchmark::DoNotOptimize(filtered.rules.size());
  }
  state.SetComplexityN(state.range(0));
}

// Starts without an arrow because it is written after one. Sharing the sizes and the unit keeps
// the rows comparable, and the fit to N log N uses the N that each function sets with
// SetComplexityN.
#define MODEL_SIZES Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNLogN)

// UseRealTime reports by wall clock. The default CPU time covers the main thread, so work done on
// other threads would not show in it.
BENCHMARK(BM_rules_grouped_by_set_uuid_and_ordered_by_rank)->MODEL_SIZES->UseRealTime();
BENCHMARK(BM_reference_std_sort_grouped)->MODEL_SIZES;
BENCHMARK(BM_reference_model_copy)->MODEL_SIZES;
BENCHMARK(BM_merge_model)->MODEL_SIZES->UseRealTime();
BENCHMARK(BM_model_difference)->MODEL_SIZES->UseRealTime();
BENCHMARK(BM_reference_scan_rules)->MODEL_SIZES;
BENCHMARK(BM_filter_model)->MODEL_SIZES->UseRealTime();

}  // namespace
