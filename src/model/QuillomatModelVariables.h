#pragma once
// Persistent template variables: the values an evaluation starts from, and the store of the
// values an evaluation has changed.

#include "foundation/BoostUtilsUuid.h"
#include "foundation/DateUtilsTimePoint.h"
#include "model/QuillomatModel.h"
#include "model/QuillomatModelVariableMap.h"

namespace quillomat {

// Gives every stored variable whose (scope, name) is in changed a new version with the new
// value, the given host and a time stamp after the one it replaces, so the new version wins
// every later merge; deleted and disabled variables stay so. Keys that match no stored
// variable become new variables, except those of the "predefined" and "clipboard" scopes.
void upsert_persistent_variables(QuillomatModel& model, const variable_map& changed, time_point timestamp,
                                 const interned_uuid& host_uuid);

namespace internal {

// (scope, name) -> value over all variables, deleted and disabled ones included. Where several
// share a key, the newest version (time stamp, then UUID) gives the value, so it does not
// depend on the map's order.
variable_map variables_by_scope_and_name(const QuillomatModel& model);
// The same as views into the model's string pool: nothing is copied.
variable_view_map variable_views_by_scope_and_name(const QuillomatModel& model);

}  // namespace internal
}  // namespace quillomat
