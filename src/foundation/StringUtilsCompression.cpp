#include "foundation/StringUtilsCompression.h"

#include <algorithm>

#include <lz4frame.h>
#include <zstd.h>

#include "foundation/Logger.h"

namespace quillomat {

namespace {

// A zstd block header is 3 bytes and no block decodes to more than 128 KiB, so a frame of
// n bytes cannot hold more than this; a header stating more is a lie, refused before allocating.
std::uint64_t zstd_plausible_content_bound(std::size_t frame_size) {
  constexpr std::uint64_t block_max = std::uint64_t{1} << 17;
  return (static_cast<std::uint64_t>(frame_size) / 3 + 1) * block_max;
}

}  // namespace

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

}  // namespace quillomat
