// Any bytes through the CSV reader and the CSV row rules: a clear error or rows, never a
// crash or a hang.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/Logger.h"
#include "import/QuillomatCsvReader.h"
#include "import/QuillomatImportCSV.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillomat::internal;
  static const bool quiet = [] {
    quillomat::logger().set_level(spdlog::level::off);
    return true;
  }();
  (void)quiet;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const char delimiter : {',', ';'}) {
    try {
      for (const auto& row : read_csv_rows(text, delimiter))
        if (row.fields.empty() || row.line < 1) __builtin_trap();
    } catch (const QuillomatCsvError& e) {
      if (e.line < 1) __builtin_trap();
    }
  }
  try {
    quillomat::QuillomatCSVFormat format;
    if (size > 0 && data[0] & 1) format.set_header_row(0);
    (void)csv_import_items(normalize_csv_line_ends(text), format, "fuzz");
  } catch (const QuillomatImportError&) {
  }
  return 0;
}
