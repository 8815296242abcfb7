/*
 * Tests the byte-string helpers: SHA-256 digests, hexadecimal, base64, zstd and LZ4 decompression,
 * and the scrambler. Inputs come from two seeded generators, one incompressible and one text-like,
 * so results repeat between runs. For the compressed formats, frames are built with the libraries
 * or by hand and then damaged or given false sizes, to check that decoding fails as a whole and
 * without large allocations. The failure signals differ: zstd, hexadecimal and plain base64
 * decoding return an empty string, while LZ4 returns an empty optional and logs one warning.
 */
#include "foundation/StringUtilsBytes.h"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>
#include <gtest/gtest.h>
#include <lz4frame.h>
#include <zstd.h>

#include "platform/ProcessMemory.h"
#include "support/LogCapture.h"

namespace {

using namespace std::string_literals;
using quillomat::test::LogCapture;

// The same size and seed give the same bytes, so a test can call this again to get the expected
// content instead of keeping a copy.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// Compressible, text-like data: words from a small vocabulary, lines of varying length.
std::string text_like(std::size_t n, unsigned seed) {
  // Holds multi-byte UTF-8 words as well, so bytes above 127 occur in the text.
  static const std::vector<std::string> words = {
      "the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "abbreviation",
      "expansion", "template", "{date}", "rule", "set", "Grüße", "naïve", "\t", "—"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    s += words[rng() % words.size()];
    s += (rng() % 11 == 0) ? '\n' : ' ';
  }
  // The loop overshoots by up to a word and this cuts to the exact size. It may split a multi-byte
  // character, which does not matter as the content is treated as bytes.
  s.resize(n);
  return s;
}

// ---- SHA-256 and digest texts ----

TEST(Sha256, KnownVectors) {
  struct Case {
    std::string input;
    std::string hex;
  };
  // The 56-byte input leaves no room for the padding and length in its 64-byte block and so needs
  // a second one. The million letters run through many blocks, and the two NUL bytes show that the
  // length is taken from the string and not from a terminator.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"\0\0"s, "96a296d224f285c67bee93c30f8a309157f0daa35dc5b87e410b78630a09cfc7"},
  };
  for (const auto& c : cases) {
    // Keeps the million-letter input out of the failure message.
    SCOPED_TRACE(c.input.substr(0, 20));
    EXPECT_EQ(quillomat::to_sha256_str(quillomat::sha256(c.input)), "sha256:" + c.hex);
  }
}

TEST(Sha256, DigestTextAndSyntaxCheckAgree) {
  const std::string empty_hex = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  std::string upper_hex = empty_hex;
  // toupper is undefined for negative values, hence the step through unsigned char.
  for (char& c : upper_hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto empty_digest = quillomat::sha256("");
  struct Case {
    std::string text;
    bool valid;
  };
  // The hex digits may be in either case, but the prefix must be lower case or absent. Exactly 64
  // digits are required, and white space is not trimmed.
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
    // Stops before the dereference below if the parser disagrees with the table.
    ASSERT_EQ(parsed.has_value(), c.valid);
    if (c.valid) {
      EXPECT_EQ(*parsed, empty_digest);
    }
  }
}

TEST(Sha256, DigestIsAMapKeyAndOrdersByBytes) {
  const auto a = quillomat::sha256("a");
  const auto b = quillomat::sha256("b");
  // The two containers use different hash mechanisms, std::hash and boost::hash, and the digest
  // type has to serve both. Listing a twice shows that equal digests collapse into one entry.
  std::unordered_set<quillomat::sha256_digest> std_set{a, b, a};
  boost::unordered_flat_set<quillomat::sha256_digest> boost_set{a, b, a};
  EXPECT_EQ(std_set.size(), 2u);
  EXPECT_EQ(boost_set.size(), 2u);
  EXPECT_TRUE(boost_set.contains(quillomat::sha256("b")));
  // The byte order is the order of the text forms.
  EXPECT_EQ(a < b, quillomat::to_sha256_str(a) < quillomat::to_sha256_str(b));
  EXPECT_EQ(quillomat::sha256_digest_from_bytes(quillomat::to_bytes(a)), a);
  // A byte string of the wrong length gives no digest; it is neither padded nor cut.
  EXPECT_FALSE(quillomat::sha256_digest_from_bytes("short").has_value());
}

