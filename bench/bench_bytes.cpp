/*
 * Measures the throughput of hashing, zstd compression, base64 and byte scrambling, mostly on
 * inputs of 1 MiB. Two generators fill a string on first use and hand out the same one afterwards,
 * so a routine and its reference work on equal bytes: text for hashing, compression and
 * scrambling, random bytes for base64. Inputs and reference contexts are prepared before the timed
 * loop, while results returned as a new string are allocated and freed inside it. Byte rates count
 * the uncompressed or decoded size, except in the base64 check, which counts characters.
 */
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <absl/strings/escaping.h>
#include <openssl/evp.h>
#include <zstd.h>

#include "foundation/StringUtilsBytes.h"

// Each of ours beside a reference: the library called directly with reused contexts
// (the wrapper's overhead), abseil's base64, or a plain copy of the same bytes.

namespace {

constexpr std::size_t mib = std::size_t{1} << 20;

// Text like expansion data: words, markup and line breaks, compressing about as well.
const std::string& text_data() {
  // Built on the first call and kept: the benchmark library may enter a benchmark function several
  // times while it settles the iteration count, and later entries reuse this string.
  static const std::string data = [] {
    const std::vector<std::string> words = {
        "Dear", "customer,", "thank", "you", "for", "your", "order", "{date:%Y-%m-%d}", "the",
        "abbreviation", "expands", "to", "<b>formatted</b>", "text", "and", "Grüße", "from",
        "{clipboard}", "{input:name}", "team", "of", "support", "regards", "1234", "an", "a"};
    // mt19937 yields the same sequence for a seed on every platform; the plain % below keeps it
    // so, as the results of the standard distributions differ between libraries.
    std::mt19937 rng(42);
    std::string s;
    s.reserve(mib);
    while (s.size() < mib) {
      s += words[rng() % words.size()];
      s += (rng() % 13 == 0) ? '\n' : ' ';
    }
    // The last word can run past 1 MiB, so the text is cut to exactly 1048576 bytes; the cut may
    // fall inside a word or a two-byte letter.
    s.resize(mib);
    return s;
  }();
  return data;
}

const std::string& random_data() {
  static const std::string data = [] {
    std::mt19937 rng(7);
    std::string s(mib, '\0');
    // Keeps the low 8 bits of each 32-bit draw. Zero bytes can occur, so users must take the
    // length from size(), not from a terminator.
    for (char& c : s) c = static_cast<char>(rng());
    return s;
  }();
  return data;
}

void set_bytes(benchmark::State& state, std::size_t n) {
  // n is the size of one iteration: 1000 iterations over 1 MiB report 1048576000 bytes, which the
  // library divides by the measured time.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BM_copy_1MiB(benchmark::State& state) {
  const std::string& data = text_data();
  for (auto _ : state) {
    std::string copy(data);
    benchmark::DoNotOptimize(copy.data());
  }
  set_bytes(state, data.size());
}
BENCHMARK(BM_copy_1MiB);

void BM_sha256_1MiB(benchmark::State& state) {
  const std::string& data = text_data();
  for (auto _ : state) benchmark::DoNotOptimize(quillomat::sha256(data));
  set_bytes(state, data.size());
}
BENCHMARK(BM_sha256_1MiB);

void BM_reference_evp_sha256_1MiB(benchmark::State& state) {
  const std::string& data = text_data();
  // Fetched once, so the algorithm lookup is not timed; EVP_DigestInit_ex then resets the same
  // context for the next digest.
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char out[32];
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, data.data(), data.size());
    EVP_DigestFinal_ex(ctx, out, nullptr);
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
  set_bytes(state, data.size());
}
BENCHMARK(BM_reference_evp_sha256_1MiB);

// Digests of small expansion texts, where the per-call cost shows.
void BM_sha256_64B(benchmark::State& state) {
  // 64 bytes fill one SHA-256 block, but padding and length need at least 9 more, so the digest
  // takes two blocks of work.
  const std::string data = text_data().substr(0, 64);
  for (auto _ : state) benchmark::DoNotOptimize(quillomat::sha256(data));
  set_bytes(state, data.size());
}
BENCHMARK(BM_sha256_64B);

