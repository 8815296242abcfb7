/*
 * Feeds generated text, random bytes and hand-built frames to the zstd and LZ4 helpers and checks
 * what comes back. The two report failure differently: zstd_decompress gives an empty string,
 * which looks the same as empty content, while lz4_decompress_frame gives an empty optional and
 * logs a warning that LogCapture counts. Local builders call the C libraries directly or assemble
 * header bytes where a test needs a special frame. Tests of oversized claims also compare the peak
 * memory before and after the call, because the returned value alone would not show a large
 * allocation.
 */
#include "foundation/StringUtilsCompression.h"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lz4frame.h>
#include <zstd.h>

#include "foundation/ByteTestData.h"
#include "platform/ProcessMemory.h"
#include "support/LogCapture.h"

namespace {

using namespace std::string_literals;
using quillomat::test::LogCapture;
using quillomat::test::random_bytes;
using quillomat::test::text_like;

// ---- zstd ----

std::string zstd_frame_without_size(std::string_view bytes) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  // ZSTD_compress2 knows the whole input size and would write it into the header unless this flag
  // is off.
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  const std::size_t n = ZSTD_compress2(cctx, out.data(), out.size(), bytes.data(), bytes.size());
  ZSTD_freeCCtx(cctx);
  // An error code is a huge size_t, so resizing to it unchecked would throw.
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

// A frame header stating `content_size` bytes, followed by one last raw block of 4 bytes:
// 20 bytes in all.
std::string zstd_frame_claiming(std::uint64_t content_size) {
  std::string f = "\x28\xb5\x2f\xfd"s;  // magic number
  f += '\xe0';                          // 8-byte content size, single segment
  // The size goes in lowest byte first: 200 MiB is 0x0C800000 and becomes 00 00 80 0C 00 00 00 00.
  for (int i = 0; i < 8; ++i) f += static_cast<char>((content_size >> (8 * i)) & 0xFF);
  // Block header of 24 bits, lowest byte first: bit 0 marks the last block, two bits give the
  // type, the rest the size, so (4 << 3) | 1 is 0x21. The s suffix keeps the two zero bytes, at
  // which a plain literal would end.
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
    // The result must carry no spare room from a larger work buffer. A frame short enough for the
    // string's inline storage has that capacity instead of its own size.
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
  corrupt[corrupt.size() / 2] = static_cast<char>(corrupt[corrupt.size() / 2] ^ 0x55);
  // The input has to be exactly one complete frame that states its size. Even an empty frame or a
  // single byte behind a sound one fails the whole call, whereas the LZ4 helper decodes the first
  // frame and ignores a second.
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
  // Zero stands for both an unreadable header and a missing size, and an empty frame gives it too,
  // so callers cannot tell these apart by the size.
  EXPECT_EQ(quillomat::zstd_decompressed_size(random_bytes(1000, 5)), 0u);
  EXPECT_EQ(quillomat::zstd_decompressed_size(zstd_frame_without_size(text)), 0u);
}

// Decoding reuses one context per thread: a frame that failed half way must leave nothing
// behind for the next one, small or large.
TEST(Zstd, AFailedFrameDoesNotSpoilTheNextOnTheSameThread) {
  const std::string small = text_like(5000, 6);
  const std::string large = random_bytes(3 << 20, 7);
  std::string corrupt = quillomat::zstd_compress(text_like(20000, 8));
  corrupt[corrupt.size() / 2] = static_cast<char>(corrupt[corrupt.size() / 2] ^ 0x55);
  const std::string truncated = quillomat::zstd_compress(small).substr(0, 40);
  const std::string* bads[] = {&corrupt, &truncated};
  const std::string* goods[] = {&small, &large, &small};
  for (const std::string* bad : bads) {
    // A bad frame is decoded before every good one, so each success directly follows a failure.
    // The small text comes twice to cover a small frame after a large one as well.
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
    // The size is reported as the header states it, unchecked against the 4 bytes that follow.
    EXPECT_EQ(quillomat::zstd_decompressed_size(frame), claim);
    EXPECT_EQ(quillomat::zstd_decompress(frame), "");
    // With the highest possible limit, the limit cannot be the reason for the refusal; the claim
    // itself has to be found false.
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
    // Type 2 is a compressed block. A size of 1000 gives 8000 | 4 = 8004, or 8005 for the last
    // block; 8004 is written as 44 1F 00.
    const std::uint32_t header = (block_size << 3) | (2u << 1) | (block == 6 ? 1u : 0u);
    for (int i = 0; i < 3; ++i) frame += static_cast<char>((header >> (8 * i)) & 0xFF);
    frame += random_bytes(block_size, 40 + block);
  }
  // This walks the block headers without decoding the blocks. Equality shows that the frame is
  // well formed from outside, so the failure below comes from the block contents.
  ASSERT_EQ(ZSTD_findFrameCompressedSize(frame.data(), frame.size()), frame.size());
  [[maybe_unused]] const auto before = quillomat::platform::read_process_memory();
  EXPECT_EQ(quillomat::zstd_decompress(frame), "");
  [[maybe_unused]] const auto after = quillomat::platform::read_process_memory();
#if !defined(__SANITIZE_ADDRESS__)
  // A peak of zero is treated as no reading. The bound of 64 MiB leaves room for buffers but lies
  // far below the stated 250 MiB.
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
  EXPECT_EQ(quillomat::zstd_decompress(frame, 999), "");
  // The limit is inclusive: 1000 bytes pass a limit of 1000 and fail one of 999.
  EXPECT_EQ(quillomat::zstd_decompress(frame, 1000), input);
}

// ---- LZ4 ----

std::string lz4_frame(std::string_view bytes, bool checksum) {
  // Zeroed preferences select the defaults, and a contentSize of 0 means that the frame does not
  // state its size.
  LZ4F_preferences_t prefs{};
  prefs.frameInfo.contentChecksumFlag = checksum ? LZ4F_contentChecksumEnabled : LZ4F_noContentChecksum;
  std::string out(LZ4F_compressFrameBound(bytes.size(), &prefs), '\0');
  const std::size_t n = LZ4F_compressFrame(out.data(), out.size(), bytes.data(), bytes.size(), &prefs);
  out.resize(LZ4F_isError(n) ? 0 : n);
  return out;
}

TEST(Lz4, DecodesTheFirstFrame) {
  const std::string small = text_like(1000, 7);
  const std::string large = text_like(300000, 8);  // several output chunks
  struct Case {
    std::string name, frame, expected;
  };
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
    // Success shows in has_value(), not in the content: an empty frame and empty input both give
    // an optional that holds an empty string.
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, c.expected);
    EXPECT_EQ(log.count(spdlog::level::warn), 0u);
  }
}

