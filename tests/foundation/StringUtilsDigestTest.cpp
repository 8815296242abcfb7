/*
 * Hashes known inputs and compares the text form, "sha256:" and lower-case hex, with fixed values,
 * then checks that the syntax check and the parser accept the same texts. Digests also serve as
 * set keys, are ordered, and go to raw bytes and back. Failure differs by function: the digest
 * parsers return an empty optional, but hex_to_bytes returns an empty string, the same as for
 * empty input.
 */
#include "foundation/StringUtilsDigest.h"

#include <string>
#include <unordered_set>

#include <boost/unordered/unordered_flat_set.hpp>
#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

// ---- SHA-256 and digest texts ----

TEST(Sha256, KnownVectors) {
  struct Case {
    std::string input;
    std::string hex;
  };
  // The 56-byte text leaves no room for the 9 bytes of minimal padding in one 64-byte block, so it
  // needs a second. The two zero bytes must be hashed as data and not end the input.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"\0\0"s, "96a296d224f285c67bee93c30f8a309157f0daa35dc5b87e410b78630a09cfc7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20));
    EXPECT_EQ(quillomat::to_sha256_str(quillomat::sha256(c.input)), "sha256:" + c.hex);
  }
}

TEST(Sha256, DigestTextAndSyntaxCheckAgree) {
  const std::string empty_hex = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  std::string upper_hex = empty_hex;
  // std::toupper is undefined for negative values, hence the detour through unsigned char.
  for (char& c : upper_hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto empty_digest = quillomat::sha256("");
  struct Case {
    std::string text;
    bool valid;
  };
  // The prefix is optional but must be lower case, while the hex digits may be of either case.
  // Nothing is trimmed. The text ending in "g" has the right length, so only the digit check can
  // reject it.
  const Case cases[] = {
      {"sha256:" + empty_hex, true},
      {empty_hex, true},
      {upper_hex, true},
      {"sha256:" + upper_hex, true},
      {"SHA256:" + empty_hex, false},
      {"sha256:" + empty_hex.substr(1), false},
      {empty_hex.substr(1), false},
      {empty_hex + "0", false},
      {"sha256:" + empty_hex + " ", false},
      {empty_hex + "\n", false},
      {" " + empty_hex, false},
      {"sha256:" + empty_hex.substr(1) + "g", false},
      {"sha256:", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(quillomat::is_sha256_str(c.text), c.valid);
    const auto parsed = quillomat::sha256_digest_from_str(c.text);
    ASSERT_EQ(parsed.has_value(), c.valid);
    if (c.valid) {
      EXPECT_EQ(*parsed, empty_digest);
    }
  }
}

TEST(Sha256, DigestIsAMapKeyAndOrdersByBytes) {
  const auto a = quillomat::sha256("a");
  const auto b = quillomat::sha256("b");
  // The repeated digest must collapse into one entry, which needs hash and equality to agree.
  std::unordered_set<quillomat::sha256_digest> std_set{a, b, a};
  boost::unordered_flat_set<quillomat::sha256_digest> boost_set{a, b, a};
  EXPECT_EQ(std_set.size(), 2u);
  EXPECT_EQ(boost_set.size(), 2u);
  EXPECT_TRUE(boost_set.contains(quillomat::sha256("b")));
  // The byte order is the order of the text forms.
  EXPECT_EQ(a < b, quillomat::to_sha256_str(a) < quillomat::to_sha256_str(b));
  EXPECT_EQ(quillomat::sha256_digest_from_bytes(quillomat::to_bytes(a)), a);
  EXPECT_FALSE(quillomat::sha256_digest_from_bytes("short").has_value());
}

// ---- hexadecimal ----

TEST(Hex, Decode) {
  struct Case {
    std::string hex;
    std::string bytes;
  };
  // One bad character or an odd number of digits rejects the whole text; the good pairs before it
  // are not returned. Separators and a "0x" prefix count as bad characters.
  const Case cases[] = {
      {"00Ff", "\x00\xff"s}, {"0aB1", "\x0a\xb1"s}, {"", ""},   {"0", ""},    {"000", ""},
      {"0g", ""},            {" 00", ""},          {"00 ", ""}, {"0x00", ""}, {"00:11", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(quillomat::hex_to_bytes(c.hex), c.bytes);
  }
}

TEST(Hex, EncodeIsLowerCaseAndRoundTrips) {
  EXPECT_EQ(quillomat::bytes_to_hex("\x00\xff"s), "00ff");
  std::string all;
  // The counter is an int because an unsigned char would never reach 256 and the loop would not
  // end.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  const std::string hex = quillomat::bytes_to_hex(all);
  EXPECT_EQ(hex.size(), 512u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(quillomat::hex_to_bytes(hex), all);
}

}  // namespace
