#pragma once
// Operations on the evaluation context: making one, the variable scopes and lookups, the
// reference date, time zone and date language, and the evaluation driver.
//
// Variable scopes (the first text of a key): "predefined" (the date variables), "clipboard"
// (values from the host), "placeholders" (input-field values by label), "expansion" (set by
// the template), and a rule's UUID text (placeholders remembered for that rule).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include <absl/time/time.h>
#include <unicode/locid.h>

#include "foundation/BoostUtilsUuid.h"
#include "foundation/DateUtilsTimePoint.h"
#include "lang/QuillomatLangNodesBase.h"
#include "model/QuillomatModelLangContext.h"
#include "model/QuillomatModelTypes.h"
#include "model/QuillomatModelVariableMap.h"

namespace quillomat {

struct QuillomatModel;

// Stores the value under ("predefined", name) when that key is among the initial variables,
// else under ("expansion", name); overwrites.
void upsert_variable_value(QuillomatLangEvaluationContext& context, std::string_view name,
                           std::string value);

namespace internal {

inline constexpr std::string_view predefined_scope = "predefined";
inline constexpr std::string_view clipboard_scope = "clipboard";
inline constexpr std::string_view placeholders_scope = "placeholders";
inline constexpr std::string_view expansion_scope = "expansion";

// The most the values of one scope may hold together, in an evaluation's updated variables
// and in the model's stored ones.
inline constexpr std::size_t max_scope_variable_bytes = max_lang_text_size;

// ("predefined", name) with empty values for the eleven date variables.
const variable_map& predefined_variable_names();
// ("clipboard", name) with empty values for "general", "find" and "drag".
const variable_map& clipboard_variable_names();

// A new context for the rule (nil for free text) in the application, seeded with the
// stored variables (scope, name) -> value: those of a scope that is no UUID text as they
// are, those of the rule's UUID as placeholders, those of other rules not at all.
QuillomatLangEvaluationContext make_evaluation_context(const variable_map& stored_variables,
                                                       const interned_uuid& host_uuid,
                                                       const interned_uuid& rule_uuid,
                                                       std::string_view application_id);
// The same over the model's stored variables and host.
QuillomatLangEvaluationContext make_evaluation_context(const QuillomatModel& model,
                                                       const interned_uuid& rule_uuid,
                                                       std::string_view application_id);

// What every new context over one set of stored variables starts from, made once: the
// variables of no rule, and each rule's placeholders apart. Copying it is far cheaper than
// sorting the stored variables again for every expansion.
struct QuillomatLangContextSeed {
  QuillomatLangEvaluationContext base;
  boost::unordered_flat_map<interned_uuid, std::vector<std::pair<std::string, std::string>>, interned_uuid_hash>
      placeholders;
};
QuillomatLangContextSeed make_evaluation_context_seed(const variable_map& stored_variables,
                                                      const interned_uuid& host_uuid);
QuillomatLangContextSeed make_evaluation_context_seed(const QuillomatModel& model);
// A new context from the seed, as make_evaluation_context makes it.
QuillomatLangEvaluationContext make_evaluation_context(const QuillomatLangContextSeed& seed,
                                                       const interned_uuid& rule_uuid,
                                                       std::string_view application_id);

// From updated_variables only.
std::optional<std::string> lookup_clipboard_value(const QuillomatLangEvaluationContext& context,
                                                  std::string_view name);
std::optional<std::string> lookup_input_field_value(
    const QuillomatLangEvaluationContext& context, std::string_view label);
// Adds ("placeholders", label) with the empty value to the initial variables, keeping a value
// already there, so that the host learns which placeholders the template asks for.
void register_input_field(QuillomatLangEvaluationContext& context, std::string_view label);
// "predefined" then "expansion"; updated before initial.
std::optional<std::string> lookup_lang_variable(const QuillomatLangEvaluationContext& context,
                                                std::string_view name);

// The reference time after "refDate", "refTime" and the delta variables, in whole seconds.
time_point get_reference_date_time(const QuillomatLangEvaluationContext& context);
// The zone named by "timeZone", else the context's.
absl::TimeZone get_reference_time_zone(const QuillomatLangEvaluationContext& context);
// The locale named by "dateLanguage", else the context's.
icu::Locale get_date_language(const QuillomatLangEvaluationContext& context);

// The text without return arrows (U+21A9) and the line break right after each; arrows inside
// key-stroke and delay markers stay.
std::string strip_return_arrows(std::string_view text);

// What one evaluation may spend, its nested expansions included: work units (about one per
// byte a step reads or builds) and wall time. Short templates can chain steps that are each
// within their limits into minutes and gigabytes; one budget bounds them all.
inline constexpr std::uint64_t lang_evaluation_work_units = std::uint64_t{256} << 20;
inline constexpr std::chrono::milliseconds lang_evaluation_time{500};

// The steps of the outermost evaluate_lang_root on this thread draw from its budget; outside
// one (a node evaluated on its own) nothing is counted.
// Takes the units; false, with the evaluation stopped, once they or the time run out, and for
// every call after that.
bool charge_lang_evaluation(std::uint64_t units);
// Stops the evaluation: it ends with no output. The reason is logged as a warning once.
void stop_lang_evaluation(std::string_view reason);
bool lang_evaluation_stopped();
// The time an ICU match may still take, in its time-limit units, at most `limit`.
std::int32_t lang_regex_time_left(std::int32_t limit);

// Evaluates the root (wholly when it can, else leaving markers for the host) and fills the
// grapheme ranges of what is left. When the outermost evaluation is stopped (see above), the
// result is empty, nothing is left for the host and the context's `stopped` is set.
QuillomatLangEvaluationResult evaluate_lang_root(const QuillomatLangNode& root,
                                                 QuillomatLangEvaluationContext& context);

// The updated variables for storing: placeholders go under the rule's UUID text when the
// context has a rule.
variable_map get_updated_variables(const QuillomatLangEvaluationContext& context);

// Appends {begin, end} to the unevaluated byte ranges.
inline void record_unevaluated_range(QuillomatLangEvaluationContext& context,
                                     std::uint64_t begin, std::uint64_t end) {
  context.unevaluated_positions.emplace_back(begin, end);
}

}  // namespace internal
}  // namespace quillomat
