#pragma once
// Host markers inside a function's argument. The argument records its markers where its own
// output puts them; a function that changes, moves or drops that text must record them again
// where its output holds them, so that every recorded range lies inside the final output and
// covers a marker.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "lang/QuillomatLangNodesBase.h"

namespace quillomat::internal {

class argument_markers {
 public:
  // Notes where the argument's records begin: make it before evaluating the argument.
  explicit argument_markers(const QuillomatLangEvaluationContext& context);

  // The argument's text with `transform` applied to the pieces between its markers; the
  // markers are kept as they are and recorded where they now stand.
  std::string transform_between(QuillomatLangEvaluationContext& context,
                                std::string_view argument_text,
                                const std::function<std::string(std::string_view)>& transform) const;

  // The function's output replaces the argument's text: each of the argument's markers that
  // the output still holds, searched in order, is recorded where it stands; the others are
  // dropped.
  void record_in_output(QuillomatLangEvaluationContext& context, std::string_view argument_text,
                        std::string_view output) const;

 private:
  std::size_t first_record_;
  std::uint64_t start_;  // output position where the argument began
};

}  // namespace quillomat::internal
