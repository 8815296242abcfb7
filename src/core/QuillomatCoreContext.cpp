/*
 * Holds the library's one state and turns it into what readers see. Writers change the context's
 * fields under core_mutex and then call publish_snapshot, which copies them into a new snapshot
 * and swaps the pointer under state_mutex. Readers take that pointer with current_snapshot and
 * work from it without a lock. A change stays invisible to them until the next publish, which is
 * why replace_context_model and reset_core_context both end with one.
 */
#include "core/QuillomatCoreContext.h"

#include "foundation/Logger.h"
#include "lang/QuillomatLangJSON.h"

namespace quillomat {

QuillomatCoreContext::QuillomatCoreContext()
    : string_pool(make_string_pool()),
      model(std::make_shared<QuillomatModel>()),
      published(std::make_shared<const QuillomatCoreSnapshot>()) {
  // The lower subsystems reach the core and the template language through these.
  internal::register_core_services();
}

QuillomatCoreContext::~QuillomatCoreContext() = default;

namespace internal {

QuillomatCoreContext& core_context() {
  // The constructor runs inside this initialisation, so nothing it calls, the service registration
  // included, may call core_context: entering a local static's initialisation again on the same
  // thread is undefined behaviour.
  static QuillomatCoreContext context;
  return context;
}

std::shared_ptr<const QuillomatCoreSnapshot> current_snapshot(const QuillomatCoreContext& context) {
  std::lock_guard lock(context.state_mutex);
  return context.published;
}

void publish_snapshot(QuillomatCoreContext& context) {
  auto next = std::make_shared<QuillomatCoreSnapshot>();
  next->host_uuid = context.host_uuid;
  next->string_pool = context.string_pool;
  next->model = context.model;
  next->expansion_model = context.expansion_model;
  next->local_directory = context.local_directory;
  next->synced_directories = context.synced_directories;
  next->local_database = context.local_database;
  std::shared_ptr<const QuillomatCoreSnapshot> previous;
  {
    std::lock_guard lock(context.state_mutex);
    // Counted under the same lock as the swap, so the numbers rise in the order in which the
    // snapshots become visible.
    next->generation = ++context.generation;
    previous = std::exchange(context.published, std::move(next));
  }
  // The previous state is released here, outside the lock, unless a reader still holds it.
}

void set_context_host_uuid(QuillomatCoreContext& context, const interned_uuid& host) {
  std::lock_guard lock(context.state_mutex);
  context.host_uuid = host;
}

void replace_context_model(QuillomatCoreContext& context, QuillomatModel model) {
  // The expansion tables stay those of the earlier model until install_expansion_model runs;
  // expansion_model_for no longer matches then and makes it act.
  context.model = std::make_shared<QuillomatModel>(std::move(model));
  publish_snapshot(context);
}

void reset_core_context(QuillomatCoreContext& context) {
  set_context_host_uuid(context, nil_uuid());
  context.string_pool = make_string_pool();
  context.pooled_variable_bytes = 0;
  // The matching tables belong to the model that goes; initialisation builds new ones.
  context.expansion_model.reset();
  context.expansion_model_for.reset();
  context.prepared_expansion_model.reset();
  context.prepared_for.reset();
  context.local_directory = QuillomatDirectory{};
  context.synced_directories.clear();
  context.local_database = QuillomatCoreDatabaseInfo{};
  context.sync_state = internal::QuillomatCoreSyncState{};
  context.initialized.store(0, std::memory_order_release);
  context.evaluation_contexts.clear();
  context.search_contexts.clear();
  context.command_outputs.clear();
  context.evaluation_outputs.clear();
  context.expansion_outputs.clear();
  context.expansion_stats.clear();
  // The generation is not reset but counts on, so a result held before the reset cannot match a
  // later state.
  publish_snapshot(context);
}

void register_core_services() {
  register_core_storage_services();
  register_quillomat_lang_json_services();
}

}  // namespace internal

}  // namespace quillomat
