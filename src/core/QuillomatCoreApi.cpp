// The export wrappers' shared steps and the take and store of the held-result rings.

#include "core/QuillomatCoreApi.h"

#include <cstring>
#include <iostream>
#include <limits>
#include <memory>

#include <zstd.h>

#include "foundation/StringUtilsBytes.h"
#include "foundation/StringUtilsUtf8.h"

namespace quillomat::internal {

// Rethrowing the current exception lets one function sort out its type for every catch block. With
// no exception being handled, the bare throw would end the process through std::terminate.
std::string current_exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    // The message is copied into the returned string here, so it outlives the exception object.
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// The export wrappers call this from catch blocks inside noexcept functions, where an escaping
// exception would terminate the host, so a failing write is swallowed.
void report_exception(std::string_view text) {
  try {
    std::cerr << text << std::endl;
  } catch (...) {
    // Nothing more can be said when the error stream itself fails.
  }
}

void copy_fixed(char* out, std::string_view text, std::size_t size) {
  if (out == nullptr) return;
  // A text of size bytes or more is cut at size and gets no NUL; a shorter one is padded. A
  // 36-character UUID in a 40-byte buffer leaves four NULs.
  const std::size_t n = text.size() < size ? text.size() : size;
  std::memcpy(out, text.data(), n);
  if (n < size) std::memset(out + n, 0, size - n);
}

void write_uuid_output(char* out, const plain_uuid& uuid) {
  if (out == nullptr) return;
  copy_fixed(out, to_string(uuid), uuid_buffer_size);
}

std::size_t copy_text_result(std::string_view text, char* buf, std::size_t size) {
  // Hosts get UTF-8 only: a message that quotes ill-formed input carries U+FFFD in its place.
  std::string repaired;
  if (!is_valid_utf8(text)) {
    repaired = utf32_to_utf8(utf8_to_utf32(text));
    // The view now points into repaired, which is declared outside the if so that it lives until
    // the copy below.
    text = repaired;
  }
  // Counted after the repair, since U+FFFD takes three bytes and can make the text longer than the
  // input.
  const std::size_t n = text.size() + 1;
  // All or nothing: for "abc" n is 4, so a size of 3 writes nothing and still returns 4, telling
  // the caller what to allocate.
  if (buf != nullptr && size >= n) {
    std::memcpy(buf, text.data(), text.size());
    buf[text.size()] = '\0';
  }
  return n;
}

std::size_t copy_binary_result(std::string_view bytes, void* buf, std::size_t size) {
  const std::size_t n = bytes.size();
  if (buf != nullptr && size >= n && n > 0) std::memcpy(buf, bytes.data(), n);
  return n;
}

// A case-sensitive prefix test: "text/plain" counts a NUL, "application/json" does not.
// held_expansion_export sizes its result with the same test that copy_typed_result uses to pick
// the copy, so both must keep using this function.
bool mime_type_has_nul(std::string_view mime_type) { return mime_type.starts_with("text"); }

std::size_t copy_typed_result(std::string_view data, std::string_view mime_type, void* buf, std::size_t size) {
  if (mime_type_has_nul(mime_type)) return copy_text_result(data, static_cast<char*>(buf), size);
  return copy_binary_result(data, buf, size);
}

void write_expansion_outputs(const QuillomatExpansionResult& result, const expansion_outputs& outputs) {
  copy_fixed(outputs.mime_type_out, result.expansion_type, mime_type_buffer_size);
  if (outputs.prefix_bytes) *outputs.prefix_bytes = result.prefix_bytes;
  if (outputs.suffix_bytes) *outputs.suffix_bytes = result.suffix_bytes;
  if (outputs.prefix_graphemes) *outputs.prefix_graphemes = result.prefix_graphemes;
  if (outputs.output_graphemes) *outputs.output_graphemes = result.text_graphemes;
  if (outputs.suffix_graphemes) *outputs.suffix_graphemes = result.suffix_graphemes;
  write_uuid_output(outputs.rule_uuid_out, result.rule_uuid);
  write_uuid_output(outputs.context_uuid_out, result.context_uuid);
}

// Held exports read this before the take and again after the implementation has run, so a result
// that itself changed the model is stored under the generation it left behind.
std::uint64_t current_generation() { return current_snapshot()->generation; }

namespace {

// One zstd frame at level 3 stating its size, as zstd_compress makes, with a context kept per
// thread: setting up a new one costs more than compressing a result of a few KiB.
std::string compress_held_text(std::string_view text) {
  struct context_deleter {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
  };
  thread_local std::unique_ptr<ZSTD_CCtx, context_deleter> context(ZSTD_createCCtx());
  if (!context) return zstd_compress(text);
  // The bound is zstd's worst case for this input size, so the single call cannot run out of room;
  // the string is cut to the real length afterwards.
  std::string frame(ZSTD_compressBound(text.size()), '\0');
  const std::size_t n = ZSTD_compressCCtx(context.get(), frame.data(), frame.size(), text.data(), text.size(), 3);
  // Empty means failure: a real frame has a header even for an empty text.
  if (ZSTD_isError(n)) return {};
  frame.resize(n);
  return frame;
}

// The frame was made here from a text of known size; no outside limit applies.
std::optional<std::string> decompress_held_text(std::string_view frame) {
  struct context_deleter {
    void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
  };
  thread_local std::unique_ptr<ZSTD_DCtx, context_deleter> context(ZSTD_createDCtx());
  const unsigned long long stated = ZSTD_getFrameContentSize(frame.data(), frame.size());
  // Both sentinels are values close to 2^64 and must be ruled out before the number is used as an
  // allocation size.
  if (!context || stated == ZSTD_CONTENTSIZE_ERROR || stated == ZSTD_CONTENTSIZE_UNKNOWN) return std::nullopt;
  std::string text(static_cast<std::size_t>(stated), '\0');
  const std::size_t n = ZSTD_decompressDCtx(context.get(), text.data(), text.size(), frame.data(), frame.size());
  if (ZSTD_isError(n) || n != text.size()) return std::nullopt;
  return text;
}

}  // namespace

// An empty optional, whether from no match or a failed decompression, makes held_command_export
// run the implementation.
std::optional<std::string> take_cached_command_output(const held_request& request, std::uint64_t generation) {
  if (!is_initialized()) return std::nullopt;
  auto held = core_context().command_outputs.take(request, generation, held_result_now());
  if (!held) return std::nullopt;
  if (!held->compressed) return std::move(held->frame);
  return decompress_held_text(held->frame);
}


void store_cached_command_output(const held_request& request, std::string text, std::uint64_t generation) {
  if (!is_initialized()) return;
  // Texts of this size or more are held as they are with the flag false, which the take reads to
  // skip decompression.
  if (text.size() >= held_plain_text_bytes) {
    // Compressing a model of a large set costs more than the save that made it.
    core_context().command_outputs.store(request, held_command_output{std::move(text), false}, generation,
                                         held_result_now());
    return;
  }
  held_command_output output{compress_held_text(text)};
  // A text that cannot be compressed is computed again rather than held wrong.
  if (output.frame.empty() && !text.empty()) return;
  core_context().command_outputs.store(request, std::move(output), generation, held_result_now());
}

std::optional<held_evaluation_output> take_cached_evaluation_output(const held_request& request,
                                                                    std::uint64_t generation) {
  if (!is_initialized()) return std::nullopt;
  return core_context().evaluation_outputs.take(request, generation, held_result_now());
}

// The output is moved into the ring, so held_evaluation_export copies the length and context UUID
// out before calling this.
void store_cached_evaluation_output(const held_request& request, held_evaluation_output output,
                                    std::uint64_t generation) {
  if (!is_initialized()) return;
  core_context().evaluation_outputs.store(request, std::move(output), generation, held_result_now());
}

// A cheap probe by a key made from the inputs alone, without the export name. A hit only justifies
// building the full request; the take still decides whether the result matches.
bool holds_cached_expansion_output(std::uint64_t key) {
  return is_initialized() && core_context().expansion_outputs.holds_key(key);
}

std::optional<QuillomatExpansionResult> take_cached_expansion_output(const held_request& request,
                                                                     std::uint64_t generation) {
  if (!is_initialized()) return std::nullopt;
  return core_context().expansion_outputs.take(request, generation, held_result_now());
}

void store_cached_expansion_output(const held_request& request, QuillomatExpansionResult output,
                                   std::uint64_t generation) {
  if (!is_initialized()) return;
  core_context().expansion_outputs.store(request, std::move(output), generation, held_result_now());
}

}  // namespace quillomat::internal
