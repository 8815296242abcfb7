// Caseless comparison and finding, ours beside ICU on the same texts. ICU gets its input
// already in UTF-16 (its native form), so the conversion is not counted against it.

#include <benchmark/benchmark.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "foundation/StringUtilsCase.h"

namespace {

std::u16string to_utf16(const std::string& s) {
  // UTF-16 never needs more units than UTF-8 needs bytes (four bytes give two units, fewer give
  // one), so this fits with one unit for the terminator. "Straße" has 7 bytes and becomes 6 units.
  std::u16string out(s.size() + 1, u'\0');
  int32_t len = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(reinterpret_cast<UChar*>(out.data()), int32_t(out.size()), &len, s.data(),
                int32_t(s.size()), &status);
  // len excludes the terminator, so this drops both it and the unused tail; an empty input ends up
  // empty.
  out.resize(size_t(len));
  return out;
}

// Words of two kinds: ASCII abbreviation-like words and words of European scripts.
const std::vector<std::string>& words(int kind) {
  // Several words differ from a neighbour in case alone, so comparisons often cannot stop at the
  // first differing byte.
  static const std::vector<std::string> ascii = {
      "addr", "Address", "ADDRESS", "brb", "btw", "Cheers", "cheers", "sig", "Signature",
      "mtg", "Meeting", "meeting-notes", "thx", "Thanks", "THANKS", "omw", "ttyl", "re:",
      "kind regards", "Kind Regards", "best wishes", "Best Wishes", "lorem", "ipsum"};
  // Besides two-byte letters these hold foldings that are not one to one: ß folds to ss, and both
  // σ and the final ς fold to σ.
  static const std::vector<std::string> european = {
      "Straße", "STRASSE", "straße", "Grüße", "GRÜSSE", "Größe", "Ελλάδα", "ΕΛΛΆΔΑ", "οδός",
      "ΟΔΟΣ", "Москва", "МОСКВА", "привет", "ПРИВЕТ", "Ærø", "ÆRØ", "Łódź", "ŁÓDŹ",
      "façade", "FAÇADE", "naïve", "NAÏVE", "Ωmega", "ωMEGA"};
  return kind == 0 ? ascii : european;
}

// Sorted-list neighbours: texts that share long prefixes, as model orderings compare them.
struct CompareCorpus {
  // Parallel arrays: a[i] is compared with b[i], and a16[i] and b16[i] are the same pair in
  // UTF-16, so they must stay equal in length and order.
  std::vector<std::string> a, b;
  std::vector<std::u16string> a16, b16;
};

const CompareCorpus& compare_corpus(int kind) {
  static CompareCorpus corpora[2];
  CompareCorpus& c = corpora[kind];
  // A filled list marks the corpus as built. kind is used as an index, so it must be 0 or 1.
  if (!c.a.empty()) return c;
  std::mt19937 rng(42);
  const auto& w = words(kind);
  std::uniform_int_distribution<std::size_t> pick(0, w.size() - 1);
  std::vector<std::string> texts;
  for (int i = 0; i < 1024; ++i) {
    std::string t = w[pick(rng)];
    // Adds none, one or two words, so a text has one to three picks from the list; some picks are
    // two words themselves.
    for (int n = int(rng() % 3); n > 0; --n) t += " " + w[pick(rng)];
    texts.push_back(t);
  }
  // Bytewise and case-sensitive order: it brings equal texts and shared prefixes together, while
  // capitals sort before small ASCII letters.
  std::sort(texts.begin(), texts.end());
  // Stops one short because texts[i + 1] is read below, so 1024 texts give 1023 pairs.
  for (std::size_t i = 0; i + 1 < texts.size(); ++i) {
    c.a.push_back(texts[i]);
    // For i = 150 the partner is (150 * 7 + 1) % 1024 = 27, far off in the sorted list.
    c.b.push_back(texts[(i * 7 + 1) % texts.size()]);  // half neighbours, half far apart
    // Odd positions replace that partner with the direct successor: a[1] is texts[1], and b[1]
    // changes from texts[8] to texts[2].
    if (i % 2) c.b.back() = texts[i + 1];
  }
  for (const auto& s : c.a) c.a16.push_back(to_utf16(s));
  for (const auto& s : c.b) c.b16.push_back(to_utf16(s));
  return c;
}

void BM_compare_case_folded(benchmark::State& state) {
  const CompareCorpus& c = compare_corpus(int(state.range(0)));
  state.SetLabel(state.range(0) == 0 ? "ascii" : "european");
  for (auto _ : state) {
    // The results are summed and the sum is handed to DoNotOptimize, so the compiler cannot drop
    // the calls.
    int sum = 0;
    for (std::size_t i = 0; i < c.a.size(); ++i)
      sum += quillomat::compare_case_folded(c.a[i], c.b[i], true);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(c.a.size()));
}
BENCHMARK(BM_compare_case_folded)->ArgName("text")->Arg(0)->Arg(1);

void BM_icu_u_strCaseCompare(benchmark::State& state) {
  const CompareCorpus& c = compare_corpus(int(state.range(0)));
  state.SetLabel(state.range(0) == 0 ? "ascii" : "european");
  for (auto _ : state) {
    int sum = 0;
    for (std::size_t i = 0; i < c.a16.size(); ++i) {
      // Must be reset per call: ICU functions return at once when the status they get already
      // holds a failure.
      UErrorCode status = U_ZERO_ERROR;
      const int r = u_strCaseCompare(reinterpret_cast<const UChar*>(c.a16[i].data()),
                                     int32_t(c.a16[i].size()),
                                     reinterpret_cast<const UChar*>(c.b16[i].data()),
                                     int32_t(c.b16[i].size()), U_FOLD_CASE_DEFAULT, &status);
      // ICU promises just the sign of the result, so it is reduced to -1, 0 or 1 and the sum stays
      // within the number of pairs.
      sum += (r > 0) - (r < 0);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(c.a16.size()));
}
BENCHMARK(BM_icu_u_strCaseCompare)->ArgName("text")->Arg(0)->Arg(1);

// A text of about 2 KB and needles found early, late, and not at all.
struct FindCorpus {
  std::string text;
  std::vector<std::string> needles;
  std::u16string text16;
  std::vector<std::u16string> needles16;
};

const FindCorpus& find_corpus(int kind) {
  static FindCorpus corpora[2];
  FindCorpus& c = corpora[kind];
  if (!c.text.empty()) return c;
  std::mt19937 rng(7);
  const auto& w = words(kind);
  std::uniform_int_distribution<std::size_t> pick(0, w.size() - 1);
  while (c.text.size() < 2000) c.text += w[pick(rng)] + (rng() % 5 ? " " : ". ");
  if (kind == 0) {
    // Appended after the random words so that the needle "the end" is found at the very end, after
    // a scan of the whole text.
    c.text += "The End";
    // "not there" cannot occur in text built from the ASCII words; "ttyl thx" matches just where
    // the two words happen to follow each other with a space.
    c.needles = {"MEETING", "kind regards", "the end", "not there", "ttyl thx"};
  } else {
    c.text += "Ende der Straße";
    // Full folding is needed for some of these: "ENDE DER STRASSE" equals the appended "Ende der
    // Straße" once ß becomes ss, and "οδοσ" matches ΟΔΟΣ in the text.
    c.needles = {"grüsse", "οδοσ", "ENDE DER STRASSE", "нет", "ÆRØ ŁÓDŹ"};
  }
  // Converted after the ending is appended, so both forms hold the same text.
  c.text16 = to_utf16(c.text);
  for (const auto& n : c.needles) c.needles16.push_back(to_utf16(n));
  return c;
}

void BM_caseless_find(benchmark::State& state) {
  const FindCorpus& c = find_corpus(int(state.range(0)));
  state.SetLabel(state.range(0) == 0 ? "ascii" : "european");
  for (auto _ : state) {
    std::size_t sum = 0;
    for (const auto& needle : c.needles) {
      std::size_t begin = 0, end = 0;
      if (quillomat::caseless_find(c.text, needle, true, begin, end)) sum += begin;
    }
    benchmark::DoNotOptimize(sum);
  }
  // Counts the full text once per needle, though an early hit ends a search sooner. The ICU
  // benchmark uses the same formula, so the two rates compare, but neither is a true scan speed.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.text.size() * c.needles.size()));
}
BENCHMARK(BM_caseless_find)->ArgName("text")->Arg(0)->Arg(1);

// ICU: fold the text and the needle (u_strFoldCase), then u_strFindFirst.
void BM_icu_fold_then_find(benchmark::State& state) {
  const FindCorpus& c = find_corpus(int(state.range(0)));
  state.SetLabel(state.range(0) == 0 ? "ascii" : "european");
  // Full case folding turns one UTF-16 unit into at most three, so this cannot overflow;
  // allocating it here keeps that out of the timing.
  std::u16string folded_text(c.text16.size() * 3 + 1, u'\0');
  // The longest needle has 16 units, at most 48 after folding. A needle of more than 21 units
  // would call for a larger buffer.
  std::u16string folded_needle(64, u'\0');
  for (auto _ : state) {
    std::size_t sum = 0;
    for (const auto& needle : c.needles16) {
      UErrorCode status = U_ZERO_ERROR;
      // The text is folded again for each needle, so a search is charged for starting from
      // unfolded text.
      const int32_t tn = u_strFoldCase(reinterpret_cast<UChar*>(folded_text.data()),
                                       int32_t(folded_text.size()),
                                       reinterpret_cast<const UChar*>(c.text16.data()),
                                       int32_t(c.text16.size()), U_FOLD_CASE_DEFAULT, &status);
      const int32_t nn = u_strFoldCase(reinterpret_cast<UChar*>(folded_needle.data()),
                                       int32_t(folded_needle.size()),
                                       reinterpret_cast<const UChar*>(needle.data()),
                                       int32_t(needle.size()), U_FOLD_CASE_DEFAULT, &status);
      const UChar* hit = u_strFindFirst(reinterpret_cast<const UChar*>(folded_text.data()), tn,
                                        reinterpret_cast<const UChar*>(folded_needle.data()), nn);
      // The offset is in folded UTF-16 units, not bytes of the original, so this sum differs from
      // that of BM_caseless_find; it just keeps the work alive.
      if (hit) sum += std::size_t(hit - reinterpret_cast<const UChar*>(folded_text.data()));
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.text.size() * c.needles.size()));
}
BENCHMARK(BM_icu_fold_then_find)->ArgName("text")->Arg(0)->Arg(1);

}  // namespace
