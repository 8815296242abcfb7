/*
 * Checks the UTF-8 functions: decoding in both directions, iteration, validation, conversion to
 * and from UTF-16 and UTF-32, reading text files and quoting for logs. Fixed tables state the
 * rules, and exhaustive short sequences and random texts are then compared with ICU as an outside
 * reference. decode_forwards, decode_backwards and icu_decode_forwards reduce a walk to the same
 * list of Segment values in text order, so one equality compares two decoders. Where reads past
 * the text matter, the input is first copied into an ExactBuffer. Random texts come from fixed
 * seeds, so a failing round comes up again on the next run.
 */
#include "foundation/StringUtilsUtf8.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace quillomat {
namespace {

// Takes int values because those from 0x80 up would be narrowing in a list of signed char. Unlike
// a plain C string it also keeps NUL bytes.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (const int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// Shows bytes as two digits each with blanks between them, such as C3 A9, since ill-formed text
// would not print readably.
std::string hex(std::string_view text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    // Plain char may be signed; without the cast a byte from 0x80 up would be negative and index
    // the digit table out of range.
    const auto b = static_cast<unsigned char>(ch);
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// A heap copy of exactly the text's bytes, so that the sanitizer build catches any read
// before or after it.
class ExactBuffer {
 public:
  // An empty text still allocates one byte, but begin() equals end(), so there is nothing to read
  // in it.
  explicit ExactBuffer(std::string_view text)
      : size_(text.size()), data_(std::make_unique<char[]>(std::max<std::size_t>(size_, 1))) {
    std::copy(text.begin(), text.end(), data_.get());
  }
  const char* begin() const { return data_.get(); }
  const char* end() const { return data_.get() + size_; }
  // Valid only while the buffer lives.
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  // Must stay declared before data_, whose initializer reads it; members are initialized in the
  // order of their declaration.
  std::size_t size_;
  std::unique_ptr<char[]> data_;
};

// One decoded sequence: where it begins and what it gives.
struct Segment {
  std::size_t offset;
  char32_t code_point;
  // Lets whole vectors of segments be compared with one EXPECT_EQ.
  bool operator==(const Segment&) const = default;
};

// Switches the stream back to decimal after the code point; otherwise the offsets printed after it
// would come out in hexadecimal.
void PrintTo(const Segment& p, std::ostream* os) {
  *os << "{" << p.offset << ", U+" << std::hex << static_cast<std::uint32_t>(p.code_point)
      << std::dec << "}";
}

std::vector<Segment> decode_forwards(std::string_view text) {
  const ExactBuffer buffer(text);
  std::vector<Segment> segments;
  // The end is tested before each call, so the decoder always has at least one byte. The loop ends
  // because each step moves the position on, for ill-formed bytes too.
  for (const char* p = buffer.begin(); p != buffer.end();) {
    const utf8_decoded d = utf8_decode_next(p, buffer.end());
    // p is still the start of the sequence here; the result's position is already the start of the
    // next one.
    segments.push_back({static_cast<std::size_t>(p - buffer.begin()), d.code_point});
    p = d.position;
  }
  return segments;
}

// In text order, so that it compares directly with decode_forwards.
std::vector<Segment> decode_backwards(std::string_view text) {
  const ExactBuffer buffer(text);
  std::vector<Segment> segments;
  for (const char* p = buffer.end(); p != buffer.begin();) {
    const utf8_decoded d = utf8_decode_prev(buffer.begin(), p);
    // Walking backwards, the returned position is the start of the sequence just decoded, so it is
    // the offset to record.
    segments.push_back({static_cast<std::size_t>(d.position - buffer.begin()), d.code_point});
    p = d.position;
  }
  std::reverse(segments.begin(), segments.end());
  return segments;
}

// ICU's safe macros substitute maximal subparts too: an independent reference.
std::vector<Segment> icu_decode_forwards(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  std::vector<Segment> segments;
  for (int32_t i = 0; i < length;) {
    // The macro advances i past the sequence, so its start has to be kept first.
    const int32_t start = i;
    UChar32 c;
    U8_NEXT_OR_FFFD(s, i, length, c);
    segments.push_back({static_cast<std::size_t>(start), static_cast<char32_t>(c)});
  }
  return segments;
}

bool icu_is_valid(std::string_view text) {
  // UTF-16 never needs more units than UTF-8 needs bytes, and the extra unit takes the terminating
  // NUL. The buffer is therefore never too small, and a failure status means ill-formed text.
  std::vector<UChar> out(text.size() + 1);
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                static_cast<int32_t>(text.size()), &status);
  return U_SUCCESS(status);
}

// The decoder's view of validity: no sequence needs the replacement.
bool decoder_is_valid(std::string_view text) {
  // Lies outside the code space, so no decoded character can equal it. U+FFFD would not do,
  // because a well-formed text may contain it as EF BF BD.
  constexpr char32_t marker = 0xFFFFFFFF;
  const char* const end = text.data() + text.size();
  for (const char* p = text.data(); p != end;) {
    const utf8_decoded d = utf8_decode_next(p, end, marker);
    if (d.code_point == marker) return false;
    p = d.position;
  }
  return true;
}

// A plain encoder that shares no code with the tested functions. It does not check its argument;
// the callers pass only scalar values, so no surrogate is ever encoded.
std::string encode(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // The shift binds tighter than the "or". For U+00E9 the upper bits give 3 and so C3, and the
    // lower six bits give 0x29 and so A9.
    out.push_back(static_cast<char>(0xC0 | c >> 6));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | c >> 12));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    // Four bytes carry 3 + 6 + 6 + 6 bits. U+1F600 splits into 0, 0x1F, 0x18 and 0, which gives F0
    // 9F 98 80.
    out.push_back(static_cast<char>(0xF0 | c >> 18));
    out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return out;
}

