// The importers' readers beside references in the same run: the YAML reader against
// Boost.JSON on the same matches written as JSON, the CSV reader against a memchr line split,
// and the file-to-items step of Espanso and CSV imports.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include <boost/json/parse.hpp>
#include <fmt/format.h>

#include "foundation/Logger.h"
#include "import/QuillomatCsvReader.h"
#include "import/QuillomatImportCSV.h"
#include "import/QuillomatImportEspanso.h"

namespace {

using namespace quillomat::internal;

// Matches with every construct the reader meets in practice; about `triggers` triggers.
std::string espanso_yaml(int triggers) {
  // Each round writes four triggers (t, u, v and d) in three matches, so 20000 triggers take 5000
  // rounds; a remainder of the division by four is dropped. The round number keeps the triggers
  // distinct.
  std::string out = "# generated\nmatches:\n";
  for (int i = 0; i < triggers / 4; ++i) {
    out += fmt::format("  - trigger: \":t{0}\"\n    replace: \"Hello {0} $|$\"\n    label: 'Label {0}'\n", i);
    // The block scalar started by | keeps its line breaks, including the last one, which is why
    // the JSON twin ends this text with \n.
    out += fmt::format("  - triggers: [\":u{0}\", \":v{0}\"]\n    replace: |\n      line one {0}\n      line two\n    word: true\n", i);
    // fmt halves doubled braces, so four in a row here leave two in the YAML: {{d}}. The trailing
    // "# note" is a YAML comment and no part of the value "two".
    out += fmt::format(
        "  - trigger: \":d{0}\"\n    replace: \"{{{{d}}}} {{{{c}}}}\"\n    vars:\n      - name: d\n        type: date\n"
        "        params:\n          format: \"%A %d.%m.%Y\"\n          offset: 86400\n      - name: c\n        type: choice\n"
        "        params:\n          values:\n            - one\n            - two # note\n",
        i);
  }
  return out;
}

std::string espanso_json(int triggers) {
  // Must hold the same matches as espanso_yaml, round for round, or the comparison of the two
  // parsers loses its meaning.
  std::string out = "{\"matches\":[";
  for (int i = 0; i < triggers / 4; ++i) {
    // The three objects of a round are joined inside the format string; only the comma between
    // rounds has to be added, and none before the first, since JSON allows no stray comma.
    if (i) out += ',';
    out += fmt::format(
        "{{\"trigger\":\":t{0}\",\"replace\":\"Hello {0} $|$\",\"label\":\"Label {0}\"}},"
        "{{\"triggers\":[\":u{0}\",\":v{0}\"],\"replace\":\"line one {0}\\nline two\\n\",\"word\":true}},"
        "{{\"trigger\":\":d{0}\",\"replace\":\"{{{{d}}}} {{{{c}}}}\",\"vars\":[{{\"name\":\"d\",\"type\":\"date\","
        "\"params\":{{\"format\":\"%A %d.%m.%Y\",\"offset\":86400}}}},{{\"name\":\"c\",\"type\":\"choice\","
        "\"params\":{{\"values\":[\"one\",\"two\"]}}}}]}}",
        i);
  }
  return out + "]}";
}

std::string csv_text(int rows) {
  // Every row has five columns. The second is quoted and contains a comma and doubled quotes, so
  // row 7 reads as: Expansion 7, with "quotes". No field contains a line break, so lines and rows
  // are equal in number.
  std::string out;
  for (int i = 0; i < rows; ++i)
    out += fmt::format("abbr{0},\"Expansion {0}, with \"\"quotes\"\"\",ignore,whole,Description {0}\n", i);
  return out;
}

// Drops everything below error level, so that log output is not timed. The level is not put back
// and holds for whatever runs later in the process.
void quiet() { quillomat::logger().set_level(spdlog::level::err); }

void BM_EspansoYamlReader(benchmark::State& state) {
  quiet();
  const std::string text = espanso_yaml(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(parse_espanso_matches(text));
  // Throughput counts the bytes of this benchmark's own text. The JSON form of the same matches
  // has another length, so compare the times, not only the bytes per second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_EspansoYamlReader)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_EspansoJsonReference(benchmark::State& state) {
  const std::string text = espanso_json(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(boost::json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_EspansoJsonReference)->Arg(20000)->Unit(benchmark::kMillisecond);

// Reading, converting and compressing every rule: all of an import but the landing.
void BM_EspansoImportItems(benchmark::State& state) {
  quiet();
  const std::string text = espanso_yaml(static_cast<int>(state.range(0)));
  // Parsing sits inside the loop on purpose: the time covers both reading and converting, and the
  // difference from BM_EspansoYamlReader is the share of the conversion.
  for (auto _ : state) benchmark::DoNotOptimize(espanso_import_items(parse_espanso_matches(text)));
}
BENCHMARK(BM_EspansoImportItems)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_CsvReader(benchmark::State& state) {
  const std::string text = csv_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // A reader moves through its text and is used up at the end, so each iteration starts a new
    // one; the row is passed to every next call of that pass.
    QuillomatCsvReader reader(text, ',');
    QuillomatCsvRow row;
    std::size_t fields = 0;
    while (reader.next(row)) fields += row.fields.size();
    // The sum gives the loop a result that depends on every row, so the reading cannot be
    // optimized away.
    benchmark::DoNotOptimize(fields);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CsvReader)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_CsvMemchrLineSplitReference(benchmark::State& state) {
  const std::string text = csv_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::size_t lines = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
      const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
      // Without a further line feed the rest counts as one last line and p moves to end, which
      // stops the loop. Empty text never enters it and gives zero lines.
      p = nl ? static_cast<const char*>(nl) + 1 : end;
      ++lines;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CsvMemchrLineSplitReference)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_CsvImportItems(benchmark::State& state) {
  quiet();
  const std::string text = csv_text(static_cast<int>(state.range(0)));
  // The text is already in memory, so no file access is included.
  for (auto _ : state) benchmark::DoNotOptimize(csv_import_items(text, {}, "bench"));
}
BENCHMARK(BM_CsvImportItems)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
