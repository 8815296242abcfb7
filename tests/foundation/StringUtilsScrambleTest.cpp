/*
 * Checks a scrambler that XORs bytes with a key stream, so a second call with the same seed
 * restores the input. scramble_bytes derives the seed from the length, which scrambling leaves
 * unchanged, so no seed has to be stored; scramble_bytes_in_place takes it from the caller. A
 * plain reference version and fixed hex texts guard the stream, since a change would make stored
 * data unreadable.
 */
#include "foundation/StringUtilsScramble.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "foundation/ByteTestData.h"
#include "foundation/StringUtilsDigest.h"

namespace {

using namespace std::string_literals;
using quillomat::test::random_bytes;

TEST(Scrambler, SameCallRestoresTheInput) {
  const std::string inputs[] = {"", "a", "hello, world", random_bytes(1000, 13), random_bytes(70000, 14)};
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.size());
    const std::string once = quillomat::scramble_bytes(input);
    EXPECT_EQ(once.size(), input.size());
    // Key bytes can be zero, so a very short input may come out unchanged.
    if (input.size() > 4) {
      EXPECT_NE(once, input);
    }
    EXPECT_EQ(quillomat::scramble_bytes(once), input);
    std::string in_place = input;
    quillomat::scramble_bytes_in_place(in_place, 0xBEEF);
    EXPECT_EQ(quillomat::scramble_bytes_in_place(in_place, 0xBEEF), input);
  }
}

TEST(Scrambler, SeedIsTheLengthModulo65536) {
  const std::string head = random_bytes(100, 15);
  const std::string a = head + std::string(10, 'x');
  // The lengths are 110 and 65646, which are equal modulo 65536; only the common first 100 bytes
  // can be compared.
  const std::string b = head + std::string(10 + 65536, 'y');
  EXPECT_EQ(quillomat::scramble_bytes(a).substr(0, 100), quillomat::scramble_bytes(b).substr(0, 100));
  std::string c = a;
  EXPECT_EQ(quillomat::scramble_bytes_in_place(c, static_cast<std::uint16_t>(a.size())),
            quillomat::scramble_bytes(a));
}

// Every bit of the seed changes the key stream, the high byte included.
TEST(Scrambler, SeedBitsAllMatter) {
  const std::string zeros(64, '\0');
  std::string base = zeros;
  quillomat::scramble_bytes_in_place(base, 0);
  for (int bit = 0; bit < 16; ++bit) {
    SCOPED_TRACE(bit);
    std::string other = zeros;
    quillomat::scramble_bytes_in_place(other, static_cast<std::uint16_t>(1u << bit));
    EXPECT_NE(other, base);
  }
}

// The byte-by-byte definition of the key stream, the format the stored data depend on.
std::string scramble_by_definition(std::string bytes, std::uint16_t seed) {
  // The low byte of each state depends only on the low byte before it, so the high seed byte
  // reaches the output only by being folded down here. Seed 0x1234 starts at 0x487C.
  std::uint16_t state = static_cast<std::uint16_t>(seed ^ (seed >> 8) ^ 0x5A5A);
  for (char& c : bytes) {
    // From 0x487C the next state is 0xBF45, whose low byte 0x45 is the first key byte.
    state = static_cast<std::uint16_t>(state * 25173 + 13849);
    c = static_cast<char>(c ^ static_cast<char>(state & 0xFF));
  }
  return bytes;
}

TEST(Scrambler, FollowsTheDefinitionAtEveryLength) {
  const std::string data = random_bytes(700, 16);
  for (const std::uint16_t seed : {0, 1, 0x1234, 0xFFFF}) {
    for (std::size_t n = 0; n <= data.size(); ++n) {
      std::string s = data.substr(0, n);
      ASSERT_EQ(quillomat::scramble_bytes_in_place(s, seed), scramble_by_definition(data.substr(0, n), seed))
          << "seed " << seed << ", length " << n;
    }
  }
}

// The key stream is part of stored formats; this pins it.
TEST(Scrambler, KeyStreamIsFixed) {
  std::string zeros(16, '\0');
  quillomat::scramble_bytes_in_place(zeros, 0x1234);
  EXPECT_EQ(quillomat::bytes_to_hex(zeros), "4502c3d8d17eef749d3a5b50a936076c");
  // Nine bytes give seed 9 and the first key byte 0xA8, which turns "q" (0x71) into 0xD9.
  EXPECT_EQ(quillomat::bytes_to_hex(quillomat::scramble_bytes("quillomat")), "d994a71328c2e78a54");
}

}  // namespace
