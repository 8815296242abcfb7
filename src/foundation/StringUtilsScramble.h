#pragma once
// The byte scrambler of stored formats.

#include <cstdint>
#include <string>
#include <string_view>

namespace quillomat {

// Light obfuscation of stored bytes, not a cipher: XOR with a key stream that depends only on
// the seed, so the same call scrambles and unscrambles. scramble_bytes seeds with the low
// 16 bits of the length, so data and its scrambled form share the seed.
std::string scramble_bytes(std::string_view bytes);
std::string& scramble_bytes_in_place(std::string& bytes, std::uint16_t seed);

}  // namespace quillomat
