#pragma once
// Nothing reads this table any more: the rule states are written by the matcher and handed to
// the model's writers (model/QuillomatJSONRuleStates.h). It stays only for the registration
// the expansion model still makes, and goes with it.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "foundation/BoostUtilsUuid.h"

namespace quillomat {

struct QuillomatExpansionModel;
struct QuillomatRule;

namespace internal {

struct expansion_model_services {
  std::size_t (*cache_count)(const QuillomatExpansionModel& expansion_model) = nullptr;
  // The application identifier of the cache at the index ("" for the default cache).
  std::string_view (*cache_application_id)(const QuillomatExpansionModel& expansion_model,
                                           std::size_t index) = nullptr;
  // {state byte, the UUID of the rule effective in its place}.
  std::pair<std::uint8_t, interned_uuid> (*effective_rule_state)(const QuillomatExpansionModel& expansion_model,
                                                                 const QuillomatRule& rule,
                                                                 std::string_view application_id) = nullptr;
  // "unknown", "active", ...; "" for a byte without a name.
  std::string_view (*rule_state_name)(std::uint8_t state) = nullptr;
};

void register_expansion_model_services(const expansion_model_services* services);

}  // namespace internal
}  // namespace quillomat
