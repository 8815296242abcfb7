#include "core/QuillomatCoreImportServices.h"

#include <atomic>

namespace quillomat::internal {

namespace {

std::atomic<const core_import_services*> g_import_services{nullptr};

}  // namespace

void register_core_import_services(const core_import_services* services) {
  g_import_services.store(services, std::memory_order_release);
}

const core_import_services* registered_core_import_services() {
  return g_import_services.load(std::memory_order_acquire);
}

}  // namespace quillomat::internal
