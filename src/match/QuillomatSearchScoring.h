#pragma once
// The scorers with the search text folded once per search.

#include <string>
#include <string_view>
#include <vector>

#include "match/QuillomatSearch.h"

namespace quillomat::internal {

// Empty or only blanks, tabs, line feeds, vertical tabs, form feeds and returns.
bool is_blank_text(std::string_view text);
// The rule's effective abbreviation, built from its set when the model has not stored it.
std::string rule_search_abbreviation(const QuillomatModel& model, const QuillomatRule& rule);

double score_texts(const QuillomatSearchContext& context, std::string_view folded_query,
                   const std::vector<std::string_view>& texts);
double score_rule(const QuillomatSearchContext& context, std::string_view folded_query, const QuillomatModel& model,
                  const QuillomatRule& rule, const std::string* expansion);

}  // namespace quillomat::internal
