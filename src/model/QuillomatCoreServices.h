#pragma once
// What the model code reads of the core context. Implemented by the core, declared here so
// the model does not include the core.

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

}  // namespace internal
}  // namespace quillomat