// Bytes at the edges of every column of the table of well-formed sequences.
const std::vector<unsigned char> edge_bytes = {
    0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
    0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF8, 0xFF};

// Source of repeatable test texts, either well-formed by construction or deliberately damaged.
// Each call moves the engine on, so the order of the calls decides what a given round gets.
class Utf8Random {
 public:
  explicit Utf8Random(std::uint64_t seed) : engine_(seed) {}

  // Gives 0 to n - 1. n must not be zero, since n - 1 would wrap around to the largest 32-bit
  // value.
  std::uint32_t below(std::uint32_t n) {
    return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(engine_);
  }

  char32_t scalar_value() {
    // Chooses the encoded length first, with equal odds. A uniform draw over all code points would
    // almost never give one- or two-byte sequences.
    switch (below(4)) {
      case 0: return below(0x80);
      case 1: return 0x80 + below(0x800 - 0x80);
      case 2: {
        // The surrogates have to be left out, so the range is drawn 0x800 values short and
        // everything from 0xD800 is moved up behind the gap. 0xD800 becomes 0xE000, and the
        // largest draw, 0xF7FF, becomes 0xFFFF.
        const char32_t c = 0x800 + below(0x10000 - 0x800 - 0x800);
        return c < 0xD800 ? c : c + 0x800;
      }
      default: return 0x10000 + below(0x110000 - 0x10000);
    }
  }

  // Mostly UTF-8-like: whole sequences, cut sequences, stray continuation and lead bytes.
  std::string utf8_like(std::size_t max_length) {
    std::string out;
    // A target and not a strict limit: the last piece is added whole, so the text can end up to
    // three bytes longer.
    const std::size_t length = below(static_cast<std::uint32_t>(max_length + 1));
    while (out.size() < length) {
      switch (below(6)) {
        case 0:
        case 1: out += encode(scalar_value()); break;
        case 2: {
          const std::string s = encode(scalar_value());
          // Keeps between one byte and the whole sequence, so some of the cuts remove nothing.
          out += s.substr(0, 1 + below(static_cast<std::uint32_t>(s.size())));
          break;
        }
        case 3: out.push_back(static_cast<char>(edge_bytes[below(edge_bytes.size())])); break;
        case 4: out.push_back(static_cast<char>(0x80 + below(0x40))); break;
        default: out.push_back(static_cast<char>(below(256))); break;
      }
    }
    return out;
  }

  // With ascii_percent, that share of the code points is ASCII (long ASCII runs take the
  // word-at-a-time paths).
  std::string valid_utf8(std::size_t code_points, std::uint32_t ascii_percent = 25) {
    // Built from whole sequences only, so the text is well-formed. The first argument counts code
    // points, and the byte length can be up to four times that.
    std::string out;
    for (std::size_t i = 0; i < code_points; ++i)
      out += encode(below(100) < ascii_percent ? below(0x80) : scalar_value());
    return out;
  }

 private:
  std::mt19937_64 engine_;
};

// Every sequence of the given length over the alphabet, handed to check one at a time.
template <typename Check>
void for_each_sequence(const std::vector<unsigned char>& alphabet, std::size_t length,
                       Check&& check) {
  // Holds one alphabet index per position and works like an odometer whose first position turns
  // fastest.
  std::vector<std::size_t> index(length, 0);
  std::string text(length, '\0');
  while (true) {
    for (std::size_t k = 0; k < length; ++k) text[k] = static_cast<char>(alphabet[index[k]]);
    check(text);
    // An ASSERT inside check only leaves check itself, so the loop has to ask for itself.
    // Otherwise one defect could be reported for hundreds of thousands of sequences.
    if (::testing::Test::HasFatalFailure()) return;
    // Moves to the next sequence: a position that reaches the end of the alphabet goes back to 0
    // and carries into the next one. With two letters and length 2 the order is 00, 10, 01, 11. A
    // carry out of the last position means that all have been visited.
    std::size_t k = 0;
    while (k < length && ++index[k] == alphabet.size()) index[k++] = 0;
    if (k == length) return;
  }
}

std::vector<unsigned char> all_bytes() {
  std::vector<unsigned char> all(256);
  // The counter is an int because an unsigned char could never reach 256 and the loop would not
  // end.
  for (int b = 0; b < 256; ++b) all[b] = static_cast<unsigned char>(b);
  return all;
}

// ---------------------------------------------------------------------------------------------
// Decoding

struct DecodeCase {
  // Also becomes the suffix of the test name, so it has to be unique and made of letters and
  // digits.
  std::string name;
  // The name alone, so test listings stay the same from build to build.
  friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }
  std::string text;
  std::vector<Segment> segments;
};

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, ForwardsGivesTheMaximalSubparts) {
  // A maximal subpart is the longest start of a sequence that could still have become valid. E2 82
  // at the end is one segment, but E0 80 80 gives three, because 80 cannot follow E0.
  EXPECT_EQ(decode_forwards(GetParam().text), GetParam().segments) << hex(GetParam().text);
}

TEST_P(DecodeTest, BackwardsGivesTheSameSegmentsInReverse) {
  // decode_backwards has already restored text order, so the same expected list serves both
  // directions.
  EXPECT_EQ(decode_backwards(GetParam().text), GetParam().segments) << hex(GetParam().text);
}

constexpr char32_t fffd = replacement_code_point;

