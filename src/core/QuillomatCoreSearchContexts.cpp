#include "core/QuillomatCoreSearchContexts.h"

#include "model/QuillomatModelMerge.h"

namespace quillomat::internal {

void refresh_search_context_model(const QuillomatCoreContext& core, QuillomatSearchContext& search) {
  uuid_set shown;
  shown.reserve(search.model.rules.size());
  for (const auto& [uuid, rule] : search.model.rules) shown.insert(uuid);
  search.model = shown.empty() ? QuillomatModel(core.host_uuid, core.string_pool)
                               : filter_model(*core.model, shown);
}

}  // namespace quillomat::internal
