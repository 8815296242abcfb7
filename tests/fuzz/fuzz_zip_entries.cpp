// Any bytes as a zip archive held in memory: its entries, or none with the failure logged;
// never a crash, a hang or an exception.

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "db/QuillomatDBZip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillomat;
  fuzz::silence_log();
  const zip_entry_list entries = internal::list_zip_data_entries(fuzz::as_text(data, size));
  for (const QuillomatZipEntry& entry : entries) (void)entry.data.size();
  return 0;
}
