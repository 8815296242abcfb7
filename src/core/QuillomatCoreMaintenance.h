#pragma once
// Backups of the local database and the purge of outdated versions from this host's databases
// in the synced directories. Both work on the files and leave the core context as it was.

#include <filesystem>

#include "foundation/DateUtilsTimePoint.h"

namespace quillomat {

// Rotates the backups below the local root and copies the local database into a new one when
// forced, when there is none, or when the newest is a day old. False before initialisation
// and when opening, rotating or copying failed.
bool backup_local_quillomat_database(bool force);

// Purges superseded versions from this host's own database in every synced directory; the
// local database and other hosts' databases are not touched. A database that cannot be opened
// is skipped; false when a purge failed (the others still run) or before initialisation.
bool delete_all_outdated_entries();

namespace internal {

// backup_local_quillomat_database at a given time.
bool backup_local_quillomat_database(bool force, time_point now);

}  // namespace internal
}  // namespace quillomat