// Each row runs once forwards and once backwards. The boundary row strings together the smallest
// and largest code point of each length from two bytes up and the neighbours of the surrogate gap,
// so its offsets grow by the length of each sequence. In the truncated four-byte row, F1 80 80 is
// one segment of three bytes, which puts the letter at offset 3 and the next cut sequence at 4.
INSTANTIATE_TEST_SUITE_P(
    Utf8, DecodeTest,
    ::testing::Values(
        DecodeCase{"Ascii", bytes({0x41}), {{0, 0x41}}},
        DecodeCase{"Nul", bytes({0x00, 0x41}), {{0, 0}, {1, 0x41}}},
        DecodeCase{"TwoBytes", bytes({0xC3, 0xA9}), {{0, 0xE9}}},
        DecodeCase{"FourBytes", bytes({0xF0, 0x9F, 0x98, 0x80}), {{0, 0x1F600}}},
        DecodeCase{"BoundariesOfEachLength",
                   bytes({0xC2, 0x80, 0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xED, 0x9F, 0xBF, 0xEE, 0x80,
                          0x80, 0xEF, 0xBF, 0xBF, 0xF0, 0x90, 0x80, 0x80, 0xF4, 0x8F, 0xBF, 0xBF}),
                   {{0, 0x80}, {2, 0x7FF}, {4, 0x800}, {7, 0xD7FF}, {10, 0xE000}, {13, 0xFFFF},
                    {16, 0x10000}, {20, 0x10FFFF}}},
        DecodeCase{"EncodedReplacementIsWellFormed", bytes({0xEF, 0xBF, 0xBD}), {{0, fffd}}},
        DecodeCase{"StrayContinuation", bytes({0x80}), {{0, fffd}}},
        DecodeCase{"OverlongThreeBytes", bytes({0xE0, 0x80, 0x80}),
                   {{0, fffd}, {1, fffd}, {2, fffd}}},
        DecodeCase{"OverlongTwoBytes", bytes({0xC0, 0xAF}), {{0, fffd}, {1, fffd}}},
        DecodeCase{"OverlongFourBytes", bytes({0xF0, 0x80, 0x80, 0x80}),
                   {{0, fffd}, {1, fffd}, {2, fffd}, {3, fffd}}},
        DecodeCase{"AboveLastCodePoint", bytes({0xF4, 0x90, 0x80, 0x80}),
                   {{0, fffd}, {1, fffd}, {2, fffd}, {3, fffd}}},
        DecodeCase{"Surrogate", bytes({0xED, 0xA0, 0x80}), {{0, fffd}, {1, fffd}, {2, fffd}}},
        DecodeCase{"TruncatedAtEnd", bytes({0x41, 0xE2, 0x82}), {{0, 0x41}, {1, fffd}}},
        DecodeCase{"TruncatedByAscii", bytes({0xE2, 0x41}), {{0, fffd}, {1, 0x41}}},
        DecodeCase{"TruncatedFourBytes", bytes({0xF1, 0x80, 0x80, 0x41, 0xF0, 0x90}),
                   {{0, fffd}, {3, 0x41}, {4, fffd}}},
        DecodeCase{"TrailingContinuations", bytes({0xE2, 0x82, 0xAC, 0x80, 0x80}),
                   {{0, 0x20AC}, {3, fffd}, {4, fffd}}},
        DecodeCase{"ContinuationsAfterAscii", bytes({0x41, 0x80, 0x80}),
                   {{0, 0x41}, {1, fffd}, {2, fffd}}},
        DecodeCase{"TooManyContinuations", bytes({0xF0, 0x9F, 0x98, 0x80, 0x80, 0x80, 0x80}),
                   {{0, 0x1F600}, {4, fffd}, {5, fffd}, {6, fffd}}},
        DecodeCase{"InvalidLeads", bytes({0xC1, 0xF5, 0xF8, 0xFF, 0xFE}),
                   {{0, fffd}, {1, fffd}, {2, fffd}, {3, fffd}, {4, fffd}}},
        DecodeCase{"LeadAfterLead", bytes({0xE2, 0xE2, 0x82, 0xAC}), {{0, fffd}, {1, 0x20AC}}},
        DecodeCase{"ContinuationRunBeforeLead", bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0xC3, 0xA9}),
                   {{0, fffd}, {1, fffd}, {2, fffd}, {3, fffd}, {4, fffd}, {5, 0xE9}}}),
    [](const auto& info) { return info.param.name; });

TEST(Utf8Decode, ForwardsConsumesAsStated) {
  struct Case {
    std::string text;
    std::size_t consumed;
    char32_t code_point;
  };
  // Looks at a single step, where the number of bytes consumed tells the ill-formed inputs apart.
  // F0 9F 98 goes as one unit of three bytes, while F4 90 80 80 gives up after the first, because
  // 90 would lead beyond U+10FFFF.
  const Case cases[] = {
      {bytes({0x41}), 1, 0x41},
      {bytes({0xC3, 0xA9}), 2, 0xE9},
      {bytes({0xF0, 0x9F, 0x98, 0x80}), 4, 0x1F600},
      {bytes({0x80}), 1, fffd},
      {bytes({0xE0, 0x80, 0x80}), 1, fffd},
      {bytes({0xF4, 0x8F, 0xBF, 0xBF}), 4, 0x10FFFF},
      {bytes({0xF4, 0x90, 0x80, 0x80}), 1, fffd},
      {bytes({0xE2, 0x82}), 2, fffd},
      {bytes({0xF0, 0x9F, 0x98}), 3, fffd},
  };
  for (const Case& c : cases) {
    const ExactBuffer buffer(c.text);
    const utf8_decoded d = utf8_decode_next(buffer.begin(), buffer.end());
    // Pointer differences are signed, so the expected size is cast to avoid a comparison of signed
    // with unsigned.
    EXPECT_EQ(d.position - buffer.begin(), static_cast<std::ptrdiff_t>(c.consumed)) << hex(c.text);
    EXPECT_EQ(d.code_point, c.code_point) << hex(c.text);
  }
}

