#pragma once
// Fuzzy similarity of two texts over their code points, in [0, 100]: the Indel ratio, the
// best partial alignment of the shorter text in the longer one, and the partial ratio of
// token sets. The longest common subsequence is computed bit-parallel, 64 positions of the
// shorter text per machine word.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillomat::internal {

// The pattern side of the bit-parallel LCS: for each code point, the positions where it
// stands in the pattern, as a bit row of `words` 64-bit words.
class fuzzy_pattern {
 public:
  explicit fuzzy_pattern(std::u32string_view text);

  std::size_t size() const { return size_; }
  std::size_t words() const { return words_; }
  // The bit row of a code point; a row of zeros when it does not occur.
  const std::uint64_t* row(char32_t cp) const;
  bool contains(char32_t cp) const;

 private:
  std::size_t size_ = 0;
  std::size_t words_ = 0;
  std::vector<std::uint64_t> ascii_;                         // 128 rows
  std::vector<std::pair<char32_t, std::size_t>> others_;     // code point -> row index, sorted
  std::vector<std::uint64_t> other_rows_;
  std::vector<std::uint64_t> zeros_;
};

// Length of the longest common subsequence of the pattern and the text.
std::size_t fuzzy_lcs_length(const fuzzy_pattern& pattern, std::u32string_view text);
std::size_t fuzzy_lcs_length(std::u32string_view a, std::u32string_view b);

// 100 * 2 LCS / (|a| + |b|); 100 for two empty texts.
double fuzzy_ratio(std::u32string_view a, std::u32string_view b);
// The best ratio of the shorter text against each window of the longer one of its length,
// and each prefix and suffix of the longer one shorter than that (both ways for equal
// lengths). 100 for two empty texts, 0 when one of them is empty.
double fuzzy_partial_ratio(std::u32string_view a, std::u32string_view b);
// Tokens split at code points 9-13 and 28-32, sorted and deduplicated: 0 when a side has
// none, 100 when they share one, else the partial ratio of the token lists joined by blanks.
double fuzzy_partial_token_set_ratio(std::u32string_view a, std::u32string_view b);

// True when the texts share a token (split as above).
bool fuzzy_tokens_shared(std::u32string_view a, std::u32string_view b);

// The same on UTF-8 texts (ill-formed bytes count as U+FFFD).
double fuzzy_ratio(std::string_view a, std::string_view b);
double fuzzy_partial_ratio(std::string_view a, std::string_view b);
double fuzzy_partial_token_set_ratio(std::string_view a, std::string_view b);
bool fuzzy_tokens_shared(std::string_view a, std::string_view b);

}  // namespace quillomat::internal
