/*
 * Checks base64 encoding and decoding with fixed vectors, random texts and one long text. Its
 * central rule is that the syntax check and the decoder accept exactly the same inputs. Random
 * inputs come from fixed seeds, so a failure can be repeated.
 */
#include "foundation/StringUtilsBase64.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "foundation/ByteTestData.h"

namespace {

using namespace std::string_literals;
using quillomat::test::random_bytes;

TEST(Base64, Encode) {
  struct Case {
    std::string bytes, prefix, suffix, expected;
  };
  // Prefix and suffix are added even around empty content. One leftover byte gives two characters
  // and "==", two give three and "=". The high bytes bring out the + and / of the standard
  // alphabet.
  const Case cases[] = {
      {"abc", "base64('", "')", "base64('YWJj')"},
      {"", "base64('", "')", "base64('')"},
      {"", "", "", ""},
      {"a", "", "", "YQ=="},
      {"ab", "", "", "YWI="},
      {"abcd", "", "", "YWJjZA=="},
      {"\xff\xfe\xfd", "", "", "//79"},
      {"\xfb\xff", "", "", "+/8="},
      {"\x00\x00\x00"s, "<", ">", "<AAAA>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(quillomat::base64_encode(c.bytes, c.prefix, c.suffix), c.expected);
  }
}

// What decodes is exactly what the syntax check accepts.
TEST(Base64, DecodeAndSyntaxCheck) {
  struct Case {
    std::string text;
    std::optional<std::string> decoded;  // empty: not base64
  };
  // Padding may be complete or absent, but not partial or excessive: "YQ" and "YQ==" decode, "YQ="
  // does not. A single leftover character carries six bits, too few for a byte. In "YR" the 12
  // bits 011000 010001 give 01100001, the letter a, and the last four are dropped. Form feed
  // counts as white space, vertical tab does not.
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\f", ""},
      {"YWJj", "abc"},
      {"YW Jj\r\n", "abc"},
      {"\nY\tW\fJ\rj ", "abc"},
      {"YWI=", "ab"},
      {"YWI", "ab"},
      {"YQ==", "a"},
      {"YQ", "a"},
      {"YQ= =\n", "a"},
      {"YQ \f==\t", "a"},
      {"YR", "a"},  // bits after the last whole byte are ignored
      {"//79+/8=", "\xff\xfe\xfd\xfb\xff"},
      {"AAAA", "\x00\x00\x00"s},
      {"A", std::nullopt},
      {"YWJjZ", std::nullopt},
      {"YWJj=", std::nullopt},
      {"YWJj==", std::nullopt},
      {"YQ=", std::nullopt},
      {"YWI==", std::nullopt},
      {"YQ===", std::nullopt},
      {"=", std::nullopt},
      {"==", std::nullopt},
      {"  ==", std::nullopt},
      {"YQ==YQ==", std::nullopt},
      {"YW=J", std::nullopt},
      {"YW-J", std::nullopt},
      {"YW_J", std::nullopt},
      {"YW\vJ", std::nullopt},
      {"YWJ\xC3\xA4", std::nullopt},
      {"YW\0J"s, std::nullopt},
      {"YWJj.", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(quillomat::is_base64_str(c.text), c.decoded.has_value());
    EXPECT_EQ(quillomat::internal::base64_decode_checked(c.text), c.decoded);
    // The plain decoder returns an empty string for bad input and for empty content alike, so a
    // caller who must tell them apart needs the syntax check.
    EXPECT_EQ(quillomat::base64_decode(c.text), c.decoded.value_or(""));
  }
}

TEST(Base64, SyntaxCheckMatchesDecoderOnRandomTexts) {
  // Mixes alphabet characters, padding, accepted and refused white space and foreign signs, so
  // short texts often land near the border of what is valid.
  const std::string pieces = "AQgz09+/= \t\n\r\f\v-_.";
  std::mt19937 rng(20260101);
  for (int i = 0; i < 20000; ++i) {
    std::string text(rng() % 11, ' ');
    for (char& c : text) c = pieces[rng() % pieces.size()];
    ASSERT_EQ(quillomat::is_base64_str(text), quillomat::internal::base64_decode_checked(text).has_value())
        << "text: \"" << text << "\"";
  }
}

TEST(Base64, RoundTripsWithWhiteSpaceInserted) {
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    const std::string bytes = random_bytes(rng() % 100, rng());
    std::string text = quillomat::base64_encode(bytes);
    // Adds up to three white space characters at random places, the ends and the padding included.
    for (int k = static_cast<int>(rng() % 4); k > 0; --k)
      text.insert(rng() % (text.size() + 1), 1, " \t\r\n\f"[rng() % 5]);
    ASSERT_TRUE(quillomat::is_base64_str(text)) << text;
    ASSERT_EQ(quillomat::base64_decode(text), bytes) << text;
  }
}

TEST(Base64, LongTextWithLineBreaks) {
  const std::string bytes = random_bytes(std::size_t{1} << 20, 3);
  std::string text;
  const std::string plain = quillomat::base64_encode(bytes);
  for (std::size_t i = 0; i < plain.size(); i += 76) text += plain.substr(i, 76) + "\r\n";
  EXPECT_TRUE(quillomat::is_base64_str(text));
  EXPECT_EQ(quillomat::base64_decode(text), bytes);
  // The size leaves one byte over after the groups of three, so the text ends in "==" and a line
  // break. Replacing the final line feed adds a third padding sign, and one bad character must
  // void the whole megabyte.
  text.back() = '=';
  EXPECT_FALSE(quillomat::is_base64_str(text));
  EXPECT_EQ(quillomat::base64_decode(text), "");
}

}  // namespace
