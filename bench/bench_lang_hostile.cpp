// Short hostile templates through evaluate_quillomat_lang on an initialised core, each beside an
// ordinary template in the same run: the time of one evaluation and the peak resident memory
// it reached ("peak_MB", the process's high-water mark reset before it; "rss_before_MB" what
// the process held when it began, the earlier templates' kept contexts included). Goal: every template
// of at most 1 KB ends within 1 s and under 256 MB. "after_flood_ordinary" and
// "after_flood_hello" are the ordinary templates evaluated after the variable flood, to be
// compared with "ordinary" and "hello". BM_OrdinaryTemplate gives the ordinary templates' mean
// time over many calls, on a fresh core (before the hostile ones) and after them.
//
// BM_DistinctVariableValues: evaluations that each store a new long value of one variable;
// "rss_growth_MB" is what the process holds afterwards beyond what it held before (the
// model's string pool keeps every value it was given).
//
// Also the memory left behind by expansions and evaluations: "rss_growth_kB" is the resident
// memory after the run's calls less the one after the first thousand, both after giving the
// heap's free pages back (goal at 1M each: under 1 MB).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/QuillomatCoreContext.h"
#include "core/QuillomatCoreEvaluation.h"
#include "core/QuillomatCoreLogging.h"
#include "model/QuillomatModelImport.h"
#include "model/QuillomatModelOrder.h"
#include "platform/ProcessMemory.h"
#include "quillomat/quillomat.h"

namespace {

using namespace quillomat;

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

std::string flood_template() {
  std::string flood = "{{a={/Repeat 8388608|ab}}}";
  for (char name = 'b'; name <= 'u'; ++name) flood += std::string("{{") + name + "={{a}}}}";
  return flood;
}

struct hostile_case {
  const char* name;
  std::string text;
};

const std::vector<hostile_case>& cases() {
  static const std::vector<hostile_case> all = [] {
    std::vector<hostile_case> c;
    c.push_back({"ordinary", "Dear {{?Name}},{tab}thanks for {/Uppercase order} {{n=3}}{{n}} on {DD}.{MM}.{YYYY}"});
    c.push_back({"hello", "hello {{zz}}"});
    c.push_back({"flood", flood_template()});
    c.push_back({"after_flood_ordinary", c[0].text});
    c.push_back({"after_flood_hello", c[1].text});
    std::string flood60 = "{{a={/Repeat 8388608|ab}}}";
    for (int i = 0; i < 60; ++i) flood60 += "{{v" + std::to_string(i) + "={{a}}}}";
    c.push_back({"flood_60", flood60});
    c.push_back({"length_sort_repeat_x26", repeated("{/Length {/Sort {/Repeat 8388608|b\n}}}", 26)});
    c.push_back({"regex_count_8MB_x26", "{{t={/Repeat 8388608|a}}}" + repeated("{/Count |a||{{t}}}", 26)});
    c.push_back({"catastrophic_x20", repeated("{/Regex |(a+)+$|x||" + std::string(28, 'a') + "!}", 20)});
    c.push_back({"replace_chain", "{/Replace |x|" + std::string(100, 'x') + "|x|" + std::string(100, 'x') +
                                      "|x|" + std::string(100, 'x') + "||x}"});
    c.push_back({"mid_of_limit", "{/Mid 1|5|{/Repeat 16777216|a}}"});
    c.push_back({"length_of_repeat_above_limit", "{/Length {/Repeat 8388609|ab}}"});
    c.push_back({"upper_x30", repeated("{/Uppercase {/Repeat 4194304|ab}}", 30)});
    for (const auto& entry : c)
      if (entry.text.size() > 1024) {
        std::fprintf(stderr, "template %s has %zu bytes, more than 1 KB\n", entry.name, entry.text.size());
        std::abort();
      }
    return c;
  }();
  return all;
}

// The core on a fresh base directory of its own, once per process.
void ensure_core() {
  static const bool ready = [] {
    internal::set_log_levels("error", "error");
    const auto base = std::filesystem::temp_directory_path() / ("quillomat-bench-hostile-" + std::to_string(::getpid()));
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base);
    if (set_quillomat_base_dirs_without_synced_dirs(base.string().c_str()) != 0) return false;
    // One rule to expand: "bench".
    QuillomatCoreContext& core = internal::core_context();
    std::lock_guard lock(core.core_mutex);
    QuillomatModel model = *core.model;
    QuillomatSet set = internal::import_make_abbreviation_set(model, "Bench");
    model.sets.emplace(set.uuid, set);
    QuillomatRule rule = internal::import_make_text_rule(model, set, "bench", "Kind regards, {{who=Ann}}{{who}}");
    model.rules.emplace(rule.uuid, std::move(rule));
    model.grouped_rules = rules_grouped_by_set_uuid_and_ordered_by_rank(model);
    core.model = std::make_shared<const QuillomatModel>(std::move(model));
    internal::install_expansion_model(core);
    internal::publish_snapshot(core);
    return true;
  }();
  if (!ready) std::abort();
}

