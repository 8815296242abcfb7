#include "lang/QuillomatLangNestedRules.h"

#include <atomic>
#include <string>

#include "model/QuillomatModelLangContext.h"

namespace quillomat::internal {

namespace {

interned_uuid no_rule_found(std::string_view, std::string_view) { return {}; }

QuillomatLangEvaluationResult abbreviation_unchanged(std::string_view abbreviation,
                                                     QuillomatLangEvaluationContext& context) {
  return {context.uuid, std::string(abbreviation)};
}

constexpr lang_nested_rule_service default_nested_rules{&no_rule_found, &abbreviation_unchanged};
std::atomic<const lang_nested_rule_service*> nested_rules{&default_nested_rules};

}  // namespace

void set_lang_nested_rule_service(const lang_nested_rule_service* service) {
  nested_rules.store(service ? service : &default_nested_rules, std::memory_order_release);
}

const lang_nested_rule_service& lang_nested_rules() {
  return *nested_rules.load(std::memory_order_acquire);
}

}  // namespace quillomat::internal
