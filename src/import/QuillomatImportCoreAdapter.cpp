#include "import/QuillomatImportCoreAdapter.h"

#include <utility>

#include "core/QuillomatCoreSync.h"

namespace quillomat {

QuillomatImportCoreAdapter::QuillomatImportCoreAdapter(QuillomatCoreContext& context) : context_(context) {}

bool QuillomatImportCoreAdapter::initialized() const {
  return context_.initialized.load(std::memory_order_acquire) != 0;
}

std::unique_lock<std::mutex> QuillomatImportCoreAdapter::lock_core() {
  return std::unique_lock<std::mutex>(context_.core_mutex);
}

const QuillomatModel& QuillomatImportCoreAdapter::core_model() const { return *context_.model; }

void QuillomatImportCoreAdapter::replace_core_model(QuillomatModel model, const QuillomatModel& added) {
  // A small import into a large library updates the tables for its rules.
  auto prepared = internal::prepare_rule_changes(context_, model, added);
  context_.model = std::make_shared<QuillomatModel>(std::move(model));
  context_.prepared_expansion_model = std::move(prepared);
  context_.prepared_for = context_.model;
  // Written while nothing else holds the model, so that its new rules learn their database
  // in place rather than on a copy of the whole library; a failed write stays pending for the
  // sync that follows, which reports it.
  internal::save_context_to_local(context_, false);
  // The sync rebuilds these only when a database changed; the imported rules must expand and
  // be found at once.
  internal::rebuild_expansion_model(context_);
  internal::refresh_search_context_models(context_);
  internal::publish_snapshot(context_);
}

bool QuillomatImportCoreAdapter::sync_after_import() {
  // The import's records are in the local database already (or pending when that write
  // failed); this sync writes them to the owned synced databases and loads the databases
  // that changed meanwhile. A forced sync would read and write every database whole, so this
  // is none.
  update_model(false);
  std::lock_guard lock(context_.core_mutex);
  return initialized() && !context_.sync_state.local_write_pending;
}

}  // namespace quillomat
