// The import landing of 10k and 100k items into a core of 100k rules: first as new rules,
// then the same items again, all found live. From 10k to 100k items the time should grow
// about tenfold (linear), not a hundredfold: every lookup is one probe of an index built
// once per import.

#include <benchmark/benchmark.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Logger.h"
#include "import/QuillomatImportLanding.h"
#include "model/QuillomatModel.h"
#include "model/QuillomatModelImport.h"

namespace {

using namespace quillomat;

// Measures an import landing purely in memory, on a core whose model the benchmarks set directly.
// core_of_100k builds the starting model once, and both benchmarks copy it into a BenchCore.
// land_items then runs a whole import: it opens a landing, fills and finishes one set after
// another, and lands them together. Resetting the model before each timed run keeps one iteration
// from changing the input of the next.
constexpr int core_rules = 100'000;
constexpr int core_sets = 100;
constexpr int import_sets = 10;

class BenchCore : public QuillomatImportCore {
 public:
  bool initialized() const override { return true; }
  std::unique_lock<std::mutex> lock_core() override { return std::unique_lock<std::mutex>(mutex_); }
  const QuillomatModel& core_model() const override { return model; }
  void replace_core_model(QuillomatModel m, const QuillomatModel&) override { model = std::move(m); }
  // Reports success without saving anything, so no database time enters the measurement.
  bool sync_after_import() override { return true; }
  QuillomatModel model;

 private:
  std::mutex mutex_;
};

const QuillomatModel& core_of_100k() {
  static const QuillomatModel model = [] {
    QuillomatModel m(random_uuid(), make_string_pool());
    std::vector<QuillomatSet> sets;
    for (int s = 0; s < core_sets; ++s) {
      QuillomatSet set = internal::import_make_abbreviation_set(m, "core set " + std::to_string(s));
      m.sets.emplace(set.uuid, set);
      sets.push_back(set);
    }
    for (int r = 0; r < core_rules; ++r) {
      // Rule 250 goes to set 50; each set ends up with 1000 rules.
      QuillomatRule rule = internal::import_make_text_rule(m, sets[r % core_sets], "core" + std::to_string(r),
                                                           "core expansion " + std::to_string(r));
      m.rules.emplace(rule.uuid, rule);
    }
    return m;
  }();
  return model;
}

void land_items(BenchCore& core, std::int64_t items) {
  // The done line is logged once per run.
  const auto level = logger().level();
  // The level belongs to the shared logger, so it is put back at the end of the function.
  logger().set_level(spdlog::level::off);
  QuillomatImportLanding landing(core, csv_importer_kind);
  // Items should be a multiple of 10, as the division drops a remainder: 10'000 items give 1000
  // per set.
  const std::int64_t per_set = items / import_sets;
  for (int s = 0; s < import_sets; ++s) {
    const auto set = landing.target_set("imported " + std::to_string(s));
    for (std::int64_t i = 0; i < per_set; ++i) {
      // Abbreviations repeat across the sets while expansions don't: item 7 of set 3 is "item7"
      // with "imported expansion 3 7".
      const std::string abbreviation = "item" + std::to_string(i);
      const std::string expansion = "imported expansion " + std::to_string(s) + " " + std::to_string(i);
      landing.add_item(set, {abbreviation, expansion});
    }
    landing.finish_set(set);
  }
  benchmark::DoNotOptimize(landing.land());
  logger().set_level(level);
}

void BM_landing_new_items(benchmark::State& state) {
  BenchCore core;
  for (auto _ : state) {
    state.PauseTiming();
    // Without this reset, the second iteration would find the items of the first and no longer
    // measure new ones. The copy is made while the timer is paused.
    core.model = core_of_100k();
    state.ResumeTiming();
    land_items(core, state.range(0));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_landing_same_items_again(benchmark::State& state) {
  BenchCore core;
  core.model = core_of_100k();
  // This untimed first landing uses the same count, and so the same names and texts, as the timed
  // ones, which therefore meet their items in the core.
  land_items(core, state.range(0));
  const QuillomatModel landed = core.model;
  for (auto _ : state) {
    state.PauseTiming();
    core.model = landed;
    state.ResumeTiming();
    land_items(core, state.range(0));
  }
  // Gives items per second; linear growth shows as about the same rate at both sizes.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_landing_new_items)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_landing_same_items_again)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
