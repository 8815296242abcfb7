#include "foundation/StringUtilsBytes.h"

#include <algorithm>

#include <absl/strings/escaping.h>
#include <absl/strings/string_view.h>
#include <boost/regex.hpp>
#include <lz4frame.h>
#include <openssl/evp.h>
#include <zstd.h>

#include "foundation/Logger.h"

namespace quillomat {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";
constexpr std::string_view sha256_prefix = "sha256:";

absl::string_view to_absl(std::string_view s) { return {s.data(), s.size()}; }

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool regex_match_whole(std::string_view text, const boost::regex& re) {
  return boost::regex_match(text.data(), text.data() + text.size(), re);
}

// Base64 character classes of the decoder: 0-63 alphabet values, then markers.
constexpr std::uint8_t b64_space = 64;
constexpr std::uint8_t b64_pad = 65;
constexpr std::uint8_t b64_bad = 255;

constexpr char b64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::uint8_t, 256> make_b64_values() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = b64_bad;
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(b64_alphabet[i])] = i;
  for (unsigned char c : {'\t', '\n', '\f', '\r', ' '}) t[c] = b64_space;
  t['='] = b64_pad;
  return t;
}
constexpr std::array<std::uint8_t, 256> b64_values = make_b64_values();

std::uint8_t b64_value(char c) { return b64_values[static_cast<unsigned char>(c)]; }

// The two characters of every 12-bit value, so the encoder makes two lookups per three bytes.
constexpr std::array<std::array<char, 2>, 4096> make_b64_pairs() {
  std::array<std::array<char, 2>, 4096> t{};
  for (std::size_t v = 0; v < t.size(); ++v) t[v] = {b64_alphabet[v >> 6], b64_alphabet[v & 63]};
  return t;
}
constexpr std::array<std::array<char, 2>, 4096> b64_pairs = make_b64_pairs();

// A zstd block header is 3 bytes and no block decodes to more than 128 KiB, so a frame of
// n bytes cannot hold more than this; a header stating more is a lie, refused before allocating.
std::uint64_t zstd_plausible_content_bound(std::size_t frame_size) {
  constexpr std::uint64_t block_max = std::uint64_t{1} << 17;
  return (static_cast<std::uint64_t>(frame_size) / 3 + 1) * block_max;
}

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
  const std::string bytes = hex_to_bytes(std::string_view(m[1].first, static_cast<std::size_t>(m[1].length())));
  return sha256_digest_from_bytes(bytes);
}

bool is_sha256_str(std::string_view text) {
  static const boost::regex re("^(sha256:)?[0-9a-fA-F]{64}$", boost::regex::perl);
  return regex_match_whole(text, re);
}

std::optional<sha256_digest> sha256_digest_from_bytes(std::string_view bytes) {
  sha256_digest digest;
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

// ---- base64 ----

std::string base64_encode(std::string_view bytes, std::string_view prefix, std::string_view suffix) {
  const std::size_t n = bytes.size();
  std::string out;
  out.resize(prefix.size() + 4 * ((n + 2) / 3) + suffix.size());
  char* p = std::copy(prefix.begin(), prefix.end(), out.data());
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
    std::memcpy(p, b64_pairs[v >> 12].data(), 2);
    std::memcpy(p + 2, b64_pairs[v & 0xFFF].data(), 2);
    p += 4;
  }
  if (i < n) {
    const bool two = i + 1 < n;
    const std::uint32_t v = std::uint32_t{in[i]} << 16 | (two ? std::uint32_t{in[i + 1]} << 8 : 0);
    p[0] = b64_alphabet[v >> 18];
    p[1] = b64_alphabet[(v >> 12) & 63];
    p[2] = two ? b64_alphabet[(v >> 6) & 63] : '=';
    p[3] = '=';
    p += 4;
  }
  std::copy(suffix.begin(), suffix.end(), p);
  return out;
}

