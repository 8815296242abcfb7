#include "model/QuillomatMatchServices.h"

#include <atomic>

namespace quillomat::internal {

namespace {

std::atomic<const expansion_model_services*>& expansion_services_slot() {
  static std::atomic<const expansion_model_services*> slot{nullptr};
  return slot;
}

}  // namespace

void register_expansion_model_services(const expansion_model_services* services) {
  expansion_services_slot().store(services, std::memory_order_release);
}

const expansion_model_services* registered_expansion_model_services() {
  return expansion_services_slot().load(std::memory_order_acquire);
}

}  // namespace quillomat::internal