TEST(Utf8Decode, ForwardsUsesTheGivenReplacement) {
  const ExactBuffer buffer(bytes({0xE0, 0x80}));
  // The replacement changes only the reported code point; the step is still one byte, as 80 cannot
  // follow E0.
  const utf8_decoded d = utf8_decode_next(buffer.begin(), buffer.end(), U'?');
  EXPECT_EQ(d.code_point, U'?');
  EXPECT_EQ(d.position, buffer.begin() + 1);
}

TEST(Utf8Decode, BackwardsStepsAsStated) {
  struct Case {
    std::string text;
    // Offset of the sequence that ends at the end of the text.
    std::size_t begins_at;
    char32_t code_point;
  };
  const Case cases[] = {
      {bytes({0x41, 0xE2, 0x82}), 1, fffd},  // both bytes of the cut sequence at once
      {bytes({0x41, 0x80, 0x80}), 2, fffd},  // one byte back
      {bytes({0x41, 0xC3, 0xA9}), 1, 0xE9},
      {bytes({0xF0, 0x9F, 0x98, 0x80}), 0, 0x1F600},
      {bytes({0x80}), 0, fffd},
      {bytes({0xE2}), 0, fffd},
      {bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80}), 5, fffd},
  };
  for (const Case& c : cases) {
    const ExactBuffer buffer(c.text);
    const utf8_decoded d = utf8_decode_prev(buffer.begin(), buffer.end());
    EXPECT_EQ(d.position - buffer.begin(), static_cast<std::ptrdiff_t>(c.begins_at)) << hex(c.text);
    EXPECT_EQ(d.code_point, c.code_point) << hex(c.text);
  }
}

TEST(Utf8Decode, AgreesWithIcuAndBackwardsOnEveryShortSequence) {
  // Tries all 256 byte values up to length 2, which is 65536 texts for the longer one. At length 4
  // that would be over four billion, so the longer sequences use only the 26 edge bytes, 456976
  // texts at length 4.
  for (std::size_t length = 1; length <= 2; ++length)
    for_each_sequence(all_bytes(), length, [](const std::string& text) {
      const auto forwards = decode_forwards(text);
      ASSERT_EQ(forwards, icu_decode_forwards(text)) << hex(text);
      ASSERT_EQ(decode_backwards(text), forwards) << hex(text);
    });
  for (std::size_t length = 3; length <= 4; ++length)
    for_each_sequence(edge_bytes, length, [](const std::string& text) {
      const auto forwards = decode_forwards(text);
      ASSERT_EQ(forwards, icu_decode_forwards(text)) << hex(text);
      ASSERT_EQ(decode_backwards(text), forwards) << hex(text);
    });
}

TEST(Utf8Decode, AgreesWithIcuAndBackwardsOnRandomTexts) {
  Utf8Random random(20240611);
  for (int round = 0; round < 20000; ++round) {
    const std::string text = random.utf8_like(40);
    const auto forwards = decode_forwards(text);
    ASSERT_EQ(forwards, icu_decode_forwards(text)) << hex(text);
    ASSERT_EQ(decode_backwards(text), forwards) << hex(text);
  }
}

TEST(Utf8Decode, BackwardsOverALongRunOfContinuationBytes) {
  // A lead byte that takes none of them, a megabyte of continuation bytes and a letter: every
  // byte is a segment of its own, whichever way the text is walked.
  std::string text = bytes({0xE0});
  // A run this long also shows whether a backward step stays short; searching the whole run for
  // its lead byte at every step would take quadratic time.
  text.append(std::size_t{1} << 20, static_cast<char>(0x80));
  text.push_back('a');
  std::vector<Segment> expected;
  // Covers the lead byte and the continuation bytes; the last byte is the letter and gets its own
  // entry.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) expected.push_back({i, fffd});
  expected.push_back({text.size() - 1, U'a'});
  // Compared by hand: a failure should name the first wrong segment, not print a megabyte.
  const auto first_difference = [&expected](const std::vector<Segment>& segments) {
    // The form with four iterators stops at the end of the shorter list, so lists of different
    // lengths are not read out of bounds.
    const auto at =
        std::mismatch(segments.begin(), segments.end(), expected.begin(), expected.end());
    return static_cast<std::size_t>(at.first - segments.begin());
  };
  // An index equal to the expected size means that no expected segment was missing or different.
  EXPECT_EQ(first_difference(decode_backwards(text)), expected.size());
  EXPECT_EQ(first_difference(decode_forwards(text)), expected.size());
}