namespace internal {

std::optional<std::string> base64_decode_checked(std::string_view text) {
  // Padding: up to two "=" at the end, white space allowed around them.
  std::size_t len = text.size();
  auto skip_space_back = [&] {
    while (len > 0 && b64_value(text[len - 1]) == b64_space) --len;
  };
  std::size_t padding = 0;
  skip_space_back();
  if (len > 0 && text[len - 1] == '=') {
    --len;
    ++padding;
    skip_space_back();
    if (len > 0 && text[len - 1] == '=') {
      --len;
      ++padding;
    }
  }

  std::string out;
  out.resize((len + 3) / 4 * 3);
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  const char* p = text.data();
  const char* const end = p + len;
  std::uint32_t acc = 0;
  int count = 0;  // alphabet characters in the current group of four
  while (p != end) {
    // Groups of four without white space, the common case.
    if (count == 0) {
      while (end - p >= 4) {
        const std::uint8_t a = b64_value(p[0]), b = b64_value(p[1]), c = b64_value(p[2]),
                           d = b64_value(p[3]);
        if ((a | b | c | d) >= 64) break;
        const std::uint32_t v = std::uint32_t{a} << 18 | std::uint32_t{b} << 12 | std::uint32_t{c} << 6 | d;
        o[0] = static_cast<unsigned char>(v >> 16);
        o[1] = static_cast<unsigned char>(v >> 8);
        o[2] = static_cast<unsigned char>(v);
        o += 3;
        p += 4;
      }
      if (p == end) break;
    }
    const std::uint8_t v = b64_value(*p++);
    if (v == b64_space) continue;
    if (v >= 64) return std::nullopt;  // outside the alphabet, or "=" before the end
    acc = acc << 6 | v;
    if (++count == 4) {
      o[0] = static_cast<unsigned char>(acc >> 16);
      o[1] = static_cast<unsigned char>(acc >> 8);
      o[2] = static_cast<unsigned char>(acc);
      o += 3;
      count = 0;
      acc = 0;
    }
  }
  // The last group: one character holds no byte; padding must complete the group.
  if (count == 1) return std::nullopt;
  if (padding > 0 && count + padding != 4) return std::nullopt;
  if (count == 2) {
    *o++ = static_cast<unsigned char>(acc >> 4);
  } else if (count == 3) {
    *o++ = static_cast<unsigned char>(acc >> 10);
    *o++ = static_cast<unsigned char>(acc >> 2);
  }
  out.resize(static_cast<std::size_t>(o - reinterpret_cast<unsigned char*>(out.data())));
  return out;
}

}  // namespace internal

std::string base64_decode(std::string_view text) {
  auto decoded = internal::base64_decode_checked(text);
  return decoded ? std::move(*decoded) : std::string{};
}

bool is_base64_str(std::string_view text) {
  // The characters: alphabet and white space, then at most two "=" among white space. A single
  // character-class run keeps the matcher's backtracking state small on long texts; the group
  // rule (no lone character in the last group, padding completing it) is counted below.
  static const boost::regex re("^[\\t\\n\\f\\r 0-9a-zA-Z+/]*(?:=[\\t\\n\\f\\r ]*){0,2}$",
                               boost::regex::perl);
  if (!regex_match_whole(text, re)) return false;
  std::size_t symbols = 0;
  std::size_t padding = 0;
  for (char c : text) {
    const std::uint8_t v = b64_value(c);
    if (v < 64) ++symbols;
    else if (v == b64_pad) ++padding;
  }
  const std::size_t last = symbols % 4;
  return last != 1 && (padding == 0 || last + padding == 4);
}

// ---- zstd ----

std::string zstd_compress(std::string_view bytes) {
  const std::size_t bound = ZSTD_compressBound(bytes.size());
  if (ZSTD_isError(bound)) return {};
  std::string out;
  out.resize(bound);
  const std::size_t written = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3);
  out.resize(ZSTD_isError(written) ? 0 : written);
  // Many frames stay in memory (held results, expansion data): no spare capacity.
  out.shrink_to_fit();
  return out;
}

std::string zstd_decompress(std::string_view frame, std::size_t max_size) {
  const unsigned long long stated = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (stated == ZSTD_CONTENTSIZE_ERROR || stated == ZSTD_CONTENTSIZE_UNKNOWN) return {};
  if (stated > max_size) {
    QLOG_WARN("zstd frame states {} bytes, more than the limit of {}", stated, max_size);
    return {};
  }
  if (stated > zstd_plausible_content_bound(frame.size())) return {};
  // Exactly one complete frame: a truncated frame or anything behind it is corrupt data.
  if (ZSTD_findFrameCompressedSize(frame.data(), frame.size()) != frame.size()) return {};
  // Loads decompress one small frame a row: making a context each time cost more than the
  // decoding. Each thread keeps one; a large frame gets its own, so that no thread keeps a large
  // window buffer.
  struct ctx_guard {
    ZSTD_DCtx* ctx = nullptr;
    ~ctx_guard() { ZSTD_freeDCtx(ctx); }
  };
  thread_local ctx_guard kept;
  ctx_guard own;
  constexpr unsigned long long kept_context_limit = 1 << 20;
  ZSTD_DCtx* ctx = nullptr;
  if (stated <= kept_context_limit) {
    if (kept.ctx == nullptr) kept.ctx = ZSTD_createDCtx();
    ctx = kept.ctx;
    if (ctx != nullptr) ZSTD_DCtx_reset(ctx, ZSTD_reset_session_and_parameters);
  } else {
    ctx = own.ctx = ZSTD_createDCtx();
  }
  if (ctx == nullptr) return {};
  // The one-shot decoder accepts every window size; so does this one. The stated size, checked
  // above, still bounds what is kept.
  ZSTD_DCtx_setParameter(ctx, ZSTD_d_windowLogMax,
                         ZSTD_dParam_getBounds(ZSTD_d_windowLogMax).upperBound);
  // The output grows as blocks decode, so a frame that states much and holds garbage fails
  // before its stated size is ever allocated.
  const std::size_t expected = static_cast<std::size_t>(stated);
  const std::size_t chunk = ZSTD_DStreamOutSize();
  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  std::string out;
  for (;;) {
    const std::size_t old_size = out.size();
    // Room for one byte beyond the stated size, so that a frame holding more is caught.
    const std::size_t room = std::min(chunk, expected - std::min(expected, old_size) + 1);
    out.resize(old_size + room);
    ZSTD_outBuffer dst{out.data() + old_size, room, 0};
    const std::size_t ret = ZSTD_decompressStream(ctx, &dst, &in);
    out.resize(old_size + dst.pos);
    if (ZSTD_isError(ret) || out.size() > expected) return {};
    if (ret == 0) break;  // frame complete
    // Input used up while output room is left: the frame needs more than it has.
    if (in.pos == in.size && dst.pos < dst.size) return {};
  }
  if (out.size() != expected) return {};
  return out;
}

