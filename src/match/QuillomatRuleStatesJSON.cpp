/*
 * Writes a rule's state in each cache of an expansion model as JSON and plugs this into the
 * general rule and model writers. The three free functions wrap the expansion model in an
 * expansion_rule_states and pass it to the overloads that take such a writer. That object holds
 * only a reference, so the expansion model must outlive the call.
 */
#include "match/QuillomatRuleStatesJSON.h"

#include <utility>

#include "foundation/BoostUtilsUuid.h"
#include "model/QuillomatJSONModel.h"
#include "model/QuillomatJSONRules.h"

namespace quillomat {

namespace internal {

void expansion_rule_states::write_states(const QuillomatRule& rule, boost::json::object& states) const {
  const boost::json::storage_ptr& storage = states.storage();
  // One entry is added per cache, so this reservation covers the whole loop.
  states.reserve(expansion_model_.caches.size());
  for (const QuillomatExpansionCache& cache : expansion_model_.caches) {
    const effective_rule_state state = get_effective_rule_state(expansion_model_, rule.uuid, cache.application_id);
    // The entry shares the storage of states; with another storage the move below would become a
    // copy.
    boost::json::object entry(storage);
    entry.reserve(2);
    entry.emplace("state", rule_state_name(state.state));
    entry.emplace("reference_uuid", to_string(state.reference));
    // emplace leaves an existing key alone, so the first entry under an identifier stays.
    states.emplace(cache.application_id, std::move(entry));
  }
}

std::string model_to_json_string(const QuillomatModel& model, const QuillomatExpansionModel& expansion_model) {
  return model_to_json_string(model, expansion_rule_states(expansion_model));
}

}  // namespace internal

boost::json::value rule_to_json_value(const QuillomatModel& model, const QuillomatRule& rule,
                                      const QuillomatExpansionModel& expansion_model,
                                      boost::json::storage_ptr storage) {
  return rule_to_json_value(model, rule, internal::expansion_rule_states(expansion_model), std::move(storage));
}

boost::json::value model_to_json_value(const QuillomatModel& model, const QuillomatExpansionModel& expansion_model,
                                       boost::json::storage_ptr storage) {
  return model_to_json_value(model, internal::expansion_rule_states(expansion_model), std::move(storage));
}

}  // namespace quillomat
