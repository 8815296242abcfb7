// The fuzzy scorers against hand-computed values and a brute-force reference.

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/StringUtilsUtf8.h"
#include "match/QuillomatSearchFuzzy.h"

namespace quillomat::internal {
namespace {

// Longest common subsequence with a single row. Before its update row[j] belongs to the previous
// character of a, row[j - 1] already to the current one, and diagonal holds the previous row's
// value at j - 1. For "ab" and "ba" the row goes from 0 0 0 to 0 0 1 and then 0 1 1, giving 1.
std::size_t reference_lcs(std::u32string_view a, std::u32string_view b) {
  std::vector<std::size_t> row(b.size() + 1, 0);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = 0;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before the overwrite, because it is the diagonal of the next column.
      const std::size_t up = row[j];
      row[j] = a[i - 1] == b[j - 1] ? diagonal + 1 : std::max(row[j], row[j - 1]);
      diagonal = up;
    }
  }
  return row[b.size()];
}

double reference_ratio(std::u32string_view a, std::u32string_view b) {
  // Two empty texts would divide zero by zero. With one empty text the subsequence is 0 and so is
  // the ratio.
  if (a.empty() && b.empty()) return 100.0;
  return 100.0 * 2.0 * static_cast<double>(reference_lcs(a, b)) / static_cast<double>(a.size() + b.size());
}

// Tries s against each window of t of its own length, then against the shorter pieces at both ends
// of t. For "abcd" in "xxabc" the windows give 50 and 75, and the ending "abc" gives 600/7, about
// 85.7.
double reference_partial_one_way(std::u32string_view s, std::u32string_view t) {
  double best = 0.0;
  const std::size_t m = s.size();
  // Written as a sum because t.size() - m would wrap around if s were the longer one.
  for (std::size_t i = 0; i + m <= t.size(); ++i) best = std::max(best, reference_ratio(s, t.substr(i, m)));
  for (std::size_t k = 1; k < m && k <= t.size(); ++k) {
    best = std::max(best, reference_ratio(s, t.substr(0, k)));
    best = std::max(best, reference_ratio(s, t.substr(t.size() - k)));
  }
  return best;
}

double reference_partial_ratio(std::u32string_view a, std::u32string_view b) {
  if (a.empty() && b.empty()) return 100.0;
  if (a.empty() || b.empty()) return 0.0;
  // The shorter text must be the one that slides. Only the local views are swapped.
  if (a.size() > b.size()) std::swap(a, b);
  double best = reference_partial_one_way(a, b);
  // With equal lengths neither text is the shorter, and the two directions can differ: "xay"
  // against pieces of "abc" reaches 50 with "a", but "abc" against pieces of "xay" only 40.
  if (a.size() == b.size()) best = std::max(best, reference_partial_one_way(b, a));
  return best;
}

struct scored_case {
  const char* a;
  const char* b;
  double expected;
};

// The expected value is 200 times the common length, divided by the sum of both lengths in code
// points: "kitten" and "sitting" give 200 * 4 / 13.
TEST(SearchFuzzy, RatioHandComputed) {
  const scored_case cases[] = {
      {"kitten", "sitting", 800.0 / 13.0},                  // LCS "ittn" = 4 of 13
      {"this is a test", "this is a test!", 2800.0 / 29.0},  // 14 of 29
      {"", "", 100.0},
      {"", "abc", 0.0},
      {"abc", "", 0.0},
      {"abc", "abc", 100.0},
      {"東", "本", 0.0},  // one code point each, no common one (the UTF-8 lead bytes agree)
      {"é", "e\u0301", 0.0},  // unfolded: U+00E9 is not "e"
  };
  for (const auto& c : cases) EXPECT_NEAR(fuzzy_ratio(std::string_view(c.a), std::string_view(c.b)), c.expected, 1e-9)
      << c.a << " / " << c.b;
}

