// Any bytes through the YAML reader and the Espanso conversion: a clear error with a line or
// matches, never a crash or a hang.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/Logger.h"
#include "import/QuillomatImportEspanso.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillomat::internal;
  static const bool quiet = [] {
    quillomat::logger().set_level(spdlog::level::off);
    return true;
  }();
  (void)quiet;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    (void)parse_yaml(text);
  } catch (const QuillomatYamlError& e) {
    if (e.line < 1) __builtin_trap();
  }
  try {
    (void)espanso_import_items(parse_espanso_file(text));
  } catch (const QuillomatYamlError& e) {
    if (e.line < 1) __builtin_trap();
  }
  return 0;
}
