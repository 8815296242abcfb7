#pragma once
// The synced-directory configuration as the local database's settings hold it.

#include "db/QuillomatDB.h"
#include "model/QuillomatModelHousekeeping.h"

namespace quillomat::internal {

// The newest "personal_synced_directories" and "team_synced_directories" settings, read into
// their lists. A key without a setting, or whose newest setting does not read, is left out,
// so that its directories stay as they are; it never stands for an empty list.
directories_by_kind load_synced_directories_setting(const database_handle& db, const QuillomatModel& model);

}  // namespace quillomat::internal
