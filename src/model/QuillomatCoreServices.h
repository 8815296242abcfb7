#pragma once
// What the model code reads of the core context. The core registers it when its context is
// built (tests may register their own), so the model does not depend on the core.

#include <string_view>

#include "foundation/BoostUtilsUuid.h"

namespace quillomat {

// The local host's UUID; nil, with the warning "QuillomatCore not initialized", before the
// core is initialised.
interned_uuid get_host_uuid();

namespace internal {

// The host UUID the core context holds as it is: nil before initialisation and after a reset,
// without the warning of get_host_uuid.
interned_uuid core_host_uuid();
// The user id given to data extensions read from JSON (empty: nothing assigns one).
std::string_view core_user_id();

struct core_model_services {
  // Whether the core is initialised.
  bool (*initialized)() = nullptr;
  interned_uuid (*host_uuid)() = nullptr;
  std::string_view (*user_id)() = nullptr;
};

// The services must stay valid while registered; null unregisters. With none the core counts
// as not initialised: nil host UUID, empty user id.
void register_core_model_services(const core_model_services* services);

}  // namespace internal
}  // namespace quillomat
