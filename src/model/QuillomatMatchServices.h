#pragma once
// What the model's JSON code reads of the expansion model: its application caches in order
// and a rule's effective state in each. The matcher registers these when it starts, so the
// model does not include it; the expansion model itself stays an opaque type here.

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

// The services must stay valid for the life of the process; null unregisters. Without them
// an expansion model has no caches to show.
void register_expansion_model_services(const expansion_model_services* services);
const expansion_model_services* registered_expansion_model_services();

}  // namespace internal
}  // namespace quillomat
