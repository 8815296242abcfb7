// The template JSON form from both sides. The input as a document: the verifier reports whole
// lines and what it accepts the reader converts. The input as marker text: what the writer
// writes the verifier accepts and the reader converts, and the text it converts to goes
// through the writer and the reader again unchanged (literals may split differently where
// escape dots sit, so the text is compared, not the document).

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "FuzzSupport.h"
#include "foundation/BoostUtilsJson.h"
#include "lang/QuillomatLangJSON.h"

namespace {

bool only_brace_abbreviation_lines(std::string_view errors) {
  constexpr std::string_view line_end = "/abbreviation must not contain '{' or '}'";
  while (!errors.empty()) {
    const std::size_t end = errors.find('\n');
    if (end == std::string_view::npos || !errors.substr(0, end).ends_with(line_end)) return false;
    errors.remove_prefix(end + 1);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillomat;
  fuzz::silence_log();
  const std::string_view text = fuzz::as_text(data, size);

  const boost::json::value document = parse_quillomat_lang_json(text, make_json_arena());
  const std::string errors = verify_quillomat_lang_json_value(document, "");
  fuzz::check_error_lines(errors);
  const auto converted = quillomat_lang_from_json_value(document);
  if (errors.empty()) fuzz::check(converted.has_value());

  boost::json::value written;
  try {
    written = quillomat_lang_to_json_value(text, make_json_arena());
  } catch (const std::invalid_argument&) {  // the line count of an input field, as documented
    return 0;
  } catch (const std::out_of_range&) {
    return 0;
  }
  // The parser takes a nested abbreviation with a brace inside ({"a{b"}), which the verifier
  // refuses on the way back; that is the one document of the writer it may refuse.
  if (const std::string written_errors = verify_quillomat_lang_json_value(written, ""); !written_errors.empty()) {
    fuzz::check(only_brace_abbreviation_lines(written_errors));
    return 0;
  }
  const auto back = quillomat_lang_from_json_value(written);
  fuzz::check(back.has_value());
  try {
    const boost::json::value again = quillomat_lang_to_json_value(*back, make_json_arena());
    fuzz::check(verify_quillomat_lang_json_value(again, "").empty());
    const auto back_again = quillomat_lang_from_json_value(again);
    fuzz::check(back_again.has_value() && *back_again == *back);
  } catch (const std::exception&) {
    fuzz::check(false);
  }
  return 0;
}
