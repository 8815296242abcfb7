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

const lang_json_services* registered_lang_json_services() {
  return lang_services_slot().load(std::memory_order_acquire);
}

std::string verify_lang_json_value(const boost::json::value& value, std::string_view path) {
  const lang_json_services* services = registered_lang_json_services();
  if (services == nullptr || services->verify == nullptr) {
    QLOG_ERROR("no template language to verify a template's JSON form");
    return fmt::format("{}/expansion_json cannot be verified\n", path);
  }
  return services->verify(value, path);
}

std::optional<std::string> lang_marker_text_from_json_value(const boost::json::value& value) {
  const lang_json_services* services = registered_lang_json_services();
  if (services == nullptr || services->to_marker_text == nullptr) {
    QLOG_ERROR("no template language to convert a template's JSON form");
    return std::nullopt;
  }
  return services->to_marker_text(value);
}

}  // namespace quillomat::internal
