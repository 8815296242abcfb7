// The core's services to the storage code: its local root.

#include "core/QuillomatCoreContext.h"
#include "db/QuillomatDBCoreServices.h"

namespace quillomat::internal {

namespace {

std::filesystem::path context_local_root() {
  // Through the published state: storage calls come from host threads while the core may be
  // re-initialised.
  const auto state = current_snapshot();
  const std::filesystem::path& local = state->local_directory.path;
  return local.empty() ? std::filesystem::path() : local / "AppData";
}

}  // namespace

void register_core_storage_services() {
  static constexpr db_core_services services{&context_local_root};
  register_db_core_services(&services);
}

}  // namespace quillomat::internal
