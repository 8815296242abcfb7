#pragma once
// The rule and model JSON with each rule's states in the expansion model: the model's writers
// given the states this model knows.

#include <string>

#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include "match/QuillomatExpansion.h"
#include "model/QuillomatJSONRuleStates.h"
#include "model/QuillomatModel.h"

namespace quillomat {

namespace internal {

// Per cache in the model's order: {"state": name, "reference_uuid": the rule effective in
// the rule's place}, keyed by the cache's application identifier ("" for the default cache).
class expansion_rule_states final : public rule_state_writer {
 public:
  explicit expansion_rule_states(const QuillomatExpansionModel& expansion_model) : expansion_model_(expansion_model) {}
  void write_states(const QuillomatRule& rule, boost::json::object& states) const override;

 private:
  const QuillomatExpansionModel& expansion_model_;
};

std::string model_to_json_string(const QuillomatModel& model, const QuillomatExpansionModel& expansion_model);

}  // namespace internal

boost::json::value rule_to_json_value(const QuillomatModel& model, const QuillomatRule& rule,
                                      const QuillomatExpansionModel& expansion_model,
                                      boost::json::storage_ptr storage);
boost::json::value model_to_json_value(const QuillomatModel& model, const QuillomatExpansionModel& expansion_model,
                                       boost::json::storage_ptr storage);

}  // namespace quillomat
