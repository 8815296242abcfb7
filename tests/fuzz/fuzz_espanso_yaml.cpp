// Any bytes through the YAML reader and the Espanso conversion: matches, or what was not read
// with its line; never a crash, a hang or a rule that is not UTF-8.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/Logger.h"
#include "foundation/StringUtilsUtf8.h"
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
    const auto items = espanso_import_items(parse_espanso_file(text));
    for (const auto& rule : items.sets.at(0).rules)
      if (!quillomat::is_valid_utf8(rule.abbreviation) || !quillomat::is_valid_utf8(rule.expansion)) __builtin_trap();
  } catch (const QuillomatImportError&) {
    // Only an expansion that cannot be compressed ends the items.
  }
  return 0;
}
