#include "match/QuillomatSearchFuzzy.h"

#include <algorithm>
#include <bit>

#include "foundation/StringUtilsUtf8.h"

namespace quillomat::internal {

namespace {

constexpr std::size_t ascii_rows = 128;

// The state of one LCS run: a zero bit at each pattern position that ends a longest common
// subsequence so far (Hyyrö's formulation of Allison-Dix).
class lcs_run {
 public:
  explicit lcs_run(const fuzzy_pattern& pattern) : pattern_(pattern), v_(pattern.words(), ~std::uint64_t{0}) {}

  void step(char32_t cp) {
    const std::uint64_t* row = pattern_.row(cp);
    if (v_.size() == 1) {
      const std::uint64_t v = v_[0];
      const std::uint64_t u = v & row[0];
      v_[0] = (v + u) | (v - u);
      return;
    }
    std::uint64_t carry = 0;
    for (std::size_t w = 0; w < v_.size(); ++w) {
      const std::uint64_t v = v_[w];
      const std::uint64_t u = v & row[w];
      const std::uint64_t sum = v + u;
      const std::uint64_t with_carry = sum + carry;
      carry = static_cast<std::uint64_t>(sum < v) | static_cast<std::uint64_t>(with_carry < sum);
      v_[w] = with_carry | (v - u);
    }
  }

  // The LCS of the pattern and the code points stepped so far.
  std::size_t length() const {
    const std::size_t m = pattern_.size();
    std::size_t zeros = 0;
    const std::size_t full = m / 64;
    for (std::size_t w = 0; w < full; ++w) zeros += static_cast<std::size_t>(std::popcount(~v_[w]));
    if (const std::size_t rest = m % 64; rest != 0) {
      const std::uint64_t mask = (std::uint64_t{1} << rest) - 1;
      zeros += static_cast<std::size_t>(std::popcount(~v_[full] & mask));
    }
    return zeros;
  }

 private:
  const fuzzy_pattern& pattern_;
  std::vector<std::uint64_t> v_;
};

double ratio_of(std::size_t lcs, std::size_t total) {
  return total == 0 ? 100.0 : 100.0 * static_cast<double>(2 * lcs) / static_cast<double>(total);
}

// The best ratio of s (as pattern) against t's prefixes shorter than |s| and t's windows of
// length |s|, and, with `suffixes`, its suffixes shorter than |s|. |s| <= |t|, neither empty.
double partial_ratio_one_way(std::u32string_view s, std::u32string_view t, double best) {
  const std::size_t m = s.size();
  const std::size_t n = t.size();
  const fuzzy_pattern pattern(s);

  // Windows: only those that begin on a code point of s can be best; one that does not is
  // matched at least as well by the next window, or by the suffix after its first code point.
  std::size_t in_pattern = 0;  // code points of the current window that occur in s
  for (std::size_t j = 0; j < m; ++j) in_pattern += pattern.contains(t[j]) ? 1 : 0;
  for (std::size_t i = 0; i + m <= n; ++i) {
    if (i > 0) {
      in_pattern -= pattern.contains(t[i - 1]) ? 1 : 0;
      in_pattern += pattern.contains(t[i + m - 1]) ? 1 : 0;
    }
    if (!pattern.contains(t[i])) continue;
    if (ratio_of(std::min(m, in_pattern), 2 * m) <= best) continue;
    lcs_run run(pattern);
    for (std::size_t j = i; j < i + m; ++j) run.step(t[j]);
    best = std::max(best, ratio_of(run.length(), 2 * m));
    if (best >= 100.0) return 100.0;
  }

  // Prefixes of t shorter than s: the states of one run over t's first m - 1 code points.
  {
    lcs_run run(pattern);
    for (std::size_t k = 1; k < m; ++k) {
      run.step(t[k - 1]);
      if (ratio_of(k, m + k) <= best) continue;
      best = std::max(best, ratio_of(run.length(), m + k));
    }
  }
  // Suffixes: the same from the end, with the pattern reversed.
  {
    const std::u32string reversed(s.rbegin(), s.rend());
    const fuzzy_pattern back(reversed);
    lcs_run run(back);
    for (std::size_t k = 1; k < m; ++k) {
      run.step(t[n - k]);
      if (ratio_of(k, m + k) <= best) continue;
      best = std::max(best, ratio_of(run.length(), m + k));
    }
  }
  return best;
}

bool is_token_separator(char32_t cp) { return (cp >= 9 && cp <= 13) || (cp >= 28 && cp <= 32); }

std::vector<std::u32string_view> sorted_tokens(std::u32string_view text) {
  std::vector<std::u32string_view> tokens;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || is_token_separator(text[i])) {
      if (i > start) tokens.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  std::sort(tokens.begin(), tokens.end());
  tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
  return tokens;
}

std::u32string joined(const std::vector<std::u32string_view>& tokens) {
  std::u32string text;
  for (const auto token : tokens) {
    if (!text.empty()) text.push_back(U' ');
    text.append(token);
  }
  return text;
}

}  // namespace

fuzzy_pattern::fuzzy_pattern(std::u32string_view text)
    : size_(text.size()), words_(std::max<std::size_t>(1, (text.size() + 63) / 64)) {
  ascii_.assign(ascii_rows * words_, 0);
  zeros_.assign(words_, 0);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t cp = text[i];
    std::uint64_t* row = nullptr;
    if (cp < ascii_rows) {
      row = &ascii_[cp * words_];
    } else {
      auto it = std::lower_bound(others_.begin(), others_.end(), cp,
                                 [](const auto& entry, char32_t c) { return entry.first < c; });
      if (it == others_.end() || it->first != cp) {
        const std::size_t index = other_rows_.size() / words_;
        other_rows_.resize(other_rows_.size() + words_, 0);
        it = others_.insert(it, {cp, index});
      }
      row = &other_rows_[it->second * words_];
    }
    row[i / 64] |= std::uint64_t{1} << (i % 64);
  }
}

