#pragma once
// SHA-256 digests, their text form and hexadecimal. Nothing here throws for bad input: a text
// that is no digest gives an empty optional, hexadecimal that is not well formed an empty
// string.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillomat {

// The 32 bytes of a SHA-256 digest in the order the algorithm outputs them.
struct sha256_digest {
  std::array<std::uint8_t, 32> bytes{};

  static constexpr std::size_t size() { return 32; }
  const std::uint8_t* data() const { return bytes.data(); }
  std::uint8_t* data() { return bytes.data(); }

  friend bool operator==(const sha256_digest&, const sha256_digest&) = default;
  friend std::strong_ordering operator<=>(const sha256_digest&, const sha256_digest&) = default;
};

// Digest bytes are uniformly distributed already, so the first eight serve as the hash.
struct sha256_digest_hash {
  std::size_t operator()(const sha256_digest& d) const noexcept {
    std::uint64_t h;
    std::memcpy(&h, d.bytes.data(), sizeof h);
    return static_cast<std::size_t>(h);
  }
};
// Found by boost::hash, so Boost's unordered containers take the digest as a key too.
inline std::size_t hash_value(const sha256_digest& d) { return sha256_digest_hash{}(d); }

// SHA-256 of the bytes; the empty input is valid.
sha256_digest sha256(std::string_view bytes);
// "sha256:" and 64 lower-case hex digits.
std::string to_sha256_str(const sha256_digest& digest);
// 64 hex digits of either case, optionally after a lower-case "sha256:"; else empty.
std::optional<sha256_digest> sha256_digest_from_str(std::string_view text);
// True for the same texts that sha256_digest_from_str accepts.
bool is_sha256_str(std::string_view text);
// The 32 digest bytes, for binary columns.
inline std::string_view to_bytes(const sha256_digest& digest) {
  return {reinterpret_cast<const char*>(digest.bytes.data()), digest.bytes.size()};
}
// Exactly 32 bytes, else empty.
std::optional<sha256_digest> sha256_digest_from_bytes(std::string_view bytes);

// Two lower-case hex digits per byte.
std::string bytes_to_hex(std::string_view bytes);
// Hex digits of either case, an even number of them, nothing else; else the empty string.
std::string hex_to_bytes(std::string_view hex);

}  // namespace quillomat

template <>
struct std::hash<quillomat::sha256_digest> : quillomat::sha256_digest_hash {};
