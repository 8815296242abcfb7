#include "match/QuillomatSearchFuzzy.h"

#include <algorithm>
#include <bit>
#include <type_traits>

#include "foundation/StringUtilsUtf8.h"

namespace quillomat::internal {

namespace {

constexpr std::size_t ascii_rows = 128;

// A pattern of at most 64 code points: one word per row, kept on the stack, with the rows of
// other code points in a small open-addressed table.
class word_pattern {
 public:
  explicit word_pattern(std::u32string_view text, bool reversed = false) : size_(text.size()) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char32_t cp = reversed ? text[text.size() - 1 - i] : text[i];
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (cp < ascii_rows) {
        ascii_[cp] |= bit;
        continue;
      }
      if (!has_others_) {
        std::fill(std::begin(keys_), std::end(keys_), char32_t{0});
        has_others_ = true;
      }
      std::size_t slot = slot_of(cp);
      while (keys_[slot] != 0 && keys_[slot] != cp) slot = (slot + 1) % slots;
      if (keys_[slot] == 0) {
        keys_[slot] = cp;
        others_[slot] = 0;
      }
      others_[slot] |= bit;
    }
  }
  std::size_t size() const { return size_; }
  std::size_t words() const { return 1; }
  std::uint64_t row(char32_t cp) const {
    if (cp < ascii_rows) return ascii_[cp];
    if (!has_others_) return 0;
    for (std::size_t slot = slot_of(cp);; slot = (slot + 1) % slots) {
      if (keys_[slot] == cp) return others_[slot];
      if (keys_[slot] == 0) return 0;
    }
  }
  bool contains(char32_t cp) const { return row(cp) != 0; }

 private:
  static constexpr std::size_t slots = 128;  // at least twice the code points held
  static std::size_t slot_of(char32_t cp) { return (cp * 2654435761u) % slots; }
  std::size_t size_;
  std::uint64_t ascii_[ascii_rows] = {};
  // Filled only for a pattern with code points beyond ASCII; 0 marks a free slot, as 0 is
  // ASCII and never needs one.
  bool has_others_ = false;
  char32_t keys_[slots];
  std::uint64_t others_[slots];
};

// The state of one LCS run: a zero bit at each pattern position that ends a longest common
// subsequence so far (Hyyrö's formulation of Allison-Dix).
class word_run {
 public:
  explicit word_run(const word_pattern& pattern) : pattern_(pattern) {}
  void step(char32_t cp) {
    const std::uint64_t u = v_ & pattern_.row(cp);
    v_ = (v_ + u) | (v_ - u);
  }
  std::size_t length() const {
    const std::size_t m = pattern_.size();
    const std::uint64_t mask = m == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << m) - 1;
    return static_cast<std::size_t>(std::popcount(~v_ & mask));
  }

 private:
  const word_pattern& pattern_;
  std::uint64_t v_ = ~std::uint64_t{0};
};

class multi_run {
 public:
  explicit multi_run(const fuzzy_pattern& pattern) : pattern_(pattern), v_(pattern.words(), ~std::uint64_t{0}) {}