// The plain call, which looks the implementation up on every digest.
void BM_reference_evp_digest_sha256_64B(benchmark::State& state) {
  const std::string data = text_data().substr(0, 64);
  unsigned char out[32];
  unsigned int size = 0;
  for (auto _ : state) {
    EVP_Digest(data.data(), data.size(), out, &size, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(out);
  }
  set_bytes(state, data.size());
}
BENCHMARK(BM_reference_evp_digest_sha256_64B);

void BM_zstd_compress_1MiB(benchmark::State& state) {
  const std::string& data = text_data();
  std::size_t frame_size = 0;
  for (auto _ : state) {
    std::string frame = quillomat::zstd_compress(data);
    // The input stays the same, so the last frame stands for the others; a frame of 262144 bytes
    // would give a ratio of 4.
    frame_size = frame.size();
    benchmark::DoNotOptimize(frame.data());
  }
  set_bytes(state, data.size());
  state.counters["ratio"] = static_cast<double>(data.size()) / static_cast<double>(frame_size);
}
BENCHMARK(BM_zstd_compress_1MiB);

void BM_reference_zstd_compress_cctx_1MiB(benchmark::State& state) {
  const std::string& data = text_data();
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  // The bound is the worst-case frame size, so compression cannot run out of room, and one buffer
  // serves the whole loop without allocating.
  std::string out(ZSTD_compressBound(data.size()), '\0');
  for (auto _ : state) {
    benchmark::DoNotOptimize(ZSTD_compressCCtx(cctx, out.data(), out.size(), data.data(), data.size(), 3));
  }
  ZSTD_freeCCtx(cctx);
  set_bytes(state, data.size());
}
BENCHMARK(BM_reference_zstd_compress_cctx_1MiB);

void BM_zstd_decompress_1MiB(benchmark::State& state) {
  const std::string frame = quillomat::zstd_compress(text_data());
  for (auto _ : state) {
    std::string out = quillomat::zstd_decompress(frame);
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state, text_data().size());
}
BENCHMARK(BM_zstd_decompress_1MiB);

void BM_reference_zstd_decompress_dctx_1MiB(benchmark::State& state) {
  const std::string frame = quillomat::zstd_compress(text_data());
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  // Decompression fails if the capacity is below the content size; the frame was made from this
  // text, so its length is exactly enough.
  std::string out(text_data().size(), '\0');
  for (auto _ : state) {
    benchmark::DoNotOptimize(ZSTD_decompressDCtx(dctx, out.data(), out.size(), frame.data(), frame.size()));
  }
  ZSTD_freeDCtx(dctx);
  set_bytes(state, text_data().size());
}
BENCHMARK(BM_reference_zstd_decompress_dctx_1MiB);

void BM_base64_encode_1MiB(benchmark::State& state) {
  const std::string& data = random_data();
  for (auto _ : state) {
    std::string text = quillomat::base64_encode(data);
    benchmark::DoNotOptimize(text.data());
  }
  set_bytes(state, data.size());
}
BENCHMARK(BM_base64_encode_1MiB);

void BM_reference_absl_base64_encode_1MiB(benchmark::State& state) {
  const std::string& data = random_data();
  for (auto _ : state) {
    // Four characters per started group of three bytes: 1048576 bytes make 349526 groups, or
    // 1398104 characters.
    std::string text = absl::Base64Escape(absl::string_view(data.data(), data.size()));
    benchmark::DoNotOptimize(text.data());
  }
  set_bytes(state, data.size());
}
BENCHMARK(BM_reference_absl_base64_encode_1MiB);

void BM_base64_decode_1MiB(benchmark::State& state) {
  const std::string text = quillomat::base64_encode(random_data());
  for (auto _ : state) {
    std::string bytes = quillomat::base64_decode(text);
    benchmark::DoNotOptimize(bytes.data());
  }
  set_bytes(state, random_data().size());
}
BENCHMARK(BM_base64_decode_1MiB);

// The same bytes as a MIME-style text with a line break every 76 characters.
void BM_base64_decode_lines_1MiB(benchmark::State& state) {
  const std::string plain = quillomat::base64_encode(random_data());
  std::string text;
  // substr returns what is left at the end, so the last line may be shorter; it gets its line
  // break too.
  for (std::size_t i = 0; i < plain.size(); i += 76) text += plain.substr(i, 76) + "\r\n";
  for (auto _ : state) {
    std::string bytes = quillomat::base64_decode(text);
    benchmark::DoNotOptimize(bytes.data());
  }
  // Line breaks are left out of the count, which keeps the rate comparable with the decode of
  // unbroken text.
  set_bytes(state, random_data().size());
}
BENCHMARK(BM_base64_decode_lines_1MiB);

void BM_reference_absl_base64_decode_1MiB(benchmark::State& state) {
  const std::string text = quillomat::base64_encode(random_data());
  for (auto _ : state) {
    // Declared inside the loop so that allocating the output is timed here as well.
    std::string bytes;
    benchmark::DoNotOptimize(absl::Base64Unescape(absl::string_view(text.data(), text.size()), &bytes));
    benchmark::DoNotOptimize(bytes.data());
  }
  set_bytes(state, random_data().size());
}
BENCHMARK(BM_reference_absl_base64_decode_1MiB);

void BM_is_base64_str_1MiB(benchmark::State& state) {
  const std::string text = quillomat::base64_encode(random_data());
  for (auto _ : state) benchmark::DoNotOptimize(quillomat::is_base64_str(text));
  // Nothing is decoded here, so the characters read are counted. They are about a third more than
  // the data bytes, so this rate does not compare directly with the decode rates.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_is_base64_str_1MiB);

void BM_scramble_bytes_1MiB(benchmark::State& state) {
  const std::string& data = text_data();
  for (auto _ : state) {
    std::string out = quillomat::scramble_bytes(data);
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state, data.size());
}
BENCHMARK(BM_scramble_bytes_1MiB);

}  // namespace
