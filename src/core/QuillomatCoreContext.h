#pragma once
// The one process-wide state of the library. Built on the first call, destroyed at exit.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "foundation/BoostUtilsUuid.h"
#include "model/QuillomatCoreServices.h"
#include "model/QuillomatModel.h"
#include "model/QuillomatModelRecords.h"
#include "model/QuillomatModelStringPool.h"

namespace quillomat {

namespace internal {

// Builds the UUID table before any member of the context holds a UUID, so the table
// outlives the context.
struct uuid_table_user {
  uuid_table_user() { ensure_uuid_table(); }
};

}  // namespace internal

struct QuillomatCoreContext : private internal::uuid_table_user {
  QuillomatCoreContext();
  ~QuillomatCoreContext();
  QuillomatCoreContext(const QuillomatCoreContext&) = delete;
  QuillomatCoreContext& operator=(const QuillomatCoreContext&) = delete;

  // The local host's identifier once initialised, nil before and after a reset.
  interned_uuid host_uuid = nil_uuid();
  // Starts empty; nothing assigns another value.
  std::string_view user_id;
  string_pool_ptr string_pool;
  QuillomatModel model;
  // Label "Local" and the local directory's path once initialised; empty after a reset.
  QuillomatDirectory local_directory;
  // The personal and team synced directories, keyed by their UUID.
  record_map<QuillomatDirectory> synced_directories;
  // Serialises initialisation, shut-down, sync, save and the other changes of the model.
  std::mutex core_mutex;
  // Which expansion data the model keeps loaded; a reset leaves it as it is.
  expansion_preload_option preload_level = expansion_preload_option::level_1;
  // Read without the lock by every call that checks initialisation.
  std::atomic<std::uint8_t> initialized{0};
};

namespace internal {

// The context, built on the first call (thread-safe).
QuillomatCoreContext& core_context();

inline bool is_initialized() { return core_context().initialized.load(std::memory_order_acquire) != 0; }

}  // namespace internal
}  // namespace quillomat