const std::uint64_t* fuzzy_pattern::row(char32_t cp) const {
  if (cp < ascii_rows) return &ascii_[cp * words_];
  const auto it = std::lower_bound(others_.begin(), others_.end(), cp,
                                   [](const auto& entry, char32_t c) { return entry.first < c; });
  if (it == others_.end() || it->first != cp) return zeros_.data();
  return &other_rows_[it->second * words_];
}

bool fuzzy_pattern::contains(char32_t cp) const {
  const std::uint64_t* r = row(cp);
  for (std::size_t w = 0; w < words_; ++w)
    if (r[w] != 0) return true;
  return false;
}

std::size_t fuzzy_lcs_length(const fuzzy_pattern& pattern, std::u32string_view text) {
  if (pattern.size() == 0 || text.empty()) return 0;
  lcs_run run(pattern);
  for (const char32_t cp : text) run.step(cp);
  return run.length();
}

std::size_t fuzzy_lcs_length(std::u32string_view a, std::u32string_view b) {
  if (a.size() > b.size()) std::swap(a, b);  // the shorter side makes the fewer words
  if (a.empty()) return 0;
  return fuzzy_lcs_length(fuzzy_pattern(a), b);
}

double fuzzy_ratio(std::u32string_view a, std::u32string_view b) {
  return ratio_of(fuzzy_lcs_length(a, b), a.size() + b.size());
}

double fuzzy_partial_ratio(std::u32string_view a, std::u32string_view b) {
  if (a.empty() && b.empty()) return 100.0;
  if (a.empty() || b.empty()) return 0.0;
  if (a.size() > b.size()) std::swap(a, b);
  if (b.find(a) != std::u32string_view::npos) return 100.0;
  double best = partial_ratio_one_way(a, b, 0.0);
  if (a.size() == b.size() && best < 100.0) best = partial_ratio_one_way(b, a, best);
  return best;
}

double fuzzy_partial_token_set_ratio(std::u32string_view a, std::u32string_view b) {
  const auto left = sorted_tokens(a);
  const auto right = sorted_tokens(b);
  if (left.empty() || right.empty()) return 0.0;
  // Both lists are sorted: one merge walk finds a shared token.
  for (std::size_t i = 0, j = 0; i < left.size() && j < right.size();) {
    if (left[i] == right[j]) return 100.0;
    if (left[i] < right[j]) ++i;
    else ++j;
  }
  return fuzzy_partial_ratio(joined(left), joined(right));
}

double fuzzy_ratio(std::string_view a, std::string_view b) { return fuzzy_ratio(utf8_to_utf32(a), utf8_to_utf32(b)); }

double fuzzy_partial_ratio(std::string_view a, std::string_view b) {
  return fuzzy_partial_ratio(utf8_to_utf32(a), utf8_to_utf32(b));
}

double fuzzy_partial_token_set_ratio(std::string_view a, std::string_view b) {
  return fuzzy_partial_token_set_ratio(utf8_to_utf32(a), utf8_to_utf32(b));
}

}  // namespace quillomat::internal
