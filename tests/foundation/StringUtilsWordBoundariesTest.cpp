/*
 * Replays the Unicode word-break conformance data, turning each line into UTF-8 text plus expected
 * byte offsets, then compares these with the offsets reached by calling next_word_boundary
 * repeatedly from 0.
 */
#include "foundation/StringUtilsWordBoundaries.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/CaseTestData.h"

namespace quillomat {
namespace {

using namespace test;

// Unicode 15.1 changed no Word_Break value of a character assigned in 15.0, so every line of
// the 15.0 file holds.
TEST(WordBoundaries, ConformanceFile) {
  const std::string path = "/usr/share/unicode/auxiliary/WordBreakTest.txt";
  const auto in = open_unicode_file(path);
  if (!in) GTEST_SKIP() << path << " is missing (Debian package unicode-data)";
  const std::string no_break = u8(0xD7), is_break = u8(0xF7);
  std::size_t lines = 0;
  std::string line;
  while (std::getline(*in, line)) {
    line = line.substr(0, line.find('#'));
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    std::string text;
    std::vector<std::size_t> expected;
    std::istringstream tokens(line);
    for (std::string t; tokens >> t;) {
      if (t == is_break) {
        // The break before the first character is dropped, as the walk below records only
        // positions after 0; "÷ 0061 ÷ 0020 ÷" expects {1, 2}.
        if (!text.empty()) expected.push_back(text.size());
      } else if (t != no_break) {
        text += u8(char32_t(std::stoul(t, nullptr, 16)));
      }
    }
    std::vector<std::size_t> actual;
    // Each result is the next start, so the loop ends only if every call advances.
    for (std::size_t pos = 0; pos < text.size();)
      actual.push_back(pos = internal::next_word_boundary(text, pos));
    EXPECT_EQ(actual, expected) << line;
    ++lines;
    if (HasFailure()) return;
  }
  // A file without data lines must not pass.
  EXPECT_GT(lines, 0u);
}

}  // namespace
}  // namespace quillomat
