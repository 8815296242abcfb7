#include "foundation/StringUtilsScramble.h"

#include <algorithm>
#include <array>

namespace quillomat {

namespace {

// Scrambler key stream: a 16-bit linear congruential generator. These constants are part of
// stored formats (scrambled database columns, set packages): changing them makes existing
// data unreadable.
//   initial state = seed ^ (seed >> 8) ^ 0x5A5A   (folds the high byte into the low byte, since
//                                                  the low 8 bits of the stream depend only on
//                                                  the low 8 bits of the state)
//   next state    = state * 25173 + 13849  (mod 65536)
//   byte         ^= low 8 bits of the next state
constexpr std::uint16_t scramble_seed_mask = 0x5A5A;
constexpr std::uint16_t scramble_multiplier = 25173;
constexpr std::uint16_t scramble_increment = 13849;
static_assert(scramble_multiplier % 4 == 1 && scramble_increment % 2 == 1,
              "full-period generator: the key stream repeats every 256 bytes");

}  // namespace

std::string& scramble_bytes_in_place(std::string& bytes, std::uint16_t seed) {
  // The low 8 bits of the generator run through a full cycle of 256 (multiplier 1 mod 4,
  // increment odd), so the key stream repeats every 256 bytes: make one period, then XOR.
  std::array<unsigned char, 256> key;
  std::uint16_t state = static_cast<std::uint16_t>(seed ^ (seed >> 8) ^ scramble_seed_mask);
  const std::size_t key_size = std::min(bytes.size(), key.size());
  for (std::size_t i = 0; i < key_size; ++i) {
    state = static_cast<std::uint16_t>(state * scramble_multiplier + scramble_increment);
    key[i] = static_cast<unsigned char>(state & 0xFF);
  }
  auto* p = reinterpret_cast<unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + key.size() <= n; i += key.size()) {
    for (std::size_t k = 0; k < key.size(); ++k) p[i + k] ^= key[k];
  }
  for (std::size_t k = 0; i < n; ++i, ++k) p[i] ^= key[k];
  return bytes;
}

std::string scramble_bytes(std::string_view bytes) {
  std::string out(bytes);
  scramble_bytes_in_place(out, static_cast<std::uint16_t>(bytes.size() & 0xFFFF));
  return out;
}

}  // namespace quillomat