TEST(Utf8Decode, BackwardsReadsAtMostFourBytesBeforeThePosition) {
  // The start of the text lies in a page that cannot be read; the readable page after it
  // begins with continuation bytes. Stepping back from a position in that run must find its
  // answer without reaching into the unreadable page.
  const long page = sysconf(_SC_PAGESIZE);
  // Two neighbouring pages of fresh memory, so that protection can be set for the first one alone.
  void* const mapping = mmap(nullptr, static_cast<std::size_t>(2 * page), PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  auto* const start = static_cast<char*>(mapping);
  // Has to happen before the first page is protected, since writing to it afterwards would fault.
  std::fill(start, start + 2 * page, static_cast<char>(0x80));
  char* const readable = start + page;
  const std::string emoji = bytes({0xF0, 0x9F, 0x98, 0x80});
  std::copy(emoji.begin(), emoji.end(), readable + 8);
  // From here on, a read in the first page stops the test program.
  ASSERT_EQ(mprotect(start, static_cast<std::size_t>(page), PROT_NONE), 0);

  // Starts at 4 because a step may look four bytes back, which from there just reaches the first
  // readable byte. The decoder is told that the text begins at start, so that bound cannot keep it
  // out of the protected page.
  for (int offset = 4; offset <= 8; ++offset) {
    const utf8_decoded d = utf8_decode_prev(start, readable + offset);
    EXPECT_EQ(d.position, readable + offset - 1);
    EXPECT_EQ(d.code_point, fffd);
  }
  // These positions see F0, then F0 9F, then F0 9F 98. Each is a cut sequence that counts as one
  // segment starting at the lead byte.
  for (int offset = 9; offset <= 11; ++offset) {  // inside the emoji: cut off
    const utf8_decoded d = utf8_decode_prev(start, readable + offset);
    EXPECT_EQ(d.position, readable + 8);
    EXPECT_EQ(d.code_point, fffd);
  }
  const utf8_decoded whole = utf8_decode_prev(start, readable + 12);
  EXPECT_EQ(whole.position, readable + 8);
  EXPECT_EQ(whole.code_point, U'\U0001F600');
  // The continuation byte behind the finished emoji belongs to nothing and must not be joined to
  // it.
  const utf8_decoded after = utf8_decode_prev(start, readable + 13);
  EXPECT_EQ(after.position, readable + 12);
  EXPECT_EQ(after.code_point, fffd);
  munmap(mapping, static_cast<std::size_t>(2 * page));
}

TEST(Utf8SequenceLength, FollowsTheLeadByteAlone) {
  struct Range {
    int first, last;
    std::size_t length;
  };
  // The length is read from the leading bits alone and says nothing about validity: C0 gives 2 and
  // F5 gives 4, though neither can begin a well-formed sequence. Continuation bytes and F8 upwards
  // give 1, so a caller that skips by this length still moves on.
  const Range ranges[] = {{0x00, 0x7F, 1}, {0x80, 0xBF, 1}, {0xC0, 0xDF, 2},
                          {0xE0, 0xEF, 3}, {0xF0, 0xF7, 4}, {0xF8, 0xFF, 1}};
  for (const Range& r : ranges)
    for (int b = r.first; b <= r.last; ++b)
      EXPECT_EQ(utf8_sequence_length(static_cast<unsigned char>(b)), r.length) << b;
}

// ---------------------------------------------------------------------------------------------
// Iteration

static_assert(std::bidirectional_iterator<utf8_iterator>);

TEST(Utf8Iterator, WalksForwardsAndBackwardsLikeTheDecoder) {
  const std::string texts[] = {
      "",
      "a",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
      bytes({0xE2, 0x82, 0xAC, 0x80, 0x80, 0x41, 0xE2, 0x82}),
      bytes({0x80, 0xF4, 0x90, 0x80, 0x80, 0xC3}),
  };
  for (const std::string& text : texts) {
    // The plain decoder is the reference here; the iterator must give the same offsets and code
    // points, also for ill-formed text.
    const auto expected = decode_forwards(text);
    std::vector<Segment> forwards;
    for (auto it = utf8_iterator_begin(text); it != utf8_iterator_end(text); ++it)
      forwards.push_back({it.offset(), *it});
    EXPECT_EQ(forwards, expected) << hex(text);

    std::vector<Segment> backwards;
    for (auto it = utf8_iterator_end(text); it != utf8_iterator_begin(text);) {
      // The step comes before the read, because the end position has no code point of its own to
      // decode.
      utf8_iterator_decrement(it);
      backwards.push_back({it.offset(), *it});
    }
    std::reverse(backwards.begin(), backwards.end());
    EXPECT_EQ(backwards, expected) << hex(text);

    std::u32string via_range;
    for (const char32_t c : utf8_code_points(text)) via_range.push_back(c);
    // A reverse iterator steps a copy back before it reads, so this exercises the operators that
    // standard algorithms rely on, not only the named functions.
    std::u32string via_reverse(std::make_reverse_iterator(utf8_iterator_end(text)),
                               std::make_reverse_iterator(utf8_iterator_begin(text)));
    std::reverse(via_reverse.begin(), via_reverse.end());
    EXPECT_EQ(via_reverse, via_range) << hex(text);
    EXPECT_EQ(via_range.size(), expected.size());
  }
}

TEST(Utf8Iterator, StaysAtTheEndsOfTheText) {
  // The accented letter occupies offsets 0 and 1 and the z offset 2, with the end at 3.
  const std::string text = "\xC3\xA9z";
  auto it = utf8_iterator_begin(text);
  EXPECT_EQ(*it, U'\u00E9');
  EXPECT_EQ(it.next_position(), text.data() + 2);

  utf8_iterator_decrement(it);  // at the start: nothing to go back to
  EXPECT_EQ(it.position(), text.data());
  // After a step that could not go back, the next position falls back to the start, although it
  // was two bytes further before. The code point last read is kept.
  EXPECT_EQ(it.next_position(), text.data());
  EXPECT_EQ(*it, U'\u00E9');

  // Starts again with a fresh iterator, because the one above no longer has its usual next
  // position.
  it = utf8_iterator_begin(text);
  utf8_iterator_increment(it);
  EXPECT_EQ(*it, U'z');
  utf8_iterator_increment(it);  // onto the end: the code point is kept
  EXPECT_EQ(it, utf8_iterator_end(text));
  EXPECT_EQ(*it, U'z');
  // A further step at the end changes nothing, so a loop that goes one too far does not leave the
  // text.
  utf8_iterator_increment(it);
  EXPECT_EQ(it, utf8_iterator_end(text));

  utf8_iterator_decrement(it);
  EXPECT_EQ(*it, U'z');
  EXPECT_EQ(it.offset(), 2u);
  EXPECT_EQ(it.next_position(), text.data() + 3);

  const std::string empty;
  EXPECT_EQ(utf8_iterator_begin(empty), utf8_iterator_end(empty));
  EXPECT_EQ(utf8_iterator_begin(empty).next_position(), empty.data());
}

// ---------------------------------------------------------------------------------------------
// Validation

TEST(Utf8Validation, TellsWellFormedTexts) {
  struct Case {
    std::string text;
    bool valid;
  };
  // Many of the ill-formed rows lie just outside a limit. E0 9F BF and F0 8F BF BF would fit a
  // shorter encoding, ED A0 80 and ED BF BF are the first and last surrogate, and F4 90 80 80 is
  // the first value above U+10FFFF. The rows with 40 letters put the error behind a long ASCII
  // run.
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {bytes({0x00}), true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {bytes({0xF4, 0x8F, 0xBF, 0xBF, 0xEF, 0xBF, 0xBD}), true},
      {bytes({0xC0, 0x80}), false},
      {bytes({0xC1, 0xBF}), false},
      {bytes({0xE0, 0x9F, 0xBF}), false},
      {bytes({0xED, 0xA0, 0x80}), false},
      {bytes({0xED, 0xBF, 0xBF}), false},
      {bytes({0xF0, 0x8F, 0xBF, 0xBF}), false},
      {bytes({0xF4, 0x90, 0x80, 0x80}), false},
      {bytes({0xF5, 0x80, 0x80, 0x80}), false},
      {bytes({0xFF}), false},
      {bytes({0x80}), false},
      {bytes({0xE2, 0x82}), false},
      {bytes({0xE2, 0x82, 0xAC, 0x80}), false},
      {std::string(40, 'a') + bytes({0xF0, 0x9F, 0x98}), false},
      {std::string(40, 'a') + bytes({0xF0, 0x9F, 0x98}) + std::string(40, 'a'), false},
  };
  for (const Case& c : cases) {
    const ExactBuffer buffer(c.text);
    EXPECT_EQ(is_valid_utf8(buffer.view()), c.valid) << hex(c.text);
    // Runs ICU over the same row, which checks the table itself.
    EXPECT_EQ(icu_is_valid(c.text), c.valid) << hex(c.text);
  }
}

TEST(Utf8Validation, FindsAFragmentAtEveryOffsetOfALongerText) {
  // The validator works on blocks; put each fragment at every offset of an ASCII, a
  // two-byte and a three-byte text so that it straddles every block edge.
  const std::string fragments[] = {
      bytes({0xC3, 0xA9}),       bytes({0xE2, 0x82, 0xAC}),  bytes({0xF0, 0x9F, 0x98, 0x80}),
      bytes({0x80}),             bytes({0xC3}),              bytes({0xE2, 0x82}),
      bytes({0xF0, 0x9F, 0x98}), bytes({0xED, 0xA0, 0x80}),  bytes({0xC0, 0xAF}),
      bytes({0xF4, 0x90, 0x80, 0x80}), bytes({0xFF}),
  };
  // Both non-ASCII texts are 120 bytes long, so each also has many offsets that lie inside a
  // sequence.
  std::string two_byte, three_byte;
  for (int i = 0; i < 60; ++i) two_byte += "\xC3\xA9";
  for (int i = 0; i < 40; ++i) three_byte += "\xE2\x82\xAC";
  const std::string hosts[] = {std::string(150, 'x'), two_byte, three_byte};
  for (const std::string& host : hosts)
    for (const std::string& fragment : fragments)
      for (std::size_t at = 0; at <= host.size(); ++at) {
        // An offset inside a multi-byte sequence splits it, so even a well-formed fragment can
        // make the text ill-formed. That is why ICU gives the expected result instead of a fixed
        // value per fragment.
        const std::string text = host.substr(0, at) + fragment + host.substr(at);
        const ExactBuffer buffer(text);
        ASSERT_EQ(is_valid_utf8(buffer.view()), icu_is_valid(text)) << hex(text);
        // Ends the text right after the fragment while more bytes follow in memory. A cut sequence
        // must then be rejected for its length, not completed with bytes beyond the view.
        ASSERT_EQ(is_valid_utf8(buffer.view().substr(0, at + fragment.size())),
                  icu_is_valid(text.substr(0, at + fragment.size())))
            << hex(text.substr(0, at + fragment.size()));
      }
}

TEST(Utf8Validation, AgreesWithIcuAndTheDecoder) {
  for (std::size_t length = 1; length <= 2; ++length)
    for_each_sequence(all_bytes(), length, [](const std::string& text) {
      ASSERT_EQ(is_valid_utf8(text), icu_is_valid(text)) << hex(text);
    });
  for_each_sequence(edge_bytes, 4, [](const std::string& text) {
    ASSERT_EQ(is_valid_utf8(text), icu_is_valid(text)) << hex(text);
    // The decoder serves as a second reference, so validator and decoder cannot drift apart in
    // what they call well-formed.
    ASSERT_EQ(is_valid_utf8(text), decoder_is_valid(text)) << hex(text);
  });
  Utf8Random random(7);
  for (int round = 0; round < 20000; ++round) {
    // Long enough to pass through the block loop; half of them start with a valid prefix.
    std::string text = round % 2 ? random.valid_utf8(random.below(40)) : std::string();
    // Two of three rounds add only a short tail, which puts the possible error near the end of the
    // text.
    text += random.utf8_like(round % 3 ? 8 : 100);
    const ExactBuffer buffer(text);
    const bool valid = is_valid_utf8(buffer.view());
    ASSERT_EQ(valid, icu_is_valid(text)) << hex(text);
    ASSERT_EQ(valid, decoder_is_valid(text)) << hex(text);
  }
}

TEST(Utf8Validation, AcceptsLongWellFormedTexts) {
  Utf8Random random(11);
  for (int round = 0; round < 200; ++round) {
    // Alternates between mixed text and mostly ASCII text. Both are well-formed by construction,
    // so no reference is needed.
    const std::string text = random.valid_utf8(random.below(600), round % 2 ? 25 : 95);
    ASSERT_TRUE(is_valid_utf8(text)) << hex(text);
  }
}

TEST(Utf8Ascii, AllowsBytesUpTo7E) {
  struct Case {
    std::string text;
    bool ascii;
  };
  // The accepted range stops at 7E: the byte 7F is refused although it is an ASCII code, while NUL
  // and other control bytes pass.
  const Case cases[] = {
      {"abc", true},
      {"", true},
      {bytes({0x7F}), false},
      {bytes({0x00, 0x01, 0x1F, 0x20, 0x7E}), true},
      {bytes({0x80}), false},
      {bytes({0xFF}), false},
      {"caf\xC3\xA9", false},
      {std::string(64, '~'), true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_ascii(c.text), c.ascii) << hex(c.text);

  // At every offset of a text long enough to be read a word at a time.
  for (const int bad : {0x7F, 0x80, 0xFF}) {
    for (std::size_t at = 0; at < 40; ++at) {
      // One bad byte among valid ones, moved through all 40 positions, so that no position within
      // a word is overlooked.
      std::string text(40, '~');
      text[at] = static_cast<char>(bad);
      EXPECT_FALSE(is_ascii(text)) << hex(text);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Conversions

TEST(Utf8Conversion, ConvertsBetweenTheEncodings) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
    std::u32string utf32;
  };
  // The rows with a NUL state their length, because construction from a bare pointer would stop at
  // it. U+1F600 becomes a surrogate pair: subtracting 0x10000 leaves 0xF600, whose upper ten bits
  // give D83D and whose lower ten give DE00.
  const Case cases[] = {
      {"", u"", U""},
      {bytes({0xC3, 0xA9}), {0x00E9}, {0x00E9}},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3), std::u32string(U"a\0b", 3)},
      {"caf\xC3\xA9 \xE2\x82\xAC", u"caf\u00E9 \u20AC", U"caf\u00E9 \u20AC"},
      {bytes({0xF0, 0x9F, 0x98, 0x80}), {0xD83D, 0xDE00}, {0x1F600}},
      {bytes({0xF4, 0x8F, 0xBF, 0xBF}), {0xDBFF, 0xDFFF}, {0x10FFFF}},
      {bytes({0xED, 0x9F, 0xBF, 0xEE, 0x80, 0x80}), {0xD7FF, 0xE000}, {0xD7FF, 0xE000}},
  };
  // Each row runs in all four directions, so the conversions must undo each other exactly.
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16) << hex(c.utf8);
    EXPECT_EQ(utf8_to_utf32(c.utf8), c.utf32) << hex(c.utf8);
    EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8) << hex(c.utf8);
    EXPECT_EQ(utf32_to_utf8(c.utf32), c.utf8) << hex(c.utf8);
  }
}

