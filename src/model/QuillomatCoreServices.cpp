/*
 * Keeps one process-wide pointer to the core's service table and answers from it, with nil or
 * empty values when the table or a function in it is absent.
 */
#include "model/QuillomatCoreServices.h"

#include <atomic>

#include "foundation/Logger.h"

namespace quillomat {

namespace {

// A function-local static exists from its first use, even during static initialisation.
std::atomic<const internal::core_model_services*>& core_services_slot() {
  static std::atomic<const internal::core_model_services*> slot{nullptr};
  return slot;
}

const internal::core_model_services* core_services() {
  // Pairs with the release store, so a thread that sees the pointer also sees the table filled in
  // before registration.
  return core_services_slot().load(std::memory_order_acquire);
}

}  // namespace

namespace internal {

void register_core_model_services(const core_model_services* services) {
  core_services_slot().store(services, std::memory_order_release);
}

interned_uuid core_host_uuid() {
  const core_model_services* services = core_services();
  return services != nullptr && services->host_uuid != nullptr ? services->host_uuid() : nil_uuid();
}

std::string_view core_user_id() {
  const core_model_services* services = core_services();
  return services != nullptr && services->user_id != nullptr ? services->user_id() : std::string_view();
}

}  // namespace internal

interned_uuid get_host_uuid() {
  const internal::core_model_services* services = core_services();
  // Missing services count as not initialised.
  if (services == nullptr || services->initialized == nullptr || !services->initialized()) {
    QLOG_WARN("QuillomatCore not initialized");
    return nil_uuid();
  }
  return internal::core_host_uuid();
}

}  // namespace quillomat