// ---- hexadecimal ----

TEST(Hex, Decode) {
  struct Case {
    std::string hex;
    std::string bytes;
  };
  // Digits of mixed case are fine, but an odd length or one foreign character voids the whole
  // text. No partly decoded bytes are returned, so "000" gives nothing instead of one byte.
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
  // Covers the full range of byte values; those above 127 are negative where char is signed and
  // would give wrong digits if they were not masked.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  const std::string hex = quillomat::bytes_to_hex(all);
  EXPECT_EQ(hex.size(), 512u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(quillomat::hex_to_bytes(hex), all);
}

// ---- base64 ----

TEST(Base64, Encode) {
  struct Case {
    std::string bytes, prefix, suffix, expected;
  };
  // Three bytes fill four characters without padding, so three NULs become AAAA. The prefix and
  // suffix are copied as they stand and are not encoded.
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
  // White space is skipped wherever it stands, even between padding signs. Padding ends the data:
  // "YQ==YQ==" is not read as two texts joined together. The URL-safe signs - and _ are refused.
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
    // The checked decoder tells bad input (no value) from empty content (an empty string); the
    // plain one below folds both into an empty string.
    EXPECT_EQ(quillomat::internal::base64_decode_checked(c.text), c.decoded);
    EXPECT_EQ(quillomat::base64_decode(c.text), c.decoded.value_or(""));
  }
}

TEST(Base64, SyntaxCheckMatchesDecoderOnRandomTexts) {
  const std::string pieces = "AQgz09+/= \t\n\r\f\v-_.";
  std::mt19937 rng(20260101);
  for (int i = 0; i < 20000; ++i) {
    // Lengths run from 0 to 10, enough for two full groups and a partial one.
    std::string text(rng() % 11, ' ');
    for (char& c : text) c = pieces[rng() % pieces.size()];
    // ASSERT stops at the first mismatch instead of reporting thousands.
    ASSERT_EQ(quillomat::is_base64_str(text), quillomat::internal::base64_decode_checked(text).has_value())
        << "text: \"" << text << "\"";
  }
}

TEST(Base64, RoundTripsWithWhiteSpaceInserted) {
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    const std::string bytes = random_bytes(rng() % 100, rng());
    std::string text = quillomat::base64_encode(bytes);
    // The count is drawn once, before the loop, and each insertion sees the text already grown by
    // the earlier ones.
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
  // Breaks the text into lines of 76 characters, the usual length in mail.
  for (std::size_t i = 0; i < plain.size(); i += 76) text += plain.substr(i, 76) + "\r\n";
  EXPECT_TRUE(quillomat::is_base64_str(text));
  EXPECT_EQ(quillomat::base64_decode(text), bytes);
  // Turns the final line feed into one padding sign too many.
  text.back() = '=';
  EXPECT_FALSE(quillomat::is_base64_str(text));
  EXPECT_EQ(quillomat::base64_decode(text), "");
}

// ---- zstd ----