std::size_t evaluate(const std::string& text, std::vector<char>& buffer) {
  const std::size_t n = ::evaluate_quillomat_lang(text.c_str(), "*", "", nullptr, 0, nullptr);
  if (buffer.size() < n) buffer.resize(n);
  ::evaluate_quillomat_lang(text.c_str(), "*", "", buffer.data(), buffer.size(), nullptr);
  return n;
}

void reset_peak_memory() {
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

// Many calls of an ordinary template: its mean time.
void BM_OrdinaryTemplate(benchmark::State& state) {
  ensure_core();
  const hostile_case& c = cases()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(c.name);
  std::vector<char> buffer;
  for (auto _ : state) benchmark::DoNotOptimize(evaluate(c.text, buffer));
}
// Registered first: on a fresh core, before any hostile template ran.
BENCHMARK(BM_OrdinaryTemplate)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_HostileTemplate(benchmark::State& state) {
  ensure_core();
  const hostile_case& c = cases()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(c.name);
  std::vector<char> buffer;
  double seconds = 0;
  std::uint64_t peak = 0;
  std::uint64_t before = 0;
  for (auto _ : state) {
    platform::release_free_heap_memory();
    reset_peak_memory();
    before = std::max(before, platform::read_process_memory().working_set);
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(evaluate(c.text, buffer));
    seconds = std::max(seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    peak = std::max(peak, platform::read_process_memory().peak_working_set);
  }
  state.counters["max_s"] = seconds;
  state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["rss_before_MB"] = static_cast<double>(before) / 1e6;
  state.counters["template_bytes"] = static_cast<double>(c.text.size());
}
// In order: the flood runs before the ordinary template evaluated after it.
BENCHMARK(BM_HostileTemplate)->DenseRange(0, 12)->Iterations(3)->Unit(benchmark::kMillisecond);

// The ordinary templates again, after every hostile one.
void BM_OrdinaryTemplateAfterHostile(benchmark::State& state) { BM_OrdinaryTemplate(state); }
BENCHMARK(BM_OrdinaryTemplateAfterHostile)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

std::uint64_t settled_rss() {
  platform::release_free_heap_memory();
  return platform::read_process_memory().working_set;
}

// state.range(0) evaluations, each setting one variable (the flood's, so that its scope has
// room) to a new value of 14 MB.
void BM_DistinctVariableValues(benchmark::State& state) {
  ensure_core();
  std::vector<char> buffer;
  for (auto _ : state) {
    const std::uint64_t before = settled_rss();
    for (std::int64_t i = 0; i < state.range(0); ++i)
      evaluate("{{a=" + std::to_string(i) + "{/Repeat 7000000|ab}}}", buffer);
    state.counters["rss_growth_MB"] = (static_cast<double>(settled_rss()) - static_cast<double>(before)) / 1e6;
  }
}
BENCHMARK(BM_DistinctVariableValues)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);

// state.range(0) expansions of a rule and as many evaluations of a template with a variable.
void BM_RetainedMemory(benchmark::State& state) {
  ensure_core();
  std::vector<char> buffer(4096);
  const std::string input = "{{greeting=hi}}{{greeting}} there";
  auto one_round = [&] {
    char rule[40], mime[256], context[40];
    std::uint64_t counts[5];
    ::find_and_expand_abbreviation("x bench ", "*", buffer.data(), buffer.size(), rule, mime, context, &counts[0],
                                   &counts[1], &counts[2], &counts[3], &counts[4]);
    ::evaluate_quillomat_lang(input.c_str(), "*", "", buffer.data(), buffer.size(), context);
  };
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 1000; ++i) one_round();
    const std::uint64_t after_first_thousand = settled_rss();
    state.ResumeTiming();
    for (std::int64_t i = 1000; i < state.range(0); ++i) one_round();
    state.PauseTiming();
    const std::uint64_t after_all = settled_rss();
    state.counters["rss_growth_kB"] =
        (static_cast<double>(after_all) - static_cast<double>(after_first_thousand)) / 1024.0;
    state.ResumeTiming();
  }
  state.counters["calls_each"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_RetainedMemory)->Arg(100'000)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
