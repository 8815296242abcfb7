#include "core/QuillomatCoreSearchContexts.h"

#include <memory>

#include "core/QuillomatCoreSync.h"
#include "model/QuillomatModelMerge.h"

namespace quillomat::internal {

void refresh_search_context_model(const QuillomatCoreContext& core, QuillomatSearchContext& search) {
  uuid_set shown;
  shown.reserve(search.model.rules.size());
  for (const auto& [uuid, rule] : search.model.rules) shown.insert(uuid);
  search.model = shown.empty() ? QuillomatModel(core.host_uuid, core.string_pool)
                               : filter_model(*core.model, shown);
}

// Lock-free getters may still read a held search, so a refreshed one is a new object that
// takes the old one's place in the ring.
void refresh_search_context_models(QuillomatCoreContext& context) {
  for (const std::shared_ptr<QuillomatSearchContext>& search : context.search_contexts.items()) {
    if (!search) continue;
    // A search that shows no records (a quick search, or no hits) has nothing to refresh.
    if (search->model.rules.empty() && search->model.sets.empty() && search->model.host_uuid == context.host_uuid)
      continue;
    auto refreshed = std::make_shared<QuillomatSearchContext>(*search);
    refresh_search_context_model(context, *refreshed);
    context.search_contexts.replace(search, std::move(refreshed));
  }
}

}  // namespace quillomat::internal
