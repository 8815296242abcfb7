#pragma once
// zstd frames and LZ4 frames. Nothing here throws for bad input: a failure gives an empty
// string or an empty optional.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillomat {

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

}  // namespace quillomat