TEST(Utf8Conversion, GivesEmptyForIllFormedInput) {
  // Puts an error behind a long valid part; the result must then be empty and not the part
  // converted so far.
  const std::string long_valid = std::string(30, 'a') + "\xE2\x82\xAC\xF0\x9F\x98\x80";
  const std::string ill_formed_utf8[] = {
      bytes({0x80}),
      bytes({0xE2, 0x82}),
      bytes({0xED, 0xA0, 0x80}),
      bytes({0xC0, 0xAF}),
      long_valid + bytes({0xFF}),
      long_valid + bytes({0xF0, 0x9F, 0x98}) + long_valid,
  };
  for (const std::string& text : ill_formed_utf8) {
    // An empty result also stands for empty input, so a caller that must tell the two apart has to
    // look at the input.
    EXPECT_EQ(utf8_to_utf16(text), u"") << hex(text);
    EXPECT_EQ(utf8_to_utf32(text), U"") << hex(text);
  }

  const std::u32string bad_utf32[] = {
      {0xD800}, {0xDFFF}, {0x110000}, {0xFFFFFFFF}, {U'a', 0x1F600, 0xDC00, U'b'},
  };
  for (const std::u32string& text : bad_utf32) EXPECT_EQ(utf32_to_utf8(text), "");

  // A high surrogate must be followed directly by a low one. The rows have each half alone, a high
  // one at the end or before a letter, a reversed pair, and a high one in front of a complete
  // pair.
  const std::u16string bad_utf16[] = {
      {0xD800},         {0xDC00},         {U'a', 0xD83D},
      {0xD83D, U'a'},   {0xDE00, 0xD83D}, {0xD83D, 0xD83D, 0xDE00},
  };
  for (const std::u16string& text : bad_utf16) EXPECT_EQ(utf16_to_utf8(text), "");
}