  void step(char32_t cp) {
    const std::uint64_t* row = pattern_.row(cp);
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

template <typename Pattern>
struct run_of;
template <>
struct run_of<word_pattern> {
  using type = word_run;
};
template <>
struct run_of<fuzzy_pattern> {
  using type = multi_run;
};

double ratio_of(std::size_t lcs, std::size_t total) {
  return total == 0 ? 100.0 : 100.0 * static_cast<double>(2 * lcs) / static_cast<double>(total);
}

// The best ratio of the pattern s against t's prefixes shorter than |s| (the states of one
// run over t's start) and, with `windows`, against t's windows of length |s|.
// |s| <= |t|, neither empty.
template <typename Pattern>
double prefixes_and_windows(const Pattern& pattern, std::u32string_view t, bool windows, double best) {
  using run_type = typename run_of<Pattern>::type;
  const std::size_t m = pattern.size();
  const std::size_t n = t.size();
  // One word counts its bits at no cost, so its prefixes come from the first window's run;
  // longer patterns take the windows first, and then count only the prefixes that can still
  // beat them.
  constexpr bool prefixes_in_first_window = std::is_same_v<Pattern, word_pattern>;
  const auto prefix_run = [&](bool whole) {
    run_type run(pattern);
    for (std::size_t k = 1; k < m; ++k) {
      run.step(t[k - 1]);
      if (ratio_of(k, m + k) > best) best = std::max(best, ratio_of(run.length(), m + k));
    }
    if (!whole) return;
    run.step(t[m - 1]);
    best = std::max(best, ratio_of(run.length(), 2 * m));
  };
  if (prefixes_in_first_window || !windows) {
    prefix_run(windows);
    if (!windows || best >= 100.0) return best;
  } else {
    run_type run(pattern);
    for (std::size_t j = 0; j < m; ++j) run.step(t[j]);
    best = std::max(best, ratio_of(run.length(), 2 * m));
    if (best >= 100.0) return 100.0;
  }
  // Later windows: only those that begin on a code point of s can be best; one that does not
  // is matched at least as well by the next window, or by the suffix after its first code
  // point.
  std::size_t in_pattern = 0;  // code points of the current window that occur in s
  for (std::size_t j = 0; j < m; ++j) in_pattern += pattern.contains(t[j]) ? 1 : 0;
  for (std::size_t i = 1; i + m <= n; ++i) {
    in_pattern -= pattern.contains(t[i - 1]) ? 1 : 0;
    in_pattern += pattern.contains(t[i + m - 1]) ? 1 : 0;
    if (!pattern.contains(t[i])) continue;
    if (ratio_of(std::min(m, in_pattern), 2 * m) <= best) continue;
    run_type run(pattern);
    for (std::size_t j = i; j < i + m; ++j) run.step(t[j]);
    best = std::max(best, ratio_of(run.length(), 2 * m));
    if (best >= 100.0) return 100.0;
  }
  if (!prefixes_in_first_window) prefix_run(false);
  return best;
}

// The suffixes of t shorter than |s|: a run of the reversed pattern over t from its end.
template <typename Pattern>
double suffixes(const Pattern& reversed, std::u32string_view t, double best) {
  using run_type = typename run_of<Pattern>::type;
  const std::size_t m = reversed.size();
  run_type run(reversed);
  for (std::size_t k = 1; k < m; ++k) {
    run.step(t[t.size() - k]);
    if (ratio_of(k, m + k) > best) best = std::max(best, ratio_of(run.length(), m + k));
  }
  return best;
}

template <typename Pattern>
double partial_ratio_one_way(std::u32string_view s, std::u32string_view t, bool windows, double best) {
  if constexpr (std::is_same_v<Pattern, word_pattern>) {
    best = prefixes_and_windows(word_pattern(s), t, windows, best);
    if (best >= 100.0) return best;
    return suffixes(word_pattern(s, true), t, best);
  } else {
    best = prefixes_and_windows(fuzzy_pattern(s), t, windows, best);
    if (best >= 100.0) return best;
    const std::u32string back(s.rbegin(), s.rend());
    return suffixes(fuzzy_pattern(back), t, best);
  }
}

double partial_ratio_one_way(std::u32string_view s, std::u32string_view t, bool windows, double best) {
  return s.size() <= 64 ? partial_ratio_one_way<word_pattern>(s, t, windows, best)
                        : partial_ratio_one_way<fuzzy_pattern>(s, t, windows, best);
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
  multi_run run(pattern);
  for (const char32_t cp : text) run.step(cp);
  return run.length();
}

std::size_t fuzzy_lcs_length(std::u32string_view a, std::u32string_view b) {
  if (a.size() > b.size()) std::swap(a, b);  // the shorter side makes the fewer words
  if (a.empty()) return 0;
  if (a.size() <= 64) {
    const word_pattern pattern(a);
    word_run run(pattern);
    for (const char32_t cp : b) run.step(cp);
    return run.length();
  }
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
  double best = partial_ratio_one_way(a, b, true, 0.0);
  // Equal lengths: the other text's prefixes and suffixes too (the one window is the same).
  if (a.size() == b.size() && best < 100.0) best = partial_ratio_one_way(b, a, false, best);
  return best;
}

namespace {

// Calls visit(token) for each token of text until it returns true; true when one did.
template <typename Visit>
bool any_token(std::u32string_view text, Visit visit) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || is_token_separator(text[i])) {
      if (i > start && visit(text.substr(start, i - start))) return true;
      start = i + 1;
    }
  }
  return false;
}

}  // namespace

bool fuzzy_tokens_shared(std::u32string_view a, std::u32string_view b) {
  if (a.size() > b.size()) std::swap(a, b);
  const auto few = sorted_tokens(a);
  if (few.empty()) return false;
  // The longer side is walked once, not sorted: the usual hit shares a token.
  return any_token(b, [&](std::u32string_view token) { return std::binary_search(few.begin(), few.end(), token); });
}

double fuzzy_partial_token_set_ratio(std::u32string_view a, std::u32string_view b) {
  if (fuzzy_tokens_shared(a, b)) return 100.0;
  const auto left = sorted_tokens(a);
  const auto right = sorted_tokens(b);
  if (left.empty() || right.empty()) return 0.0;
  return fuzzy_partial_ratio(joined(left), joined(right));
}

double fuzzy_ratio(std::string_view a, std::string_view b) { return fuzzy_ratio(utf8_to_utf32(a), utf8_to_utf32(b)); }

double fuzzy_partial_ratio(std::string_view a, std::string_view b) {
  return fuzzy_partial_ratio(utf8_to_utf32(a), utf8_to_utf32(b));
}

double fuzzy_partial_token_set_ratio(std::string_view a, std::string_view b) {
  return fuzzy_partial_token_set_ratio(utf8_to_utf32(a), utf8_to_utf32(b));
}

bool fuzzy_tokens_shared(std::string_view a, std::string_view b) {
  return fuzzy_tokens_shared(utf8_to_utf32(a), utf8_to_utf32(b));
}

}  // namespace quillomat::internal