std::string zstd_frame_without_size(std::string_view bytes) {
  // Switches off the content size field, which the one-shot zstd functions write by default. The
  // result is a valid frame whose header does not tell how much it holds.
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
  // With this bound as the buffer size, a single call is enough for the whole input.
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  const std::size_t n = ZSTD_compress2(cctx, out.data(), out.size(), bytes.data(), bytes.size());
  ZSTD_freeCCtx(cctx);
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

// A frame header stating `content_size` bytes, followed by one last raw block of 4 bytes:
// 20 bytes in all.
std::string zstd_frame_claiming(std::uint64_t content_size) {
  std::string f = "\x28\xb5\x2f\xfd"s;  // magic number
  f += '\xe0';                          // 8-byte content size, single segment
  // Least significant byte first: a size of 4 becomes 04 followed by seven zero bytes.
  for (int i = 0; i < 8; ++i) f += static_cast<char>((content_size >> (8 * i)) & 0xFF);
  // The three header bytes hold 0x21, in binary 100 00 1: last block, type raw, size 4. Together
  // with 4 bytes of magic number, 1 descriptor, 8 size bytes and 4 of content this makes the 20.
  f += "\x21\x00\x00"s;  // last block, raw, 4 bytes
  f += "abcd";
  return f;
}

TEST(Zstd, RoundTrip) {
  const std::string inputs[] = {"", "a", text_like(100000, 1), random_bytes(70000, 2)};
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.size());
    const std::string frame = quillomat::zstd_compress(input);
    ASSERT_FALSE(frame.empty());
    // The output buffer starts at an upper bound, so the result must be trimmed to its real size.
    // Very short strings cannot go below the capacity built into std::string, hence the max.
    EXPECT_EQ(frame.capacity(), std::max(frame.size(), std::string().capacity()));
    EXPECT_EQ(quillomat::zstd_decompressed_size(frame), input.size());
    EXPECT_EQ(quillomat::zstd_decompress(frame), input);
  }
  EXPECT_LT(quillomat::zstd_compress(text_like(100000, 1)).size(), 50000u);
}

TEST(Zstd, UnreadableFramesGiveTheEmptyString) {
  const std::string text = text_like(5000, 4);
  const std::string frame = quillomat::zstd_compress(text);
  std::string corrupt = frame;
  // XOR with a non-zero value is certain to change the byte, and the middle of the frame lies in
  // block data, not in the header.
  corrupt[corrupt.size() / 2] = static_cast<char>(corrupt[corrupt.size() / 2] ^ 0x55);
  // The input must be exactly one complete frame that states its size. Even an empty second frame
  // or one stray byte behind it voids the result, unlike the LZ4 reader, which stops after the
  // first frame.
  const std::map<std::string, std::string> cases = {
      {"no content size", zstd_frame_without_size(text)},
      {"random bytes", random_bytes(1000, 5)},
      {"two frames", frame + quillomat::zstd_compress("more")},
      {"an empty frame behind", frame + quillomat::zstd_compress("")},
      {"trailing byte", frame + "x"},
      {"truncated", frame.substr(0, frame.size() - 1)},
      {"header only", frame.substr(0, 6)},
      {"corrupt block", corrupt},
      {"empty input", ""},
  };
  for (const auto& [name, data] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(quillomat::zstd_decompress(data), "");
  }
  // Zero stands for an unknown size as well as for empty content, so it does not show by itself
  // that a frame is bad.
  EXPECT_EQ(quillomat::zstd_decompressed_size(random_bytes(1000, 5)), 0u);
  EXPECT_EQ(quillomat::zstd_decompressed_size(zstd_frame_without_size(text)), 0u);
}

// Decoding reuses one context per thread: a frame that failed half way must leave nothing
// behind for the next one, small or large.
TEST(Zstd, AFailedFrameDoesNotSpoilTheNextOnTheSameThread) {
  const std::string small = text_like(5000, 6);
  // Three MiB of random bytes do not compress, so this frame stays large and has many blocks.
  const std::string large = random_bytes(3 << 20, 7);
  std::string corrupt = quillomat::zstd_compress(text_like(20000, 8));
  corrupt[corrupt.size() / 2] = static_cast<char>(corrupt[corrupt.size() / 2] ^ 0x55);
  // Cut after 40 bytes: the header is intact and decoding starts, but the input ends inside a
  // block.
  const std::string truncated = quillomat::zstd_compress(small).substr(0, 40);
  const std::string* bads[] = {&corrupt, &truncated};
  const std::string* goods[] = {&small, &large, &small};
  // Pairs each kind of failure with each good frame, always failing first, so that state left over
  // in the context would damage the result that follows.
  for (const std::string* bad : bads) {
    for (const std::string* good : goods) {
      EXPECT_EQ(quillomat::zstd_decompress(*bad), "");
      EXPECT_EQ(quillomat::zstd_decompress(quillomat::zstd_compress(*good)), *good);
    }
  }
}

