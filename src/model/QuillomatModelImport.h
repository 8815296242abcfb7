#pragma once
// Helpers of the importers: new rules and sets, and finding or reviving what a model holds.
// Every time stamp they set is in whole milliseconds, the precision the databases keep.

#include <optional>
#include <string_view>

#include "model/QuillomatModel.h"

namespace quillomat::internal {

// A new plain-text rule of the set. Its expansion data go into the model's expansions, so
// the rule never names data that nobody holds.
QuillomatRule import_make_text_rule(QuillomatModel& model, const QuillomatSet& set, std::string_view abbreviation,
                                    std::string_view expansion_text);

// A new abbreviation set ranked after the model's highest one; not inserted into the model.
QuillomatSet import_make_abbreviation_set(QuillomatModel& model, std::string_view name);

// None when a live rule of the set has the abbreviation; a revived copy when only a deleted
// one has it (or its set is deleted), typed "text/plain" like a new rule; else a new rule.
// The expansion data go into the model.
std::optional<QuillomatRule> import_rule_for_abbreviation(QuillomatModel& model, const QuillomatSet& set,
                                                          std::string_view abbreviation,
                                                          std::string_view expansion_text, time_point time);

// The first live set of the name as it is, else the newest deleted one revived, else none.
std::optional<QuillomatSet> find_set_by_name(const QuillomatModel& model, std::string_view name, time_point time);

// The "abbreviation_rules" set of the greatest rank (deleted and disabled ones included), or
// null. A NaN rank never wins over a number.
const QuillomatSet* highest_ranked_abbreviation_set(const QuillomatModel& model);

}  // namespace quillomat::internal
