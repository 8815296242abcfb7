#pragma once
// The export wrappers: one per kind of exported function, named for what the export returns.
// Each turns C arguments into texts, runs the implementation, keeps every exception inside the
// library and hands the result back under the size protocol, holding it for the second call
// where the kind does.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/QuillomatCoreContext.h"
#include "core/QuillomatCoreRings.h"
#include "foundation/BoostUtilsUuid.h"
#include "model/QuillomatModelRecords.h"

namespace quillomat::internal {

inline constexpr int api_version = 4101;
inline constexpr std::size_t uuid_buffer_size = 40;
inline constexpr std::size_t sha_buffer_size = 80;
inline constexpr std::size_t mime_type_buffer_size = 256;

// A null text is the empty text.
inline std::string_view text_arg(const char* text) { return text ? std::string_view(text) : std::string_view(); }

// The text of the exception being handled; call only inside a catch block.
std::string current_exception_text();
// The exception's text and a line end on the standard error stream.
void report_exception(std::string_view text);

// Bounded copy of size bytes that NUL-fills the rest; a null out is skipped.
void copy_fixed(char* out, std::string_view text, std::size_t size);
// The 36-character form into a 40-byte buffer; a null out is skipped.
void write_uuid_output(char* out, const plain_uuid& uuid);
// The size protocol: n = length + 1 (text) or length (binary); copies only when it fits.
std::size_t copy_text_result(std::string_view text, char* buf, std::size_t size);
std::size_t copy_binary_result(std::string_view bytes, void* buf, std::size_t size);
// The data count of an expansion-like result: plus 1 when the MIME type begins with "text".
bool mime_type_has_nul(std::string_view mime_type);
std::size_t copy_typed_result(std::string_view data, std::string_view mime_type, void* buf, std::size_t size);

// Status exports: the implementation's int; -2 on an exception.
template <typename F>
int status_export(F&& impl) noexcept {
  try {
    return impl();
  } catch (...) {
    report_exception(current_exception_text());
    return -2;
  }
}

// Count exports: the implementation's count; 0 on an exception.
template <typename Count, typename F>
Count count_export(F&& impl) noexcept {
  try {
    return impl();
  } catch (...) {
    report_exception(current_exception_text());
    return 0;
  }
}

// The implementation's text, or the exception's text.
template <typename F>
std::string text_or_exception(F&& impl) noexcept {
  try {
    return impl();
  } catch (...) {
    std::string text = current_exception_text();
    report_exception(text);
    return text;
  }
}

// Text exports: the text under the size protocol (length + 1); on an exception its text
// instead. Nothing is held: the size query runs the implementation again.
template <typename F>
std::size_t sized_text_export(char* buf, std::size_t size, F&& impl) noexcept {
  return copy_text_result(text_or_exception(std::forward<F>(impl)), buf, size);
}

// Byte exports: the bytes under the size protocol (length, no NUL); on an exception its text
// instead. Nothing is held.
template <typename F>
std::size_t binary_export(void* buf, std::size_t size, F&& impl) noexcept {
  return copy_binary_result(text_or_exception(std::forward<F>(impl)), buf, size);
}

// UUID exports: the UUID into a 40-byte buffer and 0; -1 when the implementation gives nil
// (no result), -2 on an exception.
template <typename F>
int uuid_output_export(char* out, F&& impl) noexcept {
  try {
    const interned_uuid uuid = impl();
    if (is_nil(uuid)) return -1;
    write_uuid_output(out, uuid);
    return 0;
  } catch (...) {
    report_exception(current_exception_text());
    return -2;
  }
}

// Take and store of the three held-result rings. Nothing is given or kept while the core is
// not initialised; a take compares the generation its request started on, a store the one the
// computation left.
std::uint64_t current_generation();
std::optional<std::string> take_cached_command_output(const held_request& request, std::uint64_t generation);
void store_cached_command_output(const held_request& request, std::string text, std::uint64_t generation);
std::optional<held_evaluation_output> take_cached_evaluation_output(const held_request& request,
                                                                    std::uint64_t generation);
void store_cached_evaluation_output(const held_request& request, held_evaluation_output output,
                                    std::uint64_t generation);
bool holds_cached_expansion_output(std::uint64_t key);
std::optional<QuillomatExpansionResult> take_cached_expansion_output(const held_request& request,
                                                                     std::uint64_t generation);
void store_cached_expansion_output(const held_request& request, QuillomatExpansionResult output,
                                   std::uint64_t generation);

// Held text exports (commands, model saves, imports and the package export): a text under the
// size protocol that the size query holds for the second call, so the work runs once; on an
// exception its text instead. The held text, else the implementation's.
template <typename F>
std::size_t held_command_export(std::string_view export_name, std::initializer_list<std::string_view> inputs,
                                char* buf, std::size_t size, F&& impl) noexcept {
  try {
    const held_request request = make_held_request(export_name, inputs);
    const std::uint64_t generation = current_generation();
    std::optional<std::string> held = take_cached_command_output(request, generation);
    std::string text = held ? std::move(*held) : text_or_exception(std::forward<F>(impl));
    const std::size_t n = text.size() + 1;
    if (buf == nullptr || size < n) {
      // Stamped with the state the call left: a command that changed the model itself (a save,
      // an import) must be handed over, not run a second time.
      store_cached_command_output(request, std::move(text), current_generation());
      return n;
    }
    return copy_text_result(text, buf, size);
  } catch (...) {
    return copy_text_result(text_or_exception([]() -> std::string { throw; }), buf, size);
  }
}

// Held evaluation exports: like the held text exports, for a text and its evaluation context,
// whose UUID is written on every call (nil on an exception).
template <typename F>
std::size_t held_evaluation_export(std::string_view export_name, std::initializer_list<std::string_view> inputs,
                                   char* buf, std::size_t size, char* context_uuid_out, F&& impl) noexcept {
  try {
    const held_request request = make_held_request(export_name, inputs);
    const std::uint64_t generation = current_generation();
    std::optional<held_evaluation_output> held = take_cached_evaluation_output(request, generation);
    held_evaluation_output output;
    if (held) {
      output = std::move(*held);
    } else {
      try {
        output = impl();
      } catch (...) {
        output.text = current_exception_text();
        report_exception(output.text);
        output.context_uuid = {};
      }
    }
    const std::size_t n = output.text.size() + 1;
    const plain_uuid context_uuid = output.context_uuid;
    if (buf == nullptr || size < n) {
      // The evaluation may have saved variables: the state it left is the one to compare.
      store_cached_evaluation_output(request, std::move(output), current_generation());
    } else {
      copy_text_result(output.text, buf, size);
    }
    write_uuid_output(context_uuid_out, context_uuid);
    return n;
  } catch (...) {
    return copy_text_result(text_or_exception([]() -> std::string { throw; }), buf, size);
  }
}

// The caller's outputs of an expansion, each null when not wanted.
struct expansion_outputs {
  char* rule_uuid_out = nullptr;
  char* mime_type_out = nullptr;
  char* context_uuid_out = nullptr;
  std::uint64_t* prefix_bytes = nullptr;
  std::uint64_t* suffix_bytes = nullptr;
  std::uint64_t* prefix_graphemes = nullptr;
  std::uint64_t* output_graphemes = nullptr;
  std::uint64_t* suffix_graphemes = nullptr;
};

void write_expansion_outputs(const QuillomatExpansionResult& result, const expansion_outputs& outputs);

// Held expansion exports: the expansion's data under the size protocol (length, + 1 for a
// text MIME type) and its outputs; on an exception its text as text/plain. With require_rule
// (the lookup variant) a result without a rule, or an exception, returns 0 and writes nothing.
// With hold false (previews) nothing is held.
template <typename F>
std::size_t held_expansion_export(std::string_view export_name, std::initializer_list<std::string_view> inputs,
                                  void* buf, std::size_t size, const expansion_outputs& outputs, bool require_rule,
                                  bool hold, F&& impl) noexcept {
  try {
    // Most calls find nothing held: the digest is made only when it is needed.
    std::optional<held_request> request;
    auto full_request = [&]() -> const held_request& {
      if (!request) request = make_held_request(export_name, inputs);
      return *request;
    };
    const std::uint64_t generation = current_generation();
    std::optional<QuillomatExpansionResult> held;
    if (hold && holds_cached_expansion_output(held_request_key(inputs)))
      held = take_cached_expansion_output(full_request(), generation);
    QuillomatExpansionResult result;
    if (held) {
      result = std::move(*held);
    } else {
      try {
        result = impl();
      } catch (...) {
        result = QuillomatExpansionResult{};
        result.text = current_exception_text();
        result.expansion_type = "text/plain";
        report_exception(result.text);
        // An error is the answer of the export, not a rule found.
        if (require_rule) return 0;
      }
    }
    if (require_rule && is_nil(result.rule_uuid)) return 0;
    write_expansion_outputs(result, outputs);
    const std::size_t n = result.text.size() + (mime_type_has_nul(result.expansion_type) ? 1 : 0);
    if (buf == nullptr || size < n) {
      if (hold) store_cached_expansion_output(full_request(), std::move(result), current_generation());
      return n;
    }
    return copy_typed_result(result.text, result.expansion_type, buf, size);
  } catch (...) {
    report_exception(current_exception_text());
    return 0;
  }
}

// UUID list exports: UUIDs into the caller's array of 40-byte buffers (nil in the ones left
// over); the number found with a null array, else the number written; 0 on an exception.
template <typename F>
std::size_t uuid_list_export(char** outs, std::size_t max_count, F&& impl) noexcept {
  try {
    const std::vector<interned_uuid> found = impl(max_count);
    if (outs == nullptr) return found.size();
    for (std::size_t i = 0; i < max_count; ++i) {
      if (outs[i] == nullptr) continue;
      write_uuid_output(outs[i], i < found.size() ? found[i] : nil_uuid());
    }
    return found.size() < max_count ? found.size() : max_count;
  } catch (...) {
    report_exception(current_exception_text());
    return 0;
  }
}

}  // namespace quillomat::internal
