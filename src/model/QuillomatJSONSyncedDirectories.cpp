#include "model/QuillomatJSONSyncedDirectories.h"

#include <algorithm>
#include <array>
#include <exception>
#include <stdexcept>
#include <vector>

#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "foundation/BoostUtilsJson.h"
#include "foundation/DateUtils.h"
#include "foundation/Logger.h"
#include "model/QuillomatJSONChecks.h"
#include "model/QuillomatJSONMembers.h"
#include "model/QuillomatJSONReading.h"

namespace quillomat {

namespace {

constexpr std::array<std::string_view, 2> settings_keys = {"personal_synced_directories", "team_synced_directories"};

interned_uuid read_uuid(std::string_view text, std::string_view what) {
  if (!is_uuid_str(text)) throw std::invalid_argument(fmt::format("{} {} is not a UUID", what, text));
  return uuid_from_str(text);
}

}  // namespace

std::string verify_synced_directories_json_value(const boost::json::value& value) {
  using namespace internal;
  const boost::json::array* array = value.if_array();
  if (array == nullptr) return "/ is not an array\n";
  std::string errors;
  for (const boost::json::value& element : *array) {
    const boost::json::object* object = element.if_object();
    if (object == nullptr) {
      errors += fmt::format("/ object expected but is: {}\n", json_kind_name(element));
      continue;
    }
    errors += expect_uuid_properties(*object, "", {"uuid"});
    errors += expect_timestamp_properties(*object, "", {"timestamp"});
    errors += expect_string_properties(*object, "", {"synced_dir", "label"});
    errors += expect_string_property_with_values(*object, "", "synced_dir_mode", {"r", "rw"}, false);
    if (const boost::json::value* sets = json_member(*object, "sets")) {
      const boost::json::array* list = sets->if_array();
      if (list == nullptr) {
        errors += "/sets is not an array\n";
        continue;
      }
      for (std::size_t i = 0; i < list->size(); ++i) {
        const boost::json::value& set = (*list)[i];
        if (!set.is_string()) {
          errors += fmt::format("/sets/{} string expected but is: {}\n", i, json_kind_name(set));
        } else if (!is_uuid_str(json_view(set.get_string()))) {
          errors += fmt::format("/sets/{} valid UUID expected but is: {}\n", i, json_view(set.get_string()));
        }
      }
    }
  }
  return errors;
}

std::optional<directory_map> synced_directories_from_json_value(const boost::json::value& value,
                                                                internal::directory_kind kind) {
  using namespace internal;
  try {
    const boost::json::array* array = value.if_array();
    if (array == nullptr) throw std::invalid_argument(fmt::format("not an array but {}", json_kind_name(value)));
    directory_map directories;
    directories.reserve(array->size());
    for (const boost::json::value& element : *array) {
      const boost::json::object& object = json_object_or_throw(element);
      QuillomatDirectory directory;
      directory.uuid = read_uuid(json_required_string(object, "uuid"), "directory UUID");
      directory.timestamp = read_json_time_stamp(json_required_string(object, "timestamp"));
      directory.label = std::string(json_required_string(object, "label"));
      directory.synced_dir = std::string(json_required_string(object, "synced_dir"));
      directory.path = std::filesystem::path(directory.synced_dir);
      directory.kind = kind;
      if (auto mode = json_optional_string(object, "synced_dir_mode")) {
        directory.access = access_is_read_write(*mode) ? access_mode::read_write : access_mode::read_only;
      }
      if (const boost::json::array* sets = json_optional_array(object, "sets")) {
        for (const boost::json::value& set : *sets) {
          if (!set.is_string()) {
            throw std::invalid_argument(fmt::format("set UUID is not a string but {}", json_kind_name(set)));
          }
          directory.sets.insert(read_uuid(json_view(set.get_string()), "set UUID"));
        }
      }
      directories.insert_or_assign(directory.uuid, std::move(directory));
    }
    return directories;
  } catch (const std::exception& e) {
    QLOG_ERROR("converting QuillomatSyncedDirectory from JSON failed with error: {}", e.what());
    return std::nullopt;
  }
}

std::optional<directory_map> synced_directories_from_json_value(const boost::json::value& value,
                                                                std::string_view settings_key) {
  return synced_directories_from_json_value(value, internal::directory_kind_from_string(settings_key));
}

directories_by_kind synced_directories_from_settings(std::span<const QuillomatSetting> settings) {
  directories_by_kind result;
  for (std::string_view key : settings_keys) {
    const auto found = std::find_if(settings.rbegin(), settings.rend(),
                                    [key](const QuillomatSetting& s) { return s.key == key; });
    if (found == settings.rend()) continue;
    const boost::json::value value = parse_synced_directories_json_string(found->value, make_json_arena());
    const std::string errors = verify_synced_directories_json_value(value);
    if (!errors.empty()) {
      QLOG_ERROR("{} JSON verification failed:\n{}", key, errors);
      continue;
    }
    if (std::optional<directory_map> directories = synced_directories_from_json_value(value, key)) {
      result.emplace(std::string(key), std::move(*directories));
    }
  }
  return result;
}

boost::json::value parse_synced_directories_json_string(std::string_view text, boost::json::storage_ptr storage) {
  return parse_json_document(text, std::move(storage), "QuillomatSyncedDirectory");
}

namespace internal {

boost::json::array synced_directories_to_json_value(const directory_map& directories, directory_kind kind,
                                                    boost::json::storage_ptr storage) {
  std::vector<const QuillomatDirectory*> list;
  for (const auto& [uuid, directory] : directories) {
    if (directory.kind == kind) list.push_back(&directory);
  }
  std::sort(list.begin(), list.end(), [](const QuillomatDirectory* a, const QuillomatDirectory* b) {
    if (a->timestamp != b->timestamp) return a->timestamp < b->timestamp;
    return a->uuid.get() < b->uuid.get();
  });
  boost::json::array array(storage);
  array.reserve(list.size());
  for (const QuillomatDirectory* directory : list) {
    std::vector<std::string> sets;
    sets.reserve(directory->sets.size());
    for (const interned_uuid& set : directory->sets) sets.push_back(to_string(set));
    std::sort(sets.begin(), sets.end());
    boost::json::array set_array(storage);
    set_array.reserve(sets.size());
    for (const std::string& set : sets) set_array.emplace_back(set);
    boost::json::object object(storage);
    object.reserve(6);
    object.emplace("uuid", to_string(directory->uuid));
    object.emplace("timestamp", to_utc_iso_time_stamp_str(directory->timestamp));
    object.emplace("label", directory->label);
    object.emplace("synced_dir", directory->synced_dir);
    object.emplace("synced_dir_mode", access_mode_to_string(directory->access));
    object.emplace("sets", std::move(set_array));
    array.push_back(std::move(object));
  }
  return array;
}

}  // namespace internal
}  // namespace quillomat
