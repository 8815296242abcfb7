// UTF-8 validation and decoding beside ICU on the same 1 MiB texts of four kinds.

#include <benchmark/benchmark.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/StringUtilsUtf8.h"

namespace {

// 1,048,576 bytes: the generators fill at least this much and cut() takes off what lies beyond it.
constexpr std::size_t text_size = std::size_t{1} << 20;

// Goes through a one-character UTF-32 string, because the library's conversion takes whole
// strings.
void append_code_point(std::string& out, char32_t c) {
  const std::u32string one(1, c);
  out += quillomat::utf32_to_utf8(one);
}

// Words drawn from a small vocabulary until the text holds 1 MiB (cut at a code point).
std::string words_text(const std::vector<std::string>& words, std::uint64_t seed) {
  // A fixed seed repeats the same text on each run with the same standard library, so results stay
  // comparable.
  std::mt19937_64 engine(seed);
  // Both bounds are inclusive. words must not be empty, or size() - 1 would wrap to a huge index.
  std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
  std::string text;
  while (text.size() < text_size) {
    text += words[pick(engine)];
    // A second draw from the same range picks the separator. With the 18 ASCII words it yields 0
    // to 17, and 0 and 12 give a full stop: 2 words in 18.
    text += pick(engine) % 12 == 0 ? ". " : " ";
  }
  return text;
}

// Runs of 1 to 12 random code points from first to last, both included, with one separator after
// each run. Like words_text it may pass the target size by its last run.
std::string code_points_text(char32_t first, char32_t last, const std::u32string& separators,
                             std::uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::uniform_int_distribution<char32_t> pick(first, last);
  std::uniform_int_distribution<std::size_t> run(1, 12);
  std::string text;
  while (text.size() < text_size) {
    for (std::size_t n = run(engine); n > 0; --n) append_code_point(text, pick(engine));
    // run yields 1 to 12, which the remainder spreads evenly: three values for each of four
    // separators, six for each of two.
    append_code_point(text, separators[run(engine) % separators.size()]);
  }
  return text;
}

// Steps back while the first byte to be dropped is a continuation byte (10xxxxxx), so that no
// character is split. If the limit falls on the second byte of a three-byte character, size goes
// down by one and the whole character is left out. The text must hold at least text_size bytes.
std::string cut(std::string text) {
  std::size_t size = text_size;
  while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
  text.resize(size);
  return text;
}

struct Text {
  const char* name;
  std::string bytes;
};

// The benchmarks keep pointers to the bytes of these elements, so the vector has to stay unchanged
// and alive until the last one has run; being static and const, it does.
const std::vector<Text>& texts() {
  static const std::vector<Text> all = {
      {"ascii", cut(words_text({"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog",
                                "expansion", "abbreviation", "template", "Matching", "search",
                                "1234", "(rule)", "set,", "text-expansion", "UTF-8"},
                               1))},
      {"latin", cut(words_text({"caf\xC3\xA9", "na\xC3\xAFve", "\xC3\xBC" "ber", "Stra\xC3\x9F" "e",
                                "\xC3\xA9l\xC3\xA8ve", "fran\xC3\xA7" "ais", "se\xC3\xB1or",
                                "Gr\xC3\xB6\xC3\x9F" "e", "d\xC3\xA9j\xC3\xA0", "the", "and",
                                "une", "der", "p\xC3\xA5", "och", "text", "r\xC3\xA8gle"},
                               2))},
      {"cjk", cut(code_points_text(0x4E00, 0x9FFF, U"\u3001\u3002\uFF0C ", 3))},
      {"emoji", cut(code_points_text(0x1F300, 0x1F64F, U" \u200D", 4))},
  };
  return all;
}

// Both factors are widened to 64 bits before they are multiplied, since iterations times 1 MiB
// soon passes 32 bits.
void set_bytes(benchmark::State& state, const std::string& text) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

void bm_is_valid_utf8(benchmark::State& state, const std::string* text) {
  for (auto _ : state) benchmark::DoNotOptimize(quillomat::is_valid_utf8(*text));
  set_bytes(state, *text);
}

// With no destination ICU only walks the text and counts the UTF-16 units. For a valid, non-empty
// text status then holds the buffer overflow code, which is the normal outcome of a preflight.
void bm_icu_validate_preflight(benchmark::State& state, const std::string* text) {
  for (auto _ : state) {
    int32_t length = 0;
    // Has to start afresh on each pass: ICU functions return at once when status already holds a
    // failure.
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(nullptr, 0, &length, text->data(), static_cast<int32_t>(text->size()), &status);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(length);
  }
  set_bytes(state, *text);
}

void bm_icu_validate_into_buffer(benchmark::State& state, const std::string* text) {
  // UTF-16 never needs more units than UTF-8 has bytes (one unit for 1 to 3 bytes, two for 4), so
  // this always fits, with one more for the terminator. Allocated once, outside the timing.
  std::vector<UChar> buffer(text->size() + 1);
  for (auto _ : state) {
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(buffer.data(), static_cast<int32_t>(buffer.size()), &length, text->data(),
                  static_cast<int32_t>(text->size()), &status);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(buffer.data());
  }
  set_bytes(state, *text);
}

// Each call returns the position after the character it read, where the next call starts. The loop
// ends on exact equality, so the last position has to be end itself.
void bm_utf8_decode_next(benchmark::State& state, const std::string* text) {
  for (auto _ : state) {
    const char* p = text->data();
    const char* const end = p + text->size();
    // Using each code point keeps the decoding from being optimised away. The sum may wrap, which
    // is well defined for an unsigned type.
    char32_t sum = 0;
    while (p != end) {
      const quillomat::utf8_decoded d = quillomat::utf8_decode_next(p, end);
      sum += d.code_point;
      p = d.position;
    }
    benchmark::DoNotOptimize(sum);
  }
  set_bytes(state, *text);
}

void bm_icu_u8_next(benchmark::State& state, const std::string* text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text->data());
  const auto length = static_cast<int32_t>(text->size());
  for (auto _ : state) {
    char32_t sum = 0;
    for (int32_t i = 0; i < length;) {
      UChar32 c;
      // The macro advances i itself, hence the loop without an increment. Ill-formed bytes give
      // U+FFFD instead of a negative value.
      U8_NEXT_OR_FFFD(s, i, length, c);
      sum += static_cast<char32_t>(c);
    }
    benchmark::DoNotOptimize(sum);
  }
  set_bytes(state, *text);
}

