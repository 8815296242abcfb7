// JSON dumps of what the sync and save were given and made, for diagnosis: written only where
// a "jsons" folder already exists.

#include <string>

#include "core/QuillomatCoreSync.h"
#include "db/QuillomatDBCoreServices.h"

namespace quillomat::internal {

void dump_json_debug_file(std::string_view name, const std::function<std::string()>& make_text) {
  dump_debug_file("jsons", "json", name, make_text);
}

}  // namespace quillomat::internal
