#pragma once
// What the sync remembers between calls about the synced databases.

#include <string>

#include <boost/unordered/unordered_flat_map.hpp>

#include "db/QuillomatDB.h"
#include "foundation/DateUtilsTimePoint.h"

namespace quillomat::internal {

struct QuillomatCoreSyncState {
  // The synced databases with the file time they had when last loaded or written.
  database_info_set known_databases;
  // Databases that failed to open or load, with the file time they failed at; skipped until
  // that time changes.
  database_info_set failed_databases;
  // This host's database in each writable synced directory -> the local database's file time
  // it was last brought up to date for.
  boost::unordered_flat_map<std::string, time_point> owned_current_for;
  // The last write of the model to the local database failed; the next sync or save retries.
  bool local_write_pending = false;
  // What the last failed load found damaged in the local database; while set, nothing is
  // written to it, so that its bytes stay for recovery.
  std::string local_damage;
};

}  // namespace quillomat::internal