// A frame's header is outside data: a small frame claiming a huge content must not make the
// decompressor allocate that much (under ASan such an allocation aborts the test).
TEST(Zstd, StatedSizeIsCheckedBeforeAllocating) {
  const std::uint64_t claims[] = {100'000'000'000ull, 200ull << 20, std::uint64_t{1} << 62};
  for (const auto claim : claims) {
    SCOPED_TRACE(claim);
    const std::string frame = zstd_frame_claiming(claim);
    ASSERT_EQ(frame.size(), 20u);
    // The size is reported straight from the header and is a claim, not a measured value.
    EXPECT_EQ(quillomat::zstd_decompressed_size(frame), claim);
    EXPECT_EQ(quillomat::zstd_decompress(frame), "");
    // Repeated with the limit lifted, so the refusal must come from the frame's own contradiction
    // and not from the size limit.
    EXPECT_EQ(quillomat::zstd_decompress(frame, std::numeric_limits<std::size_t>::max()), "");
  }
  // The same construction with an honest size decodes, so the frame itself is sound.
  EXPECT_EQ(quillomat::zstd_decompress(zstd_frame_claiming(4)), "abcd");
}

// A frame of 7 KB whose header states 250 MiB and whose blocks are garbage: the output grows
// with what the blocks yield, so the failure comes before the stated size is ever allocated.
TEST(Zstd, GarbageBlocksFailBeforeTheStatedSizeIsAllocated) {
  std::string frame = "\x28\xb5\x2f\xfd"s;  // magic number
  frame += '\xe0';                          // 8-byte content size, single segment
  const std::uint64_t claim = std::uint64_t{250} << 20;
  for (int i = 0; i < 8; ++i) frame += static_cast<char>((claim >> (8 * i)) & 0xFF);
  constexpr std::uint32_t block_size = 1000;
  for (int block = 0; block < 7; ++block) {
    // The lowest bit marks the last block, the next two give the type (2 for compressed), and the
    // size sits above them. A middle block gives 8000 + 4 = 8004, the last one 8005.
    const std::uint32_t header = (block_size << 3) | (2u << 1) | (block == 6 ? 1u : 0u);
    for (int i = 0; i < 3; ++i) frame += static_cast<char>((header >> (8 * i)) & 0xFF);
    frame += random_bytes(block_size, 40 + block);
  }
  // This walks the block headers without decoding, and so proves that the outer structure is
  // complete. The failure below must then come from the block contents.
  ASSERT_EQ(ZSTD_findFrameCompressedSize(frame.data(), frame.size()), frame.size());
  // The readings are unused when the check below is compiled out for AddressSanitizer, whose own
  // memory use would distort them.
  [[maybe_unused]] const auto before = quillomat::platform::read_process_memory();
  EXPECT_EQ(quillomat::zstd_decompress(frame), "");
  [[maybe_unused]] const auto after = quillomat::platform::read_process_memory();
#if !defined(__SANITIZE_ADDRESS__)
  // A peak of 0 means that no figure was available. As the peak never falls, the difference is
  // what decoding added, and 64 MiB lies far below the claimed 250.
  if (before.peak_working_set != 0) {
    EXPECT_LT(after.peak_working_set - before.peak_working_set, std::uint64_t{64} << 20);
  }
#endif
  // A frame of many blocks that is sound decodes through the same growing output.
  const std::string large = text_like(3'000'000, 41);
  EXPECT_EQ(quillomat::zstd_decompress(quillomat::zstd_compress(large)), large);
}

TEST(Zstd, SizeLimit) {
  const std::string input = text_like(1000, 6);
  const std::string frame = quillomat::zstd_compress(input);
  // The limit is inclusive: 1000 bytes of content pass a limit of 1000 and fail one of 999.
  EXPECT_EQ(quillomat::zstd_decompress(frame, 999), "");
  EXPECT_EQ(quillomat::zstd_decompress(frame, 1000), input);
}

// ---- LZ4 ----

std::string lz4_frame(std::string_view bytes, bool checksum) {
  // Zeroed preferences select the library defaults, under which the header does not state a
  // content size.
  LZ4F_preferences_t prefs{};
  prefs.frameInfo.contentChecksumFlag = checksum ? LZ4F_contentChecksumEnabled : LZ4F_noContentChecksum;
  std::string out(LZ4F_compressFrameBound(bytes.size(), &prefs), '\0');
  const std::size_t n = LZ4F_compressFrame(out.data(), out.size(), bytes.data(), bytes.size(), &prefs);
  out.resize(LZ4F_isError(n) ? 0 : n);
  return out;
}

TEST(Lz4, DecodesTheFirstFrame) {
  const std::string small = text_like(1000, 7);
  // Larger than one output chunk, so pieces have to be joined in order.
  const std::string large = text_like(300000, 8);  // several output chunks
  struct Case {
    std::string name, frame, expected;
  };
  // What follows the first frame is ignored, and empty input counts as success with empty content,
  // not as a failure. The random row calls the generator twice with seed 9 to get equal bytes.
  const Case cases[] = {
      {"small", lz4_frame(small, false), small},
      {"large with checksum", lz4_frame(large, true), large},
      {"random content", lz4_frame(random_bytes(100000, 9), false), random_bytes(100000, 9)},
      {"empty content", lz4_frame("", true), ""},
      {"two frames", lz4_frame(small, false) + lz4_frame("second", false), small},
      {"empty input", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    const auto decoded = quillomat::lz4_decompress_frame(c.frame);
    // The dereference below needs a value, so a failure ends the test here.
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, c.expected);
    EXPECT_EQ(log.count(spdlog::level::warn), 0u);
  }
}

// Incomplete or corrupt frames are failures with one warning, never part of the content.
TEST(Lz4, BadFramesFailWithOneWarning) {
  const std::string large = text_like(300000, 10);
  // Two versions of the same content: with a checksum, damage can also be noticed at the end,
  // while without one a cut must be recognised from the missing end mark.
  const std::string frame = lz4_frame(large, true);
  const std::string plain = lz4_frame(large, false);
  std::string corrupt = frame;
  corrupt[corrupt.size() / 2] = static_cast<char>(corrupt[corrupt.size() / 2] ^ 0x55);
  struct Case {
    std::string name, data, message;
  };
  // In the frame without checksum the last four bytes are the end mark, so removing them leaves
  // the whole content but no proof that it is complete. Seven bytes are the smallest LZ4 header.
  // Running out of input is reported as truncation, unreadable input as a decompress error.
  const Case cases[] = {
      {"cut in the middle", frame.substr(0, frame.size() / 2), "LZ4: truncated frame"},
      {"cut without checksum", plain.substr(0, plain.size() / 2), "LZ4: truncated frame"},
      {"end mark missing", plain.substr(0, plain.size() - 4), "LZ4: truncated frame"},
      {"header only", frame.substr(0, 7), "LZ4: truncated frame"},
      {"random bytes", random_bytes(1000, 11), "LZ4: decompress error: "},
      {"corrupt block", corrupt, "LZ4: decompress error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    EXPECT_FALSE(quillomat::lz4_decompress_frame(c.data).has_value());
    EXPECT_EQ(log.count(spdlog::level::warn), 1u);
    EXPECT_TRUE(log.contains(c.message));
  }
}

// A frame that states its content size above the limit is refused on its header.
TEST(Lz4, StatedSizeAboveTheLimitIsRefused) {
  const std::string input = text_like(200000, 15);
  LZ4F_preferences_t prefs{};
  // Puts the size into the header, which allows the reader to refuse before it decodes a block.
  prefs.frameInfo.contentSize = input.size();
  std::string frame(LZ4F_compressFrameBound(input.size(), &prefs), '\0');
  frame.resize(LZ4F_compressFrame(frame.data(), frame.size(), input.data(), input.size(), &prefs));
  {
    LogCapture log;
    // One byte below the stated size is enough for a refusal; the exact size is accepted at the
    // end of the test.
    EXPECT_FALSE(quillomat::lz4_decompress_frame(frame, input.size() - 1).has_value());
    EXPECT_TRUE(log.contains("exceeds the limit"));
    EXPECT_EQ(log.count(spdlog::level::warn), 1u);
  }
  EXPECT_EQ(quillomat::lz4_decompress_frame(frame, input.size()), input);
}

// 300 MiB of zeros in about a megabyte.
std::string lz4_bomb(bool states_size) {
  LZ4F_preferences_t prefs{};
  prefs.frameInfo.blockSizeID = LZ4F_max4MB;
  // Left out, the header is silent about the size and the reader has to find out by counting.
  if (states_size) prefs.frameInfo.contentSize = std::uint64_t{300} << 20;
  LZ4F_cctx* cctx = nullptr;
  if (LZ4F_isError(LZ4F_createCompressionContext(&cctx, LZ4F_VERSION))) return {};
  const std::string zeros(std::size_t{4} << 20, '\0');
  // Room for one compressed update plus the largest possible header, so the same buffer serves the
  // begin, update and end calls.
  std::string buffer(LZ4F_compressBound(zeros.size(), &prefs) + LZ4F_HEADER_SIZE_MAX, '\0');
  std::string bomb;
  std::size_t n = LZ4F_compressBegin(cctx, buffer.data(), buffer.size(), &prefs);
  bomb.append(buffer.data(), n);
  // 75 rounds of 4 MiB make the 300 MiB that the header may state.
  for (int i = 0; i < 75; ++i) {
    n = LZ4F_compressUpdate(cctx, buffer.data(), buffer.size(), zeros.data(), zeros.size(), nullptr);
    bomb.append(buffer.data(), LZ4F_isError(n) ? 0 : n);
  }
  // Flushes what the library still holds and writes the end mark; without it the frame would count
  // as truncated.
  n = LZ4F_compressEnd(cctx, buffer.data(), buffer.size(), nullptr);
  bomb.append(buffer.data(), LZ4F_isError(n) ? 0 : n);
  LZ4F_freeCompressionContext(cctx);
  return bomb;
}

// Refused before the output grows toward the limit: at once on a stated size, after counting
// otherwise.
TEST(Lz4, BombsAreRefusedBeforeTheirOutputIsKept) {
  for (const bool states_size : {true, false}) {
    SCOPED_TRACE(states_size);
    const std::string bomb = lz4_bomb(states_size);
    // The builder returns an empty string when it cannot create its context, so the lower bound
    // shows that there is a frame to test. The upper bound shows that it is small next to its 300
    // MiB of content.
    ASSERT_GT(bomb.size(), 1000u);
    ASSERT_LT(bomb.size(), std::size_t{4} << 20);
    LogCapture log;
    [[maybe_unused]] const auto before = quillomat::platform::read_process_memory();
    // No limit is passed, so this depends on the default one, which has to lie below 300 MiB.
    EXPECT_FALSE(quillomat::lz4_decompress_frame(bomb).has_value());
    [[maybe_unused]] const auto after = quillomat::platform::read_process_memory();
    EXPECT_TRUE(log.contains("exceeds the limit"));
    EXPECT_EQ(log.count(spdlog::level::warn), 1u);
#if !defined(__SANITIZE_ADDRESS__)
    if (before.peak_working_set != 0) {
      // Allows for working buffers, but not for keeping the content up to the limit.
      EXPECT_LT(after.peak_working_set - before.peak_working_set, std::uint64_t{64} << 20);
    }
#endif
  }
}

TEST(Lz4, SizeLimit) {
  const std::string input = text_like(100000, 12);
  // The header states no size here, so the limit must act while the output is being counted. It is
  // inclusive, as with zstd.
  const std::string frame = lz4_frame(input, false);
  LogCapture log;
  EXPECT_FALSE(quillomat::lz4_decompress_frame(frame, 99999).has_value());
  EXPECT_TRUE(log.contains("exceeds the limit"));
  EXPECT_EQ(quillomat::lz4_decompress_frame(frame, 100000), input);
}

// ---- scrambler ----

TEST(Scrambler, SameCallRestoresTheInput) {
  // Scrambling XORs the data with a key stream that depends on the seed, so a second run with the
  // same seed cancels the first. The length does not change and therefore leads to the same seed
  // again.
  const std::string inputs[] = {"", "a", "hello, world", random_bytes(1000, 13), random_bytes(70000, 14)};
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.size());
    const std::string once = quillomat::scramble_bytes(input);
    EXPECT_EQ(once.size(), input.size());
    // Very short inputs are left out because a few key bytes could happen to be zero and leave
    // them as they were.
    if (input.size() > 4) {
      EXPECT_NE(once, input);
    }
    EXPECT_EQ(quillomat::scramble_bytes(once), input);
    std::string in_place = input;
    quillomat::scramble_bytes_in_place(in_place, 0xBEEF);
    // The in-place form changes its argument and also returns the text, and both calls must use
    // the same seed.
    EXPECT_EQ(quillomat::scramble_bytes_in_place(in_place, 0xBEEF), input);
  }
}

