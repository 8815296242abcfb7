#include "match/QuillomatExpansionNested.h"

#include <atomic>
#include <string>

#include "foundation/Logger.h"
#include "lang/QuillomatLangContext.h"
#include "model/QuillomatModelLangContext.h"

namespace quillomat::internal {

namespace {

std::atomic<nested_expansion_source> source{nullptr};

nested_expansion_tables current_tables() {
  nested_expansion_source get = source.load(std::memory_order_acquire);
  return get ? get() : nested_expansion_tables{};
}

interned_uuid find_nested_abbreviation(std::string_view typed_text, std::string_view application_id) {
  const nested_expansion_tables tables = current_tables();
  if (!tables.expansion_model) return nil_uuid();
  // A nested abbreviation stands as a whole word: rules that wait for a word break match too.
  std::string typed(typed_text);
  typed.push_back(' ');
  return find_expansion(*tables.expansion_model, typed, application_id);
}

QuillomatLangEvaluationResult expand_nested(std::string_view abbreviation, QuillomatLangEvaluationContext& context) {
  const nested_expansion_tables tables = current_tables();
  const QuillomatRule* rule = tables.model ? find_rule(*tables.model, context.rule_uuid) : nullptr;
  if (!tables.expansion_model || !rule || !expansion_type_is_text(*rule)) return {context.uuid, std::string(abbreviation)};
  // The tree stays alive while it evaluates even if a deeper lookup evicts it from the cache.
  const compiled_expansion_ptr tree = get_compiled_expansion(*tables.expansion_model, *tables.model, *rule);
  if (!tree) return {context.uuid, std::string(abbreviation)};
  return tree->can_evaluate(context) ? tree->evaluate(context) : tree->to_unevaluated_text(context);
}

constexpr lang_nested_rule_service service{&find_nested_abbreviation, &expand_nested};

}  // namespace

void set_nested_expansion_source(nested_expansion_source s) { source.store(s, std::memory_order_release); }

const lang_nested_rule_service& expansion_nested_rule_service() { return service; }

}  // namespace quillomat::internal