// The mirror of bm_utf8_decode_next: the position returned is the start of the character just read
// and becomes the end for the next call, until it meets start.
void bm_utf8_decode_prev(benchmark::State& state, const std::string* text) {
  for (auto _ : state) {
    const char* const start = text->data();
    const char* p = start + text->size();
    char32_t sum = 0;
    while (p != start) {
      const quillomat::utf8_decoded d = quillomat::utf8_decode_prev(start, p);
      sum += d.code_point;
      p = d.position;
    }
    benchmark::DoNotOptimize(sum);
  }
  set_bytes(state, *text);
}

void bm_icu_u8_prev(benchmark::State& state, const std::string* text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text->data());
  for (auto _ : state) {
    char32_t sum = 0;
    for (int32_t i = static_cast<int32_t>(text->size()); i > 0;) {
      UChar32 c;
      // Moves i back to the start of the character it reads; 0 is the limit it may not pass.
      U8_PREV_OR_FFFD(s, 0, i, c);
      sum += static_cast<char32_t>(c);
    }
    benchmark::DoNotOptimize(sum);
  }
  set_bytes(state, *text);
}

void bm_utf8_to_utf16(benchmark::State& state, const std::string* text) {
  for (auto _ : state) benchmark::DoNotOptimize(quillomat::utf8_to_utf16(*text));
  set_bytes(state, *text);
}

// ICU with the same work: a result string sized by a preflight, then filled.
void bm_icu_to_utf16(benchmark::State& state, const std::string* text) {
  for (auto _ : state) {
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(nullptr, 0, &length, text->data(), static_cast<int32_t>(text->size()), &status);
    std::u16string out(static_cast<std::size_t>(length), u'\0');
    // The preflight left the overflow code in status. Without this reset the second call would
    // return at once and out would stay filled with zeros.
    status = U_ZERO_ERROR;
    // The capacity is exactly length, with no room for a terminator; ICU reports that as a
    // warning, not a failure, and std::u16string keeps its own.
    u_strFromUTF8(out.data(), length, &length, text->data(), static_cast<int32_t>(text->size()),
                  &status);
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state, *text);
}

// Each measurement of ours directly before its ICU counterparts, text by text.
const bool registered = [] {
  using bench_fn = void (*)(benchmark::State&, const std::string*);
  struct Entry {
    const char* name;
    bench_fn fn;
  };
  // The order inside a group is the order of the output. Nine functions on four texts make 36
  // benchmarks.
  const std::vector<std::vector<Entry>> groups = {
      {{"is_valid_utf8", bm_is_valid_utf8},
       {"icu_u_strFromUTF8_preflight", bm_icu_validate_preflight},
       {"icu_u_strFromUTF8_buffer", bm_icu_validate_into_buffer}},
      {{"utf8_decode_next", bm_utf8_decode_next}, {"icu_U8_NEXT_OR_FFFD", bm_icu_u8_next}},
      {{"utf8_decode_prev", bm_utf8_decode_prev}, {"icu_U8_PREV_OR_FFFD", bm_icu_u8_prev}},
      {{"utf8_to_utf16", bm_utf8_to_utf16}, {"icu_u_strFromUTF8_string", bm_icu_to_utf16}},
  };
  for (const auto& group : groups)
    for (const Text& text : texts())
      for (const Entry& entry : group)
        benchmark::RegisterBenchmark((std::string(entry.name) + "/" + text.name).c_str(),
                                     entry.fn, &text.bytes);
  return true;
}();

}  // namespace
