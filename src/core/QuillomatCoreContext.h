#pragma once
// The one process-wide state of the library. Built on the first call, destroyed at exit.
//
// Changes of the model, the directories and the host happen under core_mutex and end with
// publish_snapshot; calls that take no lock read them through current_snapshot, whose shared
// pointers keep what they read alive while a re-initialisation or sync replaces it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/QuillomatCoreRings.h"
#include "core/QuillomatCoreSyncState.h"
#include "foundation/BoostUtilsUuid.h"
#include "foundation/DateUtilsTimePoint.h"
#include "model/QuillomatModel.h"
#include "model/QuillomatModelFlags.h"
#include "model/QuillomatModelLangContext.h"
#include "model/QuillomatModelRecords.h"
#include "model/QuillomatModelStringPool.h"

namespace quillomat {

// Built from the model by the matching code; the core only holds and hands it on.
struct QuillomatExpansionModel;

// What the core knows of the local database file.
struct QuillomatCoreDatabaseInfo {
  std::string directory;
  time_point last_write_time{};
  std::uint64_t version = 0;
};

// What lock-free readers see: one consistent state, replaced as a whole.
struct QuillomatCoreSnapshot {
  interned_uuid host_uuid = nil_uuid();
  string_pool_ptr string_pool;
  // Bytes of long variable values that evaluations have added to string_pool, which never
  // gives a text back: every new value of a variable stays there for as long as the pool.
  std::size_t pooled_variable_bytes = 0;
  std::shared_ptr<const QuillomatModel> model;
  std::shared_ptr<QuillomatExpansionModel> expansion_model;
  QuillomatDirectory local_directory;
  record_map<QuillomatDirectory> synced_directories;
  QuillomatCoreDatabaseInfo local_database;
  // Counts every published state; held results are only handed over within one generation.
  std::uint64_t generation = 0;
};

namespace internal {

// Builds the UUID table before any member of the context holds a UUID, so the table
// outlives the context.
struct uuid_table_user {
  uuid_table_user() { ensure_uuid_table(); }
};

}  // namespace internal

struct QuillomatCoreContext : private internal::uuid_table_user {
  static constexpr std::size_t evaluation_context_capacity = 16;
  static constexpr std::size_t search_context_capacity = 4;

  QuillomatCoreContext();
  ~QuillomatCoreContext();
  QuillomatCoreContext(const QuillomatCoreContext&) = delete;
  QuillomatCoreContext& operator=(const QuillomatCoreContext&) = delete;

  // Fields below up to the rings are written under core_mutex only.

  // The local host's identifier once initialised, nil before and after a reset.
  interned_uuid host_uuid = nil_uuid();
  // Starts empty; nothing assigns another value.
  std::string_view user_id;
  string_pool_ptr string_pool;
  // Bytes of long variable values that evaluations have added to string_pool, which never
  // gives a text back: every new value of a variable stays there for as long as the pool.
  std::size_t pooled_variable_bytes = 0;
  // The data model; replaced as a whole, never changed in place once published, so readers
  // may hold it. Always made as a non-const object: a save may finish a model that nothing
  // else holds yet in place (see internal::unshared_model).
  std::shared_ptr<const QuillomatModel> model;
  // Null until the matching code builds one.
  std::shared_ptr<QuillomatExpansionModel> expansion_model;
  // The model those tables were made for.
  std::weak_ptr<const QuillomatModel> expansion_model_for;
  // Tables a save made along with its model when it changed only rules; the next rebuild
  // installs them while the model is still that one (copies that keep the rules' order and
  // states carry the mark on).
  std::shared_ptr<QuillomatExpansionModel> prepared_expansion_model;
  std::weak_ptr<const QuillomatModel> prepared_for;
  // Label "Local" and the local directory's path once initialised; empty after a reset.
  QuillomatDirectory local_directory;
  // The personal and team synced directories, keyed by their UUID.
  record_map<QuillomatDirectory> synced_directories;
  QuillomatCoreDatabaseInfo local_database;
  // The synced databases' file times as the sync last saw them.
  internal::QuillomatCoreSyncState sync_state;

  // The newest evaluation contexts and quick searches.
  internal::shared_ring<QuillomatLangEvaluationContext> evaluation_contexts{evaluation_context_capacity};
  internal::shared_ring<QuillomatSearchContext> search_contexts{search_context_capacity};
  // Results waiting for the caller's second call.
  internal::held_result_ring<internal::held_command_output> command_outputs;
  internal::held_result_ring<internal::held_evaluation_output> evaluation_outputs;
  internal::held_result_ring<QuillomatExpansionResult> expansion_outputs;
  internal::expansion_stats_cache expansion_stats;

  // Serialises initialisation, shut-down, sync, save and the other changes of the model.
  std::mutex core_mutex;
  // Which expansion data the model keeps loaded; a reset leaves it as it is.
  expansion_preload_option preload_level = expansion_preload_option::level_1;
  // Read without the lock by every call that checks initialisation.
  std::atomic<std::uint8_t> initialized{0};

  // Guards host_uuid for readers outside core_mutex and the published snapshot.
  mutable std::mutex state_mutex;
  std::shared_ptr<const QuillomatCoreSnapshot> published;
  std::uint64_t generation = 0;
};

namespace internal {

// The context, built on the first call (thread-safe).
QuillomatCoreContext& core_context();

inline bool is_initialized() { return core_context().initialized.load(std::memory_order_acquire) != 0; }

// The state readers see now; never null.
std::shared_ptr<const QuillomatCoreSnapshot> current_snapshot(const QuillomatCoreContext& context);
inline std::shared_ptr<const QuillomatCoreSnapshot> current_snapshot() { return current_snapshot(core_context()); }
// Makes the fields written under core_mutex what readers see. Call with core_mutex held.
void publish_snapshot(QuillomatCoreContext& context);
// Sets the host UUID so that lock-free readers never see it half written.
void set_context_host_uuid(QuillomatCoreContext& context, const interned_uuid& host);
// Replaces the model (and makes it the pool's) and publishes.
void replace_context_model(QuillomatCoreContext& context, QuillomatModel model);

// The context back to its uninitialised state, with the rings and statistics emptied. The
// mutex and the preload level stay; so does the model, which initialisation replaces. Call
// with core_mutex held.
void reset_core_context(QuillomatCoreContext& context);

// Registers the core's services to the storage code and the template language's to the model;
// the context's construction does it.
void register_core_services();
void register_core_storage_services();

}  // namespace internal
}  // namespace quillomat
