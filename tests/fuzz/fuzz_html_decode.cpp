// Any text through the HTML reference decoder: never a throw, and well-formed UTF-8 stays
// well-formed; text without "&" is given back as it is.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "foundation/StringUtilsHtml.h"
#include "foundation/StringUtilsUtf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillomat;
  const std::string_view text = fuzz::as_text(data, size);
  const std::string decoded = decode_html_entities(text);
  if (is_valid_utf8(text)) fuzz::check(is_valid_utf8(decoded));
  if (text.find('&') == std::string_view::npos) fuzz::check(decoded == text);
  return 0;
}
