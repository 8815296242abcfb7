// The quick search over the core model, kept in the core's ring of the newest searches.

#include "core/QuillomatCoreContext.h"
#include "core/QuillomatCoreQueries.h"
#include "foundation/Logger.h"
#include "match/QuillomatSearch.h"

namespace quillomat {

namespace {

QuillomatSearchOwner core_search_owner() {
  QuillomatSearchOwner owner;
  if (internal::is_initialized()) owner.model = internal::current_snapshot()->model;
  owner.keep = [](std::shared_ptr<QuillomatSearchContext> context) {
    internal::core_context().search_contexts.add(std::move(context));
  };
  owner.find = [](const interned_uuid& uuid) -> std::shared_ptr<const QuillomatSearchContext> {
    return internal::core_context().search_contexts.find(uuid);
  };
  return owner;
}

}  // namespace

interned_uuid create_search_context(std::string_view search_text, std::string_view search_options_json) {
  return create_search_context(core_search_owner(), search_text, search_options_json);
}

std::string get_search_result(std::string_view search_context_uuid, std::string_view) {
  if (!internal::is_initialized()) {
    QLOG_WARN("{}", internal::not_initialized_text);
    return internal::not_initialized_text;
  }
  return get_search_result(core_search_owner(), search_context_uuid);
}

}  // namespace quillomat
