#include "db/QuillomatDBLoadSyncedDirectories.h"

#include <vector>

#include "model/QuillomatJSONSyncedDirectories.h"

namespace quillomat::internal {

directories_by_kind load_synced_directories_setting(const database_handle& db, const QuillomatModel& model) {
  if (!db) return {};
  std::vector<QuillomatSetting> rows;
  for (const char* key : {"personal_synced_directories", "team_synced_directories"}) {
    for (QuillomatSetting& row : load_settings_from_database(db, model, key)) rows.push_back(std::move(row));
  }
  return synced_directories_from_settings(rows);
}

}  // namespace quillomat::internal
