#pragma once
// Nested abbreviations for real: the template language's nested-rule service answered by the
// expansion model. The core tells the matcher where its current tables are.

#include <memory>
#include <utility>

#include "lang/QuillomatLangNestedRules.h"
#include "match/QuillomatExpansion.h"
#include "model/QuillomatModel.h"

namespace quillomat::internal {

// The tables and the data model that nested lookups use now; both null when there are none.
struct nested_expansion_tables {
  expansion_model_ptr expansion_model;
  std::shared_ptr<const QuillomatModel> model;
};
using nested_expansion_source = nested_expansion_tables (*)();

// nullptr: no tables, so no nested abbreviation finds a rule.
void set_nested_expansion_source(nested_expansion_source source);

// The service to register with set_lang_nested_rule_service.
const lang_nested_rule_service& expansion_nested_rule_service();

}  // namespace quillomat::internal
