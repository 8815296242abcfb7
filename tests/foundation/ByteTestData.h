#pragma once
// Inputs of the byte helpers' tests: random bytes and compressible, text-like data.

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace quillomat::test {

inline std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// Compressible, text-like data: words from a small vocabulary, lines of varying length.
inline std::string text_like(std::size_t n, unsigned seed) {
  static const std::vector<std::string> words = {
      "the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "abbreviation",
      "expansion", "template", "{date}", "rule", "set", "Grüße", "naïve", "\t", "—"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    s += words[rng() % words.size()];
    s += (rng() % 11 == 0) ? '\n' : ' ';
  }
  s.resize(n);
  return s;
}

}  // namespace quillomat::test
