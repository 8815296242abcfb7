// Counting extended grapheme clusters: ours beside ICU's character BreakIterator, on the
// same texts (UTF-8 through a UText, and ICU's native UTF-16 as a second reference).
#include <benchmark/benchmark.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/StringUtilsUnicode.h"

namespace {

// A text under test; name ends up in the benchmark names and text is the UTF-8 input handed to
// both libraries.
struct sample {
  const char* name;
  std::string text;
};

// Appends whole pieces, so the result never ends inside a character but may pass at_least by less
// than one piece: the 58-byte ASCII line is added 283 times and gives 16414 bytes for 16384 asked.
// piece must not be empty, or the loop would not end.
std::string repeat(std::string_view piece, std::size_t at_least) {
  std::string s;
  while (s.size() < at_least) s += piece;
  return s;
}

const std::vector<sample>& samples() {
  // In bytes, not characters, so the number of clusters differs from text to text.
  constexpr std::size_t size = 16 * 1024;
  static const std::vector<sample> all = {
      {"ascii", repeat("The quick brown fox jumps over the lazy dog; 0123456789.\r\n", size)},
      // decomposed Latin: base letters with combining acute, grave, circumflex, dot below
      {"latin_combining",
       repeat("Cre\u0301pes a\u0300 la cre\u0300me bru\u0302le\u0301e, Vie\u0323\u0302t Nam "
              "n\u0303o e\u0308 u\u0308ber ",
              size)},
      {"cjk", repeat("\u4e2d\u6587\u6587\u672c\u7684\u5b57\u5f62\u8fb9\u754c\uff0c"
                     "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8\u3002",
                     size)},
      {"emoji_zwj",
       repeat("\U0001F469\u200D\U0001F4BB \U0001F468\u200D\U0001F469\u200D\U0001F467\u200D"
              "\U0001F466\U0001F1E9\U0001F1EA\U0001F44D\U0001F3FD \U0001F3F3\uFE0F\u200D"
              "\U0001F308 ok ",
              size)},
  };
  return all;
}

void BM_count_graphemes(benchmark::State& state) {
  // The argument is an index into samples(), fixed when the benchmark is registered.
  const sample& s = samples()[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) benchmark::DoNotOptimize(quillomat::count_graphemes(s.text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.text.size()));
}

// On failure the run is marked as skipped and the pointer returned is null, so callers test it
// before use.
std::unique_ptr<icu::BreakIterator> character_iterator(benchmark::State& state) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) state.SkipWithError("no ICU character break iterator");
  return it;
}

// Each step lands on the next boundary, so the number of steps after the start equals the number
// of clusters; an empty text gives 0. The iterator is left at the end, and first() rewinds it for
// the next count.
std::uint64_t icu_count(icu::BreakIterator& it) {
  std::uint64_t count = 0;
  it.first();
  while (it.next() != icu::BreakIterator::DONE) ++count;
  return count;
}

void BM_icu_break_iterator_utf8(benchmark::State& state) {
  const sample& s = samples()[static_cast<std::size_t>(state.range(0))];
  auto it = character_iterator(state);
  if (!it) return;
  UErrorCode status = U_ZERO_ERROR;
  UText text = UTEXT_INITIALIZER;
  // The UText refers to the bytes of s.text without owning them.
  utext_openUTF8(&text, s.text.data(), static_cast<int64_t>(s.text.size()), &status);
  it->setText(&text, status);
  // Checked once, outside the timing: the two rates only compare if both sides find the same
  // clusters.
  if (icu_count(*it) != quillomat::count_graphemes(s.text))
    state.SkipWithError("ICU counts differently");
  for (auto _ : state) {
    // Attaching the text is part of the timed work, here and in the UTF-16 variant.
    it->setText(&text, status);
    benchmark::DoNotOptimize(icu_count(*it));
  }
  utext_close(&text);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.text.size()));
}

void BM_icu_break_iterator_utf16(benchmark::State& state) {
  const sample& s = samples()[static_cast<std::size_t>(state.range(0))];
  auto it = character_iterator(state);
  if (!it) return;
  // Converted before the loop, so the rate leaves out the cost of going from UTF-8 to UTF-16. The
  // iterator works on this string, which therefore has to live as long as the loop.
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(s.text);
  for (auto _ : state) {
    it->setText(text);
    benchmark::DoNotOptimize(icu_count(*it));
  }
  // Bytes of the UTF-8 text, so that the rates compare.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.text.size()));
}

// Side by side per text.
const bool registered = [] {
  // Runs during static initialisation. The index i travels as the argument and the name as a
  // suffix, such as count_graphemes/ascii for index 0.
  for (std::size_t i = 0; i < samples().size(); ++i) {
    const auto arg = static_cast<std::int64_t>(i);
    const std::string suffix = std::string("/") + samples()[i].name;
    benchmark::RegisterBenchmark(("count_graphemes" + suffix).c_str(), BM_count_graphemes)
        ->Arg(arg);
    benchmark::RegisterBenchmark(("icu_break_iterator_utf8" + suffix).c_str(),
                                 BM_icu_break_iterator_utf8)
        ->Arg(arg);
    benchmark::RegisterBenchmark(("icu_break_iterator_utf16" + suffix).c_str(),
                                 BM_icu_break_iterator_utf16)
        ->Arg(arg);
  }
  return true;
}();

}  // namespace
