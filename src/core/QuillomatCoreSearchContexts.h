#pragma once
// Keeping the search contexts the core holds current with its model.

#include "core/QuillomatCoreContext.h"
#include "match/QuillomatSearchContext.h"

namespace quillomat::internal {

// After a save: the search context's model becomes the core model filtered to the rules the
// context shows, or an empty model of the core's host and pool when it shows none.
void refresh_search_context_model(const QuillomatCoreContext& core, QuillomatSearchContext& search);

}  // namespace quillomat::internal
