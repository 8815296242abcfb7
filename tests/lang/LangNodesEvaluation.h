#pragma once
// Evaluating a template as the driver does, with the checks every evaluation must pass: the
// output position ends at the output's length and every recorded range lies inside it.

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "lang/QuillomatLangContext.h"
#include "lang/QuillomatLangNodes.h"
#include "lang/QuillomatLangParser.h"

namespace quillomat::test {

struct evaluated_template {
  std::string text;
  std::vector<lang_output_range> positions;  // bytes
  std::int32_t interactive = 0;
};

// A new context without stored variables, on its second pass unless `first_pass`.
inline QuillomatLangEvaluationContext make_test_context(bool first_pass = false) {
  auto context = internal::make_evaluation_context(variable_map{}, interned_uuid{}, interned_uuid{},
                                                   "test.app");
  context.first_pass = first_pass;
  return context;
}

inline evaluated_template evaluate_template(std::string_view text,
                                            QuillomatLangEvaluationContext& context) {
  const auto root = internal::parse_lang_text(text);
  context.output_position = 0;
  context.unevaluated_positions.clear();
  context.unevaluated_interactive_count = 0;
  evaluated_template result;
  result.text = internal::evaluate_lang_root(*root, context).text;
  EXPECT_EQ(context.output_position, result.text.size()) << text;
  for (const auto& range : context.unevaluated_positions) {
    EXPECT_LE(range.first, range.second) << text;
    EXPECT_LE(range.second, result.text.size()) << text;
    result.positions.push_back(range);
  }
  result.interactive = context.unevaluated_interactive_count;
  return result;
}

inline evaluated_template evaluate_template(std::string_view text, bool first_pass = false) {
  auto context = make_test_context(first_pass);
  return evaluate_template(text, context);
}

// The texts of the recorded ranges.
inline std::vector<std::string> marked_texts(const evaluated_template& result) {
  std::vector<std::string> texts;
  for (const auto& [begin, end] : result.positions)
    texts.push_back(result.text.substr(begin, end - begin));
  return texts;
}

}  // namespace quillomat::test
