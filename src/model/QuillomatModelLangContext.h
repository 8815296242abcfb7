#pragma once
// The state of one template evaluation. The type is plain data so that the model's JSON form
// can read and write it; the template language owns its operations (lang/QuillomatLangContext.h).

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <absl/time/time.h>
#include <boost/container/small_vector.hpp>
#include <unicode/locid.h>

#include "foundation/BoostUtilsUuid.h"
#include "foundation/DateUtilsTimePoint.h"
#include "model/QuillomatModelVariableMap.h"

namespace quillomat {

// A byte or grapheme range {begin, end} of an evaluation's output.
using lang_output_range = std::pair<std::uint64_t, std::uint64_t>;
using lang_output_ranges = boost::container::small_vector<lang_output_range, 4>;

// Stored variables as views, and what keeps the texts they point into: the model's string
// pool, which never gives a text back, so that no value is copied when a model is published.
struct QuillomatStoredVariables {
  std::shared_ptr<const void> owner;
  variable_view_map values;
};

struct QuillomatLangEvaluationContext {
  plain_uuid uuid;  // not interned: one per evaluation
  time_point timestamp{};  // creation time, whole milliseconds
  interned_uuid host_uuid;
  interned_uuid rule_uuid;  // nil for free template text
  std::string application_id;
  time_point reference_date_time{};  // whole seconds; the base of every date marker
  absl::TimeZone reference_time_zone;  // default: UTC
  icu::Locale locale;                  // default ICU locale
  variable_map initial_variables;
  // The model's stored variables of no rule, shared by every context made over that model
  // instead of copied into each: they may be large. Part of the initial variables, read after
  // initial_variables (which never holds one of their keys except to override it). Null for
  // a context read from JSON.
  std::shared_ptr<const QuillomatStoredVariables> stored_variables;
  variable_map updated_variables;
  lang_output_ranges unevaluated_positions;           // bytes of the output left to the host
  lang_output_ranges unevaluated_grapheme_positions;  // the same in grapheme clusters
  std::int32_t unevaluated_interactive_count = 0;
  std::uint64_t output_position = 0;  // output bytes produced so far
  boost::container::small_vector<interned_uuid, 4> nested_rule_uuids;  // nested-rule cycle guard
  std::uint32_t nested_expansion_count = 0;  // nested expansions in this evaluation
  bool preview = false;
  bool first_pass = false;
  // The evaluation ran out of its budget or hit the text limit: it gave no output, and what it
  // set is not to be stored.
  bool stopped = false;
};

// The initial variables with the shared stored ones, as one map (the context's JSON form).
inline variable_map all_initial_variables(const QuillomatLangEvaluationContext& context) {
  variable_map all = context.initial_variables;
  if (context.stored_variables)
    for (const auto& [key, value] : context.stored_variables->values)
      all.try_emplace(variable_key(key.first, key.second), value);  // an override stays
  return all;
}

}  // namespace quillomat