std::uint64_t zstd_decompressed_size(std::string_view frame) {
  const unsigned long long stated = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (stated == ZSTD_CONTENTSIZE_ERROR || stated == ZSTD_CONTENTSIZE_UNKNOWN) return 0;
  return stated;
}

// ---- LZ4 ----

namespace {

struct lz4_context {
  LZ4F_dctx* ctx = nullptr;
  ~lz4_context() {
    if (ctx) LZ4F_freeDecompressionContext(ctx);
  }
};

// Decodes the frame's blocks after its header into `out`, or only counts them when `out` is
// null; more than `limit` bytes is a failure. The total, or nothing after one warning.
std::optional<std::size_t> lz4_decode_blocks(LZ4F_dctx* ctx, std::string_view frame,
                                             std::size_t header_size, std::size_t limit,
                                             std::string* out) {
  constexpr std::size_t chunk_size = 65536;
  std::string chunk(chunk_size, '\0');
  const char* src = frame.data() + header_size;
  std::size_t remaining = frame.size() - header_size;
  std::size_t total = 0;
  for (;;) {
    std::size_t src_size = remaining;
    std::size_t dst_size = chunk_size;
    const std::size_t ret = LZ4F_decompress(ctx, chunk.data(), &dst_size, src, &src_size, nullptr);
    if (LZ4F_isError(ret)) {
      QLOG_WARN("LZ4: decompress error: {}", LZ4F_getErrorName(ret));
      return std::nullopt;
    }
    if (dst_size > limit - total) {
      QLOG_WARN("LZ4: frame content exceeds the limit of {} bytes", limit);
      return std::nullopt;
    }
    if (out) out->append(chunk.data(), dst_size);
    total += dst_size;
    src += src_size;
    remaining -= src_size;
    if (ret == 0) return total;  // frame complete; whatever follows is not ours
    if (src_size == 0 && dst_size == 0) break;
  }
  // Input used up before the frame ended: the data are incomplete, not a shorter value.
  QLOG_WARN("LZ4: truncated frame of {} bytes", frame.size());
  return std::nullopt;
}

}  // namespace

std::optional<std::string> lz4_decompress_frame(std::string_view frame, std::size_t max_size) {
  if (frame.empty()) return std::string{};
  lz4_context context;
  if (LZ4F_isError(LZ4F_createDecompressionContext(&context.ctx, LZ4F_VERSION))) {
    QLOG_WARN("LZ4: unable to create decompression context");
    return std::nullopt;
  }
  LZ4F_frameInfo_t info{};
  std::size_t header_size = frame.size();
  const std::size_t info_ret = LZ4F_getFrameInfo(context.ctx, &info, frame.data(), &header_size);
  if (LZ4F_isError(info_ret)) {
    QLOG_WARN("LZ4: decompress error: {}", LZ4F_getErrorName(info_ret));
    return std::nullopt;
  }
  // Memory follows what the frame really holds: a frame that states its size is refused at
  // once above the limit and may not yield more than it states; one that does not is counted
  // first, so that a bomb is refused without its output ever being kept.
  std::size_t limit = max_size;
  if (info.contentSize != 0) {
    if (info.contentSize > max_size) {
      QLOG_WARN("LZ4: frame content exceeds the limit of {} bytes", max_size);
      return std::nullopt;
    }
    limit = static_cast<std::size_t>(info.contentSize);
  } else {
    const auto counted = lz4_decode_blocks(context.ctx, frame, header_size, limit, nullptr);
    if (!counted) return std::nullopt;
    limit = *counted;
    LZ4F_resetDecompressionContext(context.ctx);
    header_size = frame.size();
    if (LZ4F_isError(LZ4F_getFrameInfo(context.ctx, &info, frame.data(), &header_size)))
      return std::nullopt;
  }
  std::string out;
  if (info.contentSize == 0) out.reserve(limit);
  if (!lz4_decode_blocks(context.ctx, frame, header_size, limit, &out)) return std::nullopt;
  return out;
}

// ---- scrambler ----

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
