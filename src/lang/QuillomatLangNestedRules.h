#pragma once
// What nested-abbreviation markers need of the matcher and the core: the rule an abbreviation
// names, and its expansion with the same evaluation context. The core registers its
// implementation when it initialises, so that the template language does not include it;
// until then no abbreviation finds a rule and every nested marker stays as written.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/BoostUtilsUuid.h"
#include "lang/QuillomatLangNodesBase.h"

namespace quillomat::internal {

struct lang_nested_rule_service {
  // The rule the expansion model finds for the typed text in the application's cache; nil
  // when there is none.
  interned_uuid (*find_abbreviation)(std::string_view typed_text, std::string_view application_id);
  // The expansion of the rule that the context's rule_uuid names, evaluated with this same
  // context; the abbreviation itself when that rule cannot be expanded.
  QuillomatLangEvaluationResult (*expand_nested_rule)(std::string_view abbreviation,
                                                      QuillomatLangEvaluationContext& context);
};

// The service stays the caller's and must outlive every evaluation; nullptr restores the
// default. Set at initialisation, before evaluations run on other threads.
void set_lang_nested_rule_service(const lang_nested_rule_service* service);
const lang_nested_rule_service& lang_nested_rules();

// Rules expanded inside each other at most, and nested expansions in one evaluation at most:
// rules that each name the next twice would otherwise expand 2^n times.
inline constexpr std::size_t max_nested_rule_depth = 16;
inline constexpr std::uint32_t max_nested_expansions = 256;

}  // namespace quillomat::internal
