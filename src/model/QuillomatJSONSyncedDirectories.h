#pragma once
// The synced-directory records as the JSON arrays the settings "personal_synced_directories"
// and "team_synced_directories" hold.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include "model/QuillomatModelFlags.h"
#include "model/QuillomatModelHousekeeping.h"
#include "model/QuillomatModelRecords.h"

namespace quillomat {

// Every element is checked with the empty path, so its lines carry no element index.
std::string verify_synced_directories_json_value(const boost::json::value& value);

// The records of one array under the given kind, by UUID. Empty, with the error logged, when
// any element does not read: a list that reads only in part must not stand for the setting.
std::optional<directory_map> synced_directories_from_json_value(const boost::json::value& value,
                                                                internal::directory_kind kind);
// The same with the kind named by its settings key.
std::optional<directory_map> synced_directories_from_json_value(const boost::json::value& value,
                                                                std::string_view settings_key);

// Of each of the two keys the last setting in the list is read; a key whose setting does not
// parse, verify or read is logged and left out, so the directories of that kind stay as they
// are (see internal::update_synced_directories). A key without a setting is left out too.
directories_by_kind synced_directories_from_settings(std::span<const QuillomatSetting> settings);

// The syntax error convention of the document parsers: a JSON string with the message.
boost::json::value parse_synced_directories_json_string(std::string_view text, boost::json::storage_ptr storage);

namespace internal {

// The directories of the kind, by time stamp and then UUID, their set UUIDs sorted.
boost::json::array synced_directories_to_json_value(const directory_map& directories, directory_kind kind,
                                                    boost::json::storage_ptr storage);

}  // namespace internal
}  // namespace quillomat
