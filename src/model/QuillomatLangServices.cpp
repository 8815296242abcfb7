/*
 * Forwards the check and the conversion of a template's JSON to functions registered at run time
 * through one atomic pointer. Registration stores with release and callers load with acquire, so a
 * thread that sees the table also sees the fields filled in before it was registered.
 */
#include "model/QuillomatLangServices.h"

#include <atomic>

#include <fmt/format.h>

#include "foundation/Logger.h"

namespace quillomat::internal {

namespace {

std::atomic<const lang_json_services*>& lang_services_slot() {
  static std::atomic<const lang_json_services*> slot{nullptr};
  return slot;
}

}  // namespace

void register_lang_json_services(const lang_json_services* services) {
  lang_services_slot().store(services, std::memory_order_release);
}

std::string verify_lang_json_value(const boost::json::value& value, std::string_view path) {
  const lang_json_services* services = lang_services_slot().load(std::memory_order_acquire);
  // Each function pointer is tested by itself, so a table may supply only one service and leave
  // the other to the error result.
  if (services != nullptr && services->verify != nullptr) return services->verify(value, path);
  QLOG_ERROR("no template language to verify a template's JSON form");
  return fmt::format("{}/expansion_json cannot be verified\n", path);
}

std::optional<std::string> lang_json_value_to_marker_text(const boost::json::value& value) {
  const lang_json_services* services = lang_services_slot().load(std::memory_order_acquire);
  if (services != nullptr && services->to_marker_text != nullptr) return services->to_marker_text(value);
  QLOG_ERROR("no template language to convert a template's JSON form");
  return std::nullopt;
}

}  // namespace quillomat::internal