TEST(SearchFuzzy, PartialRatioHandComputed) {
  const scored_case cases[] = {
      {"abcd", "xxabc", 600.0 / 7.0},  // the suffix "abc" against "abcd": 3 of 4 + 3
      {"abc", "xxabcxx", 100.0},
      {"", "", 100.0},
      {"", "abc", 0.0},
      {"abc", "", 0.0},
      {"ab", "ba", 200.0 / 3.0},  // equal lengths: the suffix "b" of "ab" against "ba"
      {"東京", "東", 100.0},
      {"xyz", "abcdef", 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(fuzzy_partial_ratio(std::string_view(c.a), std::string_view(c.b)), c.expected, 1e-9)
        << c.a << " / " << c.b;
    // The reference has to meet the hand-computed values too, since the random test below relies
    // on it.
    EXPECT_NEAR(reference_partial_ratio(utf8_to_utf32(c.a), utf8_to_utf32(c.b)), c.expected, 1e-9)
        << c.a << " / " << c.b;
  }
}

TEST(SearchFuzzy, PartialTokenSetRatio) {
  // The literal "a\x1c" "b" is split because a hex escape takes all hex digits that follow, and b
  // is one. A text without tokens scores 0.
  const scored_case cases[] = {
      {"", "abc", 0.0},
      {" \t\n", "abc", 0.0},
      {"fuzzy wuzzy", "wuzzy bear", 100.0},  // a shared token
      {"b a", "a\x1c" "b", 100.0},           // 28 separates too
      {"abcd", "xxabc", 600.0 / 7.0},
      {"dd cc", "cc\tdd", 100.0},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(fuzzy_partial_token_set_ratio(std::string_view(c.a), std::string_view(c.b)), c.expected, 1e-9)
        << c.a << " / " << c.b;
  // No shared token: the sorted, deduplicated lists joined by blanks.
  EXPECT_NEAR(fuzzy_partial_token_set_ratio(std::string_view("yy xx xx"), std::string_view("xy")),
              fuzzy_partial_ratio(std::string_view("xx yy"), std::string_view("xy")), 1e-9);
}

// Random texts over small alphabets, so that common subsequences are frequent.
std::u32string random_text(std::mt19937& rng, const std::u32string& alphabet, std::size_t max_length) {
  // Zero is included, so empty texts come up as well. The alphabet must not be empty, or the upper
  // bound of pick would wrap around.
  std::uniform_int_distribution<std::size_t> length(0, max_length);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::u32string text(length(rng), U' ');
  for (auto& cp : text) cp = alphabet[pick(rng)];
  return text;
}

TEST(SearchFuzzy, MatchesBruteForceReference) {
  const std::u32string alphabets[] = {
      U"abcd ",                          // ASCII
      U"e\u0301\u0308o\u0323a",          // combining marks
      U"東京本日中",                     // CJK
      U"\U0001F600\U0001F601\U0001F44D\u200D\U0001F3FDa",  // emoji and a joiner
  };
  std::mt19937 rng(20261231);
  for (const auto& alphabet : alphabets) {
    for (int round = 0; round < 300; ++round) {
      // Some patterns longer than one machine word.
      const std::size_t max_length = round % 10 == 0 ? 150 : 20;
      const std::u32string a = random_text(rng, alphabet, max_length);
      const std::u32string b = random_text(rng, alphabet, max_length);
      // The length is checked first because the ratio rests on it; a failure here points at the
      // subsequence and not at the scaling.
      ASSERT_EQ(fuzzy_lcs_length(a, b), reference_lcs(a, b));
      ASSERT_NEAR(fuzzy_ratio(a, b), reference_ratio(a, b), 1e-9);
      ASSERT_NEAR(fuzzy_partial_ratio(a, b), reference_partial_ratio(a, b), 1e-9)
          << utf32_to_utf8(a) << " / " << utf32_to_utf8(b);
    }
  }
}

TEST(SearchFuzzy, LongPatternsCarryAcrossWords) {
  // 64, 65 and 200 code points: the addition's carry must cross word boundaries.
  std::mt19937 rng(7);
  // Lengths on both sides of a 64-bit word, an exact multiple of it, and 200, which fills three
  // words and 8 bits of a fourth.
  for (const std::size_t length : {63u, 64u, 65u, 128u, 200u}) {
    std::u32string a(length, U'a');
    // Has 0 to 250 characters, so it can be shorter than a, and then the partial ratio slides b
    // along a.
    std::u32string b = random_text(rng, U"ab", 250);
    // Replaces the fill of a's at random. With only two letters matches are dense, which gives the
    // carry many chances to run on.
    for (auto& cp : a) cp = (rng() & 1) ? U'a' : U'b';
    EXPECT_EQ(fuzzy_lcs_length(a, b), reference_lcs(a, b)) << length;
    EXPECT_NEAR(fuzzy_partial_ratio(a, b), reference_partial_ratio(a, b), 1e-9) << length;
  }
}

}  // namespace
}  // namespace quillomat::internal