TEST(Scrambler, SeedIsTheLengthModulo65536) {
  const std::string head = random_bytes(100, 15);
  const std::string a = head + std::string(10, 'x');
  // The lengths are 110 and 65646, and 65646 - 65536 = 110, so both get the same seed and equal
  // heads scramble alike. The tails differ and are not compared.
  const std::string b = head + std::string(10 + 65536, 'y');
  EXPECT_EQ(quillomat::scramble_bytes(a).substr(0, 100), quillomat::scramble_bytes(b).substr(0, 100));
  std::string c = a;
  EXPECT_EQ(quillomat::scramble_bytes_in_place(c, static_cast<std::uint16_t>(a.size())),
            quillomat::scramble_bytes(a));
}

// Every bit of the seed changes the key stream, the high byte included.
TEST(Scrambler, SeedBitsAllMatter) {
  // XOR with zero leaves the key stream itself, so comparing outputs compares key streams.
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
  // Folds the high byte into the low one and mixes in a constant. Seed 0x1234 gives 0x1234 ^ 0x12
  // ^ 0x5A5A = 0x487C.
  std::uint16_t state = static_cast<std::uint16_t>(seed ^ (seed >> 8) ^ 0x5A5A);
  for (char& c : bytes) {
    // The cast keeps the state at 16 bits, and the product stays below 2^31, so int does not
    // overflow. From 0x487C (18556) the sum is 467124037, which leaves 0xBF45, and its low byte
    // 0x45 is the first key byte.
    state = static_cast<std::uint16_t>(state * 25173 + 13849);
    c = static_cast<char>(c ^ static_cast<char>(state & 0xFF));
  }
  return bytes;
}

TEST(Scrambler, FollowsTheDefinitionAtEveryLength) {
  const std::string data = random_bytes(700, 16);
  for (const std::uint16_t seed : {0, 1, 0x1234, 0xFFFF}) {
    // Runs through each length from 0 to 700, so an implementation that works on several bytes at
    // a time is also checked on its leftover tail.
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
  // If this fails, data already stored can no longer be read back, so the code has to change and
  // not the constant. The first byte, 45, follows from the seed 0x1234 by the definition above.
  EXPECT_EQ(quillomat::bytes_to_hex(zeros), "4502c3d8d17eef749d3a5b50a936076c");
  // The word has nine letters, so the seed is 9. Its first key byte is a8, and q (71) XOR a8 gives
  // d9.
  EXPECT_EQ(quillomat::bytes_to_hex(quillomat::scramble_bytes("quillomat")), "d994a71328c2e78a54");
}

}  // namespace
