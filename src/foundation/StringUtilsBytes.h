#pragma once
// Byte-level helpers: SHA-256 digests and their text form, hexadecimal, base64, zstd frames,
// LZ4 frames and the byte scrambler of stored formats. Nothing here throws for bad input:
// failures give an empty string or an empty optional.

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

// prefix + standard base64 with "=" padding and no line breaks + suffix.
std::string base64_encode(std::string_view bytes, std::string_view prefix = {},
                          std::string_view suffix = {});
// Standard alphabet; blanks, tabs, line feeds, form feeds and carriage returns are skipped
// anywhere; padding is optional, but when present it must complete the last group of four.
// A lone character in the last group, a character outside the alphabet or bad padding gives
// the empty string (indistinguishable from empty data: check with is_base64_str first).
std::string base64_decode(std::string_view text);
// True exactly for the texts base64_decode decodes (including empty and blank texts).
bool is_base64_str(std::string_view text);

// Decompressors refuse output above this many bytes unless the caller passes another limit.
inline constexpr std::size_t default_max_decompressed_size = std::size_t{256} << 20;

// One zstd frame at level 3 that states its content size, shrunk to fit; empty on failure.
std::string zstd_compress(std::string_view bytes);
// The content of exactly one zstd frame that states its content size. The stated size is
// checked before anything is allocated: above max_size, or more than the frame's length could
// hold, the result is empty. The output grows as the blocks decode, so a frame that states
// much and holds less fails without its stated size being allocated. Frames that come from
// outside this process (synced databases, set packages, imported files) must be decompressed
// with the default limit or a smaller one of the caller; only data this process compressed
// itself may pass a larger limit.
std::string zstd_decompress(std::string_view frame,
                            std::size_t max_size = default_max_decompressed_size);
// The content size the first frame's header states; 0 when invalid, unknown or skippable.
std::uint64_t zstd_decompressed_size(std::string_view frame);

// The content of the first LZ4 frame (anything behind it is ignored). A corrupt or truncated
// frame, or one whose content exceeds max_size, gives an empty optional and a warning; the
// empty input gives an empty string. A stated content size above max_size is refused on the
// header; a frame without one is counted before its output is kept.
std::optional<std::string> lz4_decompress_frame(
    std::string_view frame, std::size_t max_size = default_max_decompressed_size);

// Light obfuscation of stored bytes, not a cipher: XOR with a key stream that depends only on
// the seed, so the same call scrambles and unscrambles. scramble_bytes seeds with the low
// 16 bits of the length, so data and its scrambled form share the seed.
std::string scramble_bytes(std::string_view bytes);
std::string& scramble_bytes_in_place(std::string& bytes, std::uint16_t seed);

namespace internal {
// base64_decode that tells a decoding failure (empty optional) from empty data.
std::optional<std::string> base64_decode_checked(std::string_view text);
}  // namespace internal

}  // namespace quillomat

template <>
struct std::hash<quillomat::sha256_digest> : quillomat::sha256_digest_hash {};
