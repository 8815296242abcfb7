// Set package write and read of 10k and 100k rules in 100 sets, each beside its reference in
// the same run: the bare zstd, scrambler and SHA-256 over the same payload text (write), and
// SHA-256, scrambler and zstd decompression of the same stored bytes (read). The package adds
// the header, the prefix and the checks; the reference is what any package format must pay.

#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "foundation/StringUtilsBytes.h"
#include "import/QuillomatQsetFile.h"
#include "model/QuillomatJSONModel.h"
#include "model/QuillomatModel.h"
#include "model/QuillomatModelImport.h"
#include "model/QuillomatModelOrder.h"

namespace {

using namespace quillomat;

// Times writing and reading a package against the bare steps on the same bytes. package_of
// prepares the input of all four benchmarks once per size, before their timed loops: it builds a
// model, turns it into payload text, and keeps both the finished package and the stored bytes
// alone. The write pair starts from the payload; the read benchmark takes the whole package and
// its reference the stored bytes. All four report throughput over the uncompressed payload, so
// their rates can be compared directly.
constexpr int set_count = 100;

struct package {
  std::string payload;
  QsetHeader header;
  std::string file;
  // The compressed and scrambled payload without header or prefix, the input of the read
  // reference.
  std::string stored;
};

const package& package_of(std::int64_t rule_count) {
  static std::map<std::int64_t, package> cache;
  if (const auto found = cache.find(rule_count); found != cache.end()) return found->second;
  package& p = cache[rule_count];
  QuillomatModel model(random_uuid(), make_string_pool());
  std::vector<QuillomatSet> sets;
  for (int s = 0; s < set_count; ++s) {
    QuillomatSet set = internal::import_make_abbreviation_set(model, "set " + std::to_string(s));
    model.sets.emplace(set.uuid, set);
    sets.push_back(set);
    // The count matches the rules dealt out below as long as rule_count is a multiple of
    // set_count: 10'000 rules give 100 per set.
    p.header.sets.push_back({to_string(set.uuid), std::string(set.name), "", "2026-12-31T12:00:00.000Z",
                             rule_count / set_count});
  }
  for (std::int64_t r = 0; r < rule_count; ++r) {
    // Deals the rules out in turn, so rule 250 goes to set 50 and the sets fill evenly.
    QuillomatRule rule = internal::import_make_text_rule(
        model, sets[static_cast<std::size_t>(r % set_count)], "abbr" + std::to_string(r),
        "Kind regards,\nexpansion number " + std::to_string(r) + " of the benchmark package");
    model.rules.emplace(rule.uuid, rule);
  }
  model.grouped_rules = rules_grouped_by_set_uuid_and_ordered_by_rank(model);
  p.payload = internal::model_to_json_string(model);
  p.header.publication_date = "2026-12-31T12:00:00.000Z";
  p.header.generator = "bench";
  p.file = *internal::write_qset_file(p.payload, p.header);
  // Compression has to come before scrambling, because the read reference undoes the steps in the
  // opposite order.
  p.stored = scramble_bytes(zstd_compress(p.payload));
  return p;
}

void BM_qset_write(benchmark::State& state) {
  const package& p = package_of(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(internal::write_qset_file(p.payload, p.header));
  // Counts the text before compression; counting the smaller stored size would make the rate
  // depend on how well the text compresses.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.payload.size()));
  state.counters["payload_bytes"] = static_cast<double>(p.payload.size());
}

void BM_qset_write_reference(benchmark::State& state) {
  const package& p = package_of(state.range(0));
  for (auto _ : state) {
    std::string stored = scramble_bytes(zstd_compress(p.payload));
    // The hash covers the bytes as stored, after compression and scrambling, as in the read
    // reference.
    benchmark::DoNotOptimize(sha256(stored));
    benchmark::DoNotOptimize(stored);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.payload.size()));
}

void BM_qset_read(benchmark::State& state) {
  const package& p = package_of(state.range(0));
  for (auto _ : state) {
    auto read = internal::read_qset_file(p.file, qset_max_header_size, qset_max_payload_size);
    // Reports a failed read as an error of the benchmark; otherwise its time would pass for that
    // of a real read.
    if (!read) state.SkipWithError("package does not read");
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.payload.size()));
}

void BM_qset_read_reference(benchmark::State& state) {
  const package& p = package_of(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(sha256(p.stored));
    // Applying scramble_bytes a second time restores the compressed bytes, so the same function
    // serves both directions.
    benchmark::DoNotOptimize(zstd_decompress(scramble_bytes(p.stored)));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.payload.size()));
}

BENCHMARK(BM_qset_write)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_qset_write_reference)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_qset_read)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_qset_read_reference)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
