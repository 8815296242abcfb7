#pragma once
// Helpers the sync and save files share; core mutex held by every caller.

#include <filesystem>
#include <string>
#include <vector>

#include "core/QuillomatCoreContext.h"
#include "db/QuillomatDB.h"
#include "foundation/DateUtilsTimePoint.h"
#include "model/QuillomatModel.h"

namespace quillomat::internal {

time_point to_time_point(std::filesystem::file_time_type t);
std::string time_text(time_point t);
// This host's folder below the local directory; empty when there is none.
std::filesystem::path local_host_directory(const QuillomatCoreContext& context);
void replace_model_keeping_tables(QuillomatCoreContext& context, QuillomatModel model);
void replace_known(database_info_set& set, const database_info& info);
std::vector<database_info> enumerate_real_databases(const std::filesystem::path& hosts);
std::vector<QuillomatDirectory*> ordered_records(QuillomatCoreContext& context);
std::vector<const QuillomatDirectory*> ordered_records(const QuillomatCoreContext& context);
bool synced_folder_exists(const std::filesystem::path& hosts);
void drop_expansions_above_preload(QuillomatCoreContext& context);

}  // namespace quillomat::internal