TEST(Utf8Conversion, AgreesWithIcuOnRandomTexts) {
  Utf8Random random(3);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = random.valid_utf8(random.below(80), round % 2 ? 25 : 95);

    std::u16string icu16(text.size() + 1, u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(icu16.data(), static_cast<int32_t>(icu16.size()), &length, text.data(),
                  static_cast<int32_t>(text.size()), &status);
    ASSERT_TRUE(U_SUCCESS(status));
    // ICU reports how many units it wrote; the rest of the buffer has to go before the strings are
    // compared.
    icu16.resize(static_cast<std::size_t>(length));

    const std::u16string utf16 = utf8_to_utf16(text);
    ASSERT_EQ(utf16, icu16) << hex(text);
    ASSERT_EQ(utf16_to_utf8(utf16), text) << hex(text);
    const std::u32string utf32 = utf8_to_utf32(text);
    ASSERT_EQ(utf32_to_utf8(utf32), text) << hex(text);
    // One UTF-32 unit per decoded segment, which ties the conversion to the decoder.
    ASSERT_EQ(utf32.size(), decode_forwards(text).size());
  }

  // UTF-16 with surrogates in every arrangement.
  const char16_t units[] = {u'a', 0x00E9, 0x20AC, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xFFFF};
  for (int round = 0; round < 5000; ++round) {
    std::u16string text;
    // Up to seven units, drawn with equal odds. Half of the choices are surrogates, so both proper
    // pairs and broken ones come up often.
    for (std::uint32_t n = random.below(8); n > 0; --n) text.push_back(units[random.below(8)]);
    // One UTF-16 unit needs at most three UTF-8 bytes, and a pair needs four for its two units;
    // the extra byte takes the terminating NUL.
    std::string icu8(text.size() * 3 + 1, '\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(icu8.data(), static_cast<int32_t>(icu8.size()), &length, text.data(),
                static_cast<int32_t>(text.size()), &status);
    // When ICU rejects the text the reference becomes empty, which is what utf16_to_utf8 gives for
    // ill-formed input.
    icu8.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
    ASSERT_EQ(utf16_to_utf8(text), icu8);
  }
}

