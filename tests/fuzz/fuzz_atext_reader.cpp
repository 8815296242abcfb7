// Any bytes as an aText library file (JSON or one LZ4 frame): a clear import error, a refusal,
// or sets of rules and skips, never a crash or a hang.

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "import/QuillomatImportAText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillomat::internal;
  quillomat::fuzz::silence_log();
  try {
    const boost::json::value root = parse_atext_bytes(quillomat::fuzz::as_text(data, size));
    (void)atext_import_items(root);
  } catch (const QuillomatImportError&) {
  }
  return 0;
}