// Incomplete or corrupt frames are failures with one warning, never part of the content.
TEST(Lz4, BadFramesFailWithOneWarning) {
  const std::string large = text_like(300000, 10);
  const std::string frame = lz4_frame(large, true);
  const std::string plain = lz4_frame(large, false);
  std::string corrupt = frame;
  corrupt[corrupt.size() / 2] = static_cast<char>(corrupt[corrupt.size() / 2] ^ 0x55);
  struct Case {
    std::string name, data, message;
  };
  // The kind of damage decides the message. Input that ends too early is truncated, even when only
  // the 4-byte end mark is missing and all content was already decoded. Header only means 7 bytes:
  // magic number, two descriptor bytes and the header checksum. The decode errors are matched by
  // prefix, so the reason after the colon is left open.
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
  prefs.frameInfo.contentSize = input.size();
  std::string frame(LZ4F_compressFrameBound(input.size(), &prefs), '\0');
  frame.resize(LZ4F_compressFrame(frame.data(), frame.size(), input.data(), input.size(), &prefs));
  {
    LogCapture log;
    // One byte below the stated size is already too little; the exact size passes further down.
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
  // This has to equal the 75 chunks of 4 MiB written below, since LZ4F_compressEnd fails when the
  // total differs from the stated size.
  if (states_size) prefs.frameInfo.contentSize = std::uint64_t{300} << 20;
  LZ4F_cctx* cctx = nullptr;
  if (LZ4F_isError(LZ4F_createCompressionContext(&cctx, LZ4F_VERSION))) return {};
  const std::string zeros(std::size_t{4} << 20, '\0');
  // The one buffer serves the header, the updates and the end. LZ4F_compressBegin needs room for
  // the largest header, and LZ4F_compressBound covers the worst case of the other calls.
  std::string buffer(LZ4F_compressBound(zeros.size(), &prefs) + LZ4F_HEADER_SIZE_MAX, '\0');
  std::string bomb;
  std::size_t n = LZ4F_compressBegin(cctx, buffer.data(), buffer.size(), &prefs);
  bomb.append(buffer.data(), n);
  for (int i = 0; i < 75; ++i) {
    n = LZ4F_compressUpdate(cctx, buffer.data(), buffer.size(), zeros.data(), zeros.size(), nullptr);
    bomb.append(buffer.data(), LZ4F_isError(n) ? 0 : n);
  }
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
    // The lower bound rules out an empty string from a failed builder, which would decode as empty
    // content. The upper bound makes sure that the size limit is tested on a small input.
    ASSERT_GT(bomb.size(), 1000u);
    ASSERT_LT(bomb.size(), std::size_t{4} << 20);
    LogCapture log;
    [[maybe_unused]] const auto before = quillomat::platform::read_process_memory();
    EXPECT_FALSE(quillomat::lz4_decompress_frame(bomb).has_value());
    [[maybe_unused]] const auto after = quillomat::platform::read_process_memory();
    EXPECT_TRUE(log.contains("exceeds the limit"));
    EXPECT_EQ(log.count(spdlog::level::warn), 1u);
#if !defined(__SANITIZE_ADDRESS__)
    if (before.peak_working_set != 0) {
      EXPECT_LT(after.peak_working_set - before.peak_working_set, std::uint64_t{64} << 20);
    }
#endif
  }
}

TEST(Lz4, SizeLimit) {
  const std::string input = text_like(100000, 12);
  // The frame states no size, so a single byte over the limit can only be noticed by counting the
  // output.
  const std::string frame = lz4_frame(input, false);
  LogCapture log;
  EXPECT_FALSE(quillomat::lz4_decompress_frame(frame, 99999).has_value());
  EXPECT_TRUE(log.contains("exceeds the limit"));
  EXPECT_EQ(quillomat::lz4_decompress_frame(frame, 100000), input);
}

}  // namespace
