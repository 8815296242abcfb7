#pragma once
// Template evaluation and the expansion of typed text for the exports: evaluation contexts
// kept in the core's ring, statistics of expansions, and the matcher's tables installed
// whenever the model changes.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/QuillomatCoreContext.h"
#include "core/QuillomatCoreRings.h"
#include "foundation/BoostUtilsUuid.h"
#include "model/QuillomatModelRecords.h"
#include "model/QuillomatModelVariableMap.h"

namespace quillomat {

// The output and the context used; on failure the message text and a nil context.
internal::held_evaluation_output evaluate_quillomat_lang(std::string_view input, std::string_view application_id,
                                                         std::string_view evaluation_context_json, bool preview);
// A result without a rule when nothing was expanded; its text then is the input or the
// message of the failure.
QuillomatExpansionResult expand_abbreviation(std::string_view typed_input, std::string_view application_id,
                                             std::string_view rule_uuid, bool preview);
interned_uuid find_abbreviation(std::string_view typed_input, std::string_view application_id);
QuillomatExpansionResult find_and_expand_abbreviation(std::string_view typed_input, std::string_view application_id);
std::vector<interned_uuid> find_applicable_abbreviations(std::string_view typed_text, std::string_view application_id,
                                                         std::size_t max_count);
std::string create_evaluation_context(std::string_view rule_uuid);
std::string get_evaluation_context(std::string_view evaluation_context_uuid);

namespace internal {

// New matching tables for the context's model; the rules keep their effective abbreviations.
// Call with core_mutex held, before publishing.
void install_expansion_model(QuillomatCoreContext& context);
// Variable values longer than this count toward max_pooled_variable_bytes when they are new
// to the model's string pool; shorter ones (counters, names) are always stored.
inline constexpr std::size_t pooled_variable_threshold = 4096;
// The most that long variable values from evaluations may add to the string pool while it
// lives.
inline constexpr std::size_t max_pooled_variable_bytes = std::size_t{64} << 20;
// Drops, each with a warning, the changes that would take a scope's stored values above
// max_scope_variable_bytes, and the long values new to the pool once evaluations have added
// max_pooled_variable_bytes to it. Call with core_mutex held.
void keep_within_stored_limit(QuillomatCoreContext& context, variable_map& updated);
// Counts one expansion of the rule version in the cached statistics, for the host whose model
// expanded it.
void update_expansion_stats(QuillomatCoreContext& context, const interned_uuid& host_uuid,
                            const QuillomatExpansionResult& result);

}  // namespace internal
}  // namespace quillomat
