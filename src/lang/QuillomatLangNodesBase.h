#pragma once
// The template node model: the abstract node, the evaluation result, literal text and
// sequences. The other node families are in QuillomatLangNodes*.h; QuillomatLangNodes.h
// includes them all.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/container/small_vector.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include "foundation/BoostUtilsUuid.h"

namespace quillomat {

struct QuillomatLangEvaluationContext;

// The largest text one step of an evaluation builds: a sequence's output, a function's pieces
// together and its output, a repetition, a replacement. A step that would go above it gives
// nothing, so that no template (one from a shared set, say) can exhaust the host's memory.
inline constexpr std::size_t max_lang_text_size = std::size_t{16} << 20;

struct QuillomatLangEvaluationResult {
  plain_uuid uuid;  // the evaluation context's
  std::string text;
};

// A node never changes: every state of an evaluation lives in the context, so a parsed tree
// can be evaluated any number of times.
class QuillomatLangNode {
 public:
  QuillomatLangNode() = default;
  QuillomatLangNode(const QuillomatLangNode&) = delete;
  QuillomatLangNode& operator=(const QuillomatLangNode&) = delete;
  virtual ~QuillomatLangNode() = default;

  // Whether the node can be evaluated now with this context.
  virtual bool can_evaluate(const QuillomatLangEvaluationContext& context) const;
  // The node written back in marker syntax.
  virtual std::string to_text() const = 0;
  // Adds the output's byte length to the context's output position.
  virtual QuillomatLangEvaluationResult evaluate(QuillomatLangEvaluationContext& context) const = 0;
  // The output with the parts that cannot be evaluated left as markers, their byte ranges
  // recorded in the context.
  virtual QuillomatLangEvaluationResult to_unevaluated_text(
      QuillomatLangEvaluationContext& context) const = 0;
  // The node's object of the template JSON form, allocated in the storage.
  virtual boost::json::value to_json(boost::json::storage_ptr storage) const = 0;
  // Whether the node may be used on the platform (valid codes 1 to 4; 1 is this library's).
  virtual bool is_valid_for(std::uint8_t platform) const;
};

using lang_node_ptr = std::unique_ptr<QuillomatLangNode>;

// Platform code of this library.
inline constexpr std::uint8_t lang_platform_library = 1;
// Platform code without key strokes, delays and input forms.
inline constexpr std::uint8_t lang_platform_restricted = 4;

inline constexpr bool is_valid_lang_platform(std::uint8_t platform) {
  return platform >= 1 && platform <= 4;
}

// The four slots every concrete node declares.
#define QUILLOMAT_LANG_NODE_SLOTS                                                          \
  std::string to_text() const override;                                                    \
  QuillomatLangEvaluationResult evaluate(QuillomatLangEvaluationContext& context)          \
      const override;                                                                      \
  QuillomatLangEvaluationResult to_unevaluated_text(QuillomatLangEvaluationContext& context) \
      const override;                                                                      \
  boost::json::value to_json(boost::json::storage_ptr storage) const override;

namespace internal {

// Key strokes, delays and input forms: not on the restricted platform.
inline constexpr bool is_valid_interactive_for(std::uint8_t platform) {
  return platform != lang_platform_restricted && is_valid_lang_platform(platform);
}

// Scripts and files: neither on the restricted platform nor in this library.
inline constexpr bool is_valid_external_for(std::uint8_t platform) {
  return platform != lang_platform_library && is_valid_interactive_for(platform);
}

// True when the node is absent or valid for the platform.
inline bool is_absent_or_valid_for(const lang_node_ptr& node, std::uint8_t platform) {
  return !node || node->is_valid_for(platform);
}

class QuillomatLangLiteral final : public QuillomatLangNode {
 public:
  explicit QuillomatLangLiteral(std::string text);
  QUILLOMAT_LANG_NODE_SLOTS

  std::string text;
};

using lang_node_list = boost::container::small_vector<lang_node_ptr, 4>;

class QuillomatLangSequence final : public QuillomatLangNode {
 public:
  explicit QuillomatLangSequence(lang_node_list nodes);

  QUILLOMAT_LANG_NODE_SLOTS
  bool can_evaluate(const QuillomatLangEvaluationContext& context) const override;
  bool is_valid_for(std::uint8_t platform) const override;

  lang_node_list nodes;  // in template order
};

}  // namespace internal
}  // namespace quillomat
