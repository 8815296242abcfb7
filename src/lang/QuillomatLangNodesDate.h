#pragma once
// Date and time markers and the two bundles.

#include <cstdint>
#include <string>

#include "lang/QuillomatLangNodesBase.h"

namespace quillomat::internal {

class QuillomatRefDate final : public QuillomatLangNode {
 public:
  QuillomatRefDate(std::string format, std::string time_format, bool has_no_prefixed_zeros = false,
                   std::int32_t difference = 0);
  QUILLOMAT_LANG_NODE_SLOTS

  std::string format;       // the whole marker, such as "{YYYY}"
  std::string time_format;  // strftime style, such as "%Y"
  bool has_no_prefixed_zeros;
  std::int32_t difference;  // added to the formatted number
};

class QuillomatICURefDate final : public QuillomatLangNode {
 public:
  QuillomatICURefDate(std::string format, std::string skeleton);
  QUILLOMAT_LANG_NODE_SLOTS

  std::string format;    // the whole marker
  std::string skeleton;  // ICU date-time skeleton, such as "MMMM"
};

class QuillomatTimeZone final : public QuillomatLangNode {
 public:
  explicit QuillomatTimeZone(std::string format);
  QUILLOMAT_LANG_NODE_SLOTS

  std::string format;  // the whole marker
};

class QuillomatLangDateBundle final : public QuillomatLangNode {
 public:
  QuillomatLangDateBundle(std::string text, lang_node_ptr inner);
  QUILLOMAT_LANG_NODE_SLOTS
  bool can_evaluate(const QuillomatLangEvaluationContext& context) const override;
  bool is_valid_for(std::uint8_t platform) const override;

  std::string text;  // the whole marker
  lang_node_ptr inner;
};

class QuillomatLangCodeBundle final : public QuillomatLangNode {
 public:
  QuillomatLangCodeBundle(std::string text, lang_node_ptr inner);
  QUILLOMAT_LANG_NODE_SLOTS
  bool can_evaluate(const QuillomatLangEvaluationContext& context) const override;
  bool is_valid_for(std::uint8_t platform) const override;

  std::string text;  // the whole marker
  lang_node_ptr inner;
};

}  // namespace quillomat::internal
