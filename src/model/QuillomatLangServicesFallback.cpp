/*
 * Supplies default versions of two template-language functions that call through a table
 * registered at run time, read from an atomic slot private to this code. Being weak, they give way
 * to ordinary definitions with the same signatures without a duplicate-symbol error. Those
 * definitions cannot reach the slot, so a registered table then has no effect on them.
 */
#include "model/QuillomatLangServicesFallback.h"

#include <atomic>

#include <fmt/format.h>

#include "foundation/Logger.h"
#include "model/QuillomatLangServices.h"

namespace quillomat {

namespace {

std::atomic<const internal::lang_json_services*>& lang_services_slot() {
  static std::atomic<const internal::lang_json_services*> slot{nullptr};
  return slot;
}

}  // namespace

namespace internal {

void register_lang_json_services(const lang_json_services* services) {
  lang_services_slot().store(services, std::memory_order_release);
}

}  // namespace internal

__attribute__((weak)) std::string verify_quillomat_lang_json_value(const boost::json::value& value,
                                                                   std::string_view path) {
  const internal::lang_json_services* services = lang_services_slot().load(std::memory_order_acquire);
  // The table is loaded once into a local, so the null test and the call use the same table even
  // if another is registered meanwhile.
  if (services != nullptr && services->verify != nullptr) return services->verify(value, path);
  QLOG_ERROR("no template language to verify a template's JSON form");
  return fmt::format("{}/expansion_json cannot be verified\n", path);
}

__attribute__((weak)) std::optional<std::string> quillomat_lang_from_json_value(const boost::json::value& value) {
  const internal::lang_json_services* services = lang_services_slot().load(std::memory_order_acquire);
  if (services != nullptr && services->to_marker_text != nullptr) return services->to_marker_text(value);
  QLOG_ERROR("no template language to convert a template's JSON form");
  return std::nullopt;
}

}  // namespace quillomat