// ---------------------------------------------------------------------------------------------
// Reading text files

class ReadTextFileTest : public ::testing::Test {
 protected:
  // The directory name holds the process id and the test name, so tests that run at the same time
  // in separate processes do not disturb each other.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("quillomat-utf8-" + std::to_string(::getpid()) + "-" + info->name());
    // Removes what an aborted run with the same process id may have left behind.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Binary mode keeps the bytes as given. The stream is a temporary that closes at the end of its
  // statement, so the content is written before the path is returned.
  std::filesystem::path write(const std::string& name, const std::string& content) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::filesystem::path dir_;
};

TEST_F(ReadTextFileTest, ConvertsByMarkOrContent) {
  struct Case {
    std::string name;
    std::string content;
    std::string expected;
  };
  // A byte order mark decides first; without one, well-formed UTF-8 is kept and anything else is
  // read as Latin-1, one character per byte. So a lone FF becomes C3 BF, but behind a UTF-8 mark
  // it is passed on unchecked. An odd last byte of UTF-16 is dropped, while an unpaired surrogate
  // empties the whole result. The mark of little-endian UTF-32 begins like that of UTF-16 and is
  // read as such, which explains the NUL characters.
  const Case cases[] = {
      {"utf8-bom", bytes({0xEF, 0xBB, 0xBF, 0x61}), "a"},
      {"utf8-bom-unvalidated", bytes({0xEF, 0xBB, 0xBF, 0xFF}), bytes({0xFF})},
      {"utf8-bom-only", bytes({0xEF, 0xBB, 0xBF}), ""},
      {"utf16le", bytes({0xFF, 0xFE, 0x61, 0x00}), "a"},
      {"utf16be", bytes({0xFE, 0xFF, 0x00, 0x61}), "a"},
      {"utf16le-odd", bytes({0xFF, 0xFE, 0x61, 0x00, 0x62}), "a"},
      {"utf16le-mark-only", bytes({0xFF, 0xFE}), ""},
      {"utf16le-pair", bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE, 0xE9, 0x00}),
       "\xF0\x9F\x98\x80\xC3\xA9"},
      {"utf16be-pair", bytes({0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00, 0x20, 0xAC}),
       "\xF0\x9F\x98\x80\xE2\x82\xAC"},
      {"utf16le-unpaired", bytes({0xFF, 0xFE, 0x61, 0x00, 0x3D, 0xD8, 0x62, 0x00}), ""},
      {"utf32le-as-utf16le", bytes({0xFF, 0xFE, 0x00, 0x00, 0x61, 0x00, 0x00, 0x00}),
       std::string("\0a\0", 3)},
      {"utf8", "caf\xC3\xA9\r\n\xE2\x82\xAC", "caf\xC3\xA9\r\n\xE2\x82\xAC"},
      {"latin1", bytes({0x63, 0x61, 0x66, 0xE9}), bytes({0x63, 0x61, 0x66, 0xC3, 0xA9})},
      {"latin1-high", bytes({0x80, 0xFF, 0x41}), bytes({0xC2, 0x80, 0xC3, 0xBF, 0x41})},
      {"single-ff", bytes({0xFF}), bytes({0xC3, 0xBF})},
      {"empty", "", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(read_text_file_as_utf8(write(c.name, c.content)), c.expected) << c.name;
}

TEST_F(ReadTextFileTest, ReadsLargeFilesWhole) {
  std::string content;
  // Makes more than half a megabyte with a three-byte character in every line, so a reader that
  // works in portions would meet sequences cut at their edges.
  for (int i = 0; i < 50000; ++i) content += "line \xE2\x82\xAC " + std::to_string(i) + "\n";
  EXPECT_EQ(read_text_file_as_utf8(write("large", content)), content);
}

TEST_F(ReadTextFileTest, GivesEmptyWhenTheFileCannotBeRead) {
  EXPECT_EQ(read_text_file_as_utf8(dir_ / "missing.txt"), "");
  // A directory exists but has no text to read, and gives the same empty result as a missing file.
  EXPECT_EQ(read_text_file_as_utf8(dir_), "");
}

TEST(QuoteForLog, EscapesWhatALogLineCannotShow) {
  struct quote_case {
    std::string text;
    std::string quoted;
  };
  // The result is always enclosed in quotes, so inner quotes and backslashes need escaping to keep
  // its end recognizable. Well-formed characters beyond ASCII stay readable, but a single
  // ill-formed byte changes the treatment of the whole text: in the last row even the valid C3 A9
  // is written as escapes.
  const quote_case cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
      {"a\nb\r\tc", "\"a\\nb\\r\\tc\""},
      {std::string("n\0l\x7F", 4), "\"n\\x00l\\x7f\""},
      {"caf\u00E9 \U0001F44B", "\"caf\u00E9 \U0001F44B\""},
      // Ill-formed: every byte from 0x80 is escaped, the well-formed ones as well.
      {"\xF0\xF0\xC3\xA9", "\"\\xf0\\xf0\\xc3\\xa9\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_for_log(c.text), c.quoted) << c.quoted;
}

}  // namespace
}  // namespace quillomat
