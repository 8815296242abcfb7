#include "model/QuillomatJSONSettings.h"

#include <exception>

#include <boost/json/object.hpp>

#include "foundation/BoostUtilsJson.h"
#include "foundation/DateUtils.h"
#include "foundation/Logger.h"
#include "model/QuillomatJSONReading.h"

namespace quillomat {

setting_list settings_from_json_string(std::string_view text) {
  boost::system::error_code ec;
  const boost::json::value value = parse_json(text, make_json_arena(), ec);
  if (ec) {
    QLOG_ERROR("parsing QuillomatSetting from JSON failed with error: {}", ec.message());
    return {};
  }
  return settings_from_json_value(value);
}

setting_list settings_from_json_value(const boost::json::value& value) {
  // Whole milliseconds, as the databases keep them.
  const time_point read_at = now_ms();
  const boost::json::object* object = value.if_object();
  if (object == nullptr) return {};
  try {
    setting_list settings;
    settings.reserve(object->size());
    for (const auto& member : *object) {
      if (member.key().empty()) {
        QLOG_WARN("skipping empty settings key");
        continue;
      }
      settings.push_back(QuillomatSetting{read_at, std::string(member.key()), internal::json_compact_text(member.value())});
    }
    return settings;
  } catch (const std::exception& e) {
    QLOG_ERROR("converting QuillomatSetting from JSON failed with error: {}", e.what());
    return {};
  }
}

boost::json::value setting_to_json_value(const QuillomatSetting& setting, boost::json::storage_ptr storage) {
  boost::json::object object(storage);
  boost::system::error_code ec;
  boost::json::value parsed = parse_json(setting.value, storage, ec);
  if (ec) {
    QLOG_ERROR("parsing QuillomatSettings value from JSON failed with error: {}", ec.message());
    object.emplace(setting.key, setting.value);
  } else {
    object.emplace(setting.key, std::move(parsed));
  }
  return boost::json::value(std::move(object));
}

namespace internal {

boost::json::value settings_to_json_value(const setting_list& settings, boost::json::storage_ptr storage) {
  boost::json::object object(storage);
  object.reserve(settings.size());
  for (const QuillomatSetting& setting : settings) {
    boost::json::value one = setting_to_json_value(setting, storage);
    for (auto& member : one.get_object()) object.insert_or_assign(member.key(), std::move(member.value()));
  }
  // erase moves the last member into the erased place, which is then looked at again.
  for (auto it = object.begin(); it != object.end();) {
    if (it->value().is_null()) {
      it = object.erase(it);
    } else {
      ++it;
    }
  }
  return boost::json::value(std::move(object));
}

}  // namespace internal
}  // namespace quillomat
