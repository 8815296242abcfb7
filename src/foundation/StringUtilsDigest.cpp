/*
 * Computes SHA-256 digests through libcrypto and converts them to and from text and raw bytes.
 * Parsing a digest text runs in three steps: a regular expression checks the form and isolates the
 * digits, the hexadecimal converter turns them into bytes, and the length check builds the digest.
 * The function-local statics are set up on first use and then shared by all threads.
 */
#include "foundation/StringUtilsDigest.h"

#include <algorithm>

#include <absl/strings/escaping.h>
#include <absl/strings/string_view.h>
#include <boost/regex.hpp>
#include <openssl/evp.h>

#include "foundation/Logger.h"

namespace quillomat {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";
constexpr std::string_view sha256_prefix = "sha256:";

absl::string_view to_absl(std::string_view s) { return {s.data(), s.size()}; }

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Matches directly on the view's range, so the text needs no terminating zero.
bool regex_match_whole(std::string_view text, const boost::regex& re) {
  return boost::regex_match(text.data(), text.data() + text.size(), re);
}

}  // namespace

// ---- SHA-256 ----

sha256_digest sha256(std::string_view bytes) {
  sha256_digest digest;
  unsigned int size = 0;
  // Fetched once: EVP_sha256() makes libcrypto look the implementation up again on every call,
  // which triples the cost of digesting short texts.
  static const EVP_MD* const md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched ? fetched : EVP_sha256();
  }();
  if (EVP_Digest(bytes.data(), bytes.size(), digest.bytes.data(), &size, md, nullptr) != 1 ||
      size != digest.bytes.size()) {
    // Only when libcrypto itself cannot run (no memory, no provider).
    QLOG_ERROR("SHA-256 of {} bytes failed in libcrypto", bytes.size());
    return sha256_digest{};
  }
  return digest;
}

std::string to_sha256_str(const sha256_digest& digest) {
  std::string out;
  // 7 characters of prefix and 64 digits make 71; each byte gives its high half first, so 0xAF
  // becomes "af".
  out.resize(sha256_prefix.size() + 2 * digest.bytes.size());
  std::copy(sha256_prefix.begin(), sha256_prefix.end(), out.begin());
  char* p = out.data() + sha256_prefix.size();
  for (std::uint8_t b : digest.bytes) {
    *p++ = hex_digits[b >> 4];
    *p++ = hex_digits[b & 0x0F];
  }
  return out;
}

std::optional<sha256_digest> sha256_digest_from_str(std::string_view text) {
  static const boost::regex re("^(?:sha256:)?([0-9a-fA-F]{64})$", boost::regex::perl);
  boost::match_results<const char*> m;
  if (!boost::regex_match(text.data(), text.data() + text.size(), m, re)) return std::nullopt;
  // The prefix group does not capture, so m[1] is the 64 digits with or without a prefix. It
  // points into text, which must outlive it.
  const std::string bytes = hex_to_bytes(std::string_view(m[1].first, static_cast<std::size_t>(m[1].length())));
  return sha256_digest_from_bytes(bytes);
}

bool is_sha256_str(std::string_view text) {
  // Must accept the same texts as the pattern in sha256_digest_from_str, so change both together.
  static const boost::regex re("^(sha256:)?[0-9a-fA-F]{64}$", boost::regex::perl);
  return regex_match_whole(text, re);
}

std::optional<sha256_digest> sha256_digest_from_bytes(std::string_view bytes) {
  sha256_digest digest;
  // Checked before the copy, which would otherwise read or write past the 32 bytes.
  if (bytes.size() != digest.bytes.size()) return std::nullopt;
  std::memcpy(digest.bytes.data(), bytes.data(), bytes.size());
  return digest;
}

// ---- hexadecimal ----

std::string bytes_to_hex(std::string_view bytes) { return absl::BytesToHexString(to_absl(bytes)); }

std::string hex_to_bytes(std::string_view hex) {
  // abseil's converter does not check its input, so the syntax is checked here.
  if (hex.size() % 2 != 0 || !std::all_of(hex.begin(), hex.end(), is_hex_digit)) return {};
  return absl::HexStringToBytes(to_absl(hex));
}

}  // namespace quillomat
