// The template JSON form from both sides. The input as a document: the verifier reports whole
// lines and what it accepts the reader converts. The input as marker text: what the writer
// writes the verifier accepts and the reader converts. (Converting that text once more need
// not give it back: escape dots written for literal braces can change how markers around them
// nest, as in "{/Capital {key:ct{paste}rl+a} hello}".)

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <string>

#include "FuzzSupport.h"
#include "foundation/BoostUtilsJson.h"
#include "lang/QuillomatLangJSON.h"

namespace {

// The parser takes two markers that the verifier refuses on the way back: a nested
// abbreviation with a brace inside ({"a{b"}) and an input field of 0 lines ({{?x //#0}}).
// Those are the only lines the verifier may report on what the writer writes.
bool only_known_refusals(std::string_view errors) {
  constexpr std::string_view known[] = {"/abbreviation must not contain '{' or '}'", "/number_of_lines must be >= 1"};
  while (!errors.empty()) {
    const std::size_t end = errors.find('\n');
    if (end == std::string_view::npos) return false;
    const std::string_view line = errors.substr(0, end);
    bool is_known = false;
    for (const std::string_view k : known) is_known = is_known || line.ends_with(k);
    if (!is_known) return false;
    errors.remove_prefix(end + 1);
  }
  return true;
}


// What the writer writes the verifier accepts and the reader converts; the converted text goes
// to back. False when there is nothing to convert further.
bool writer_round_trip(std::string_view text, std::string& back) {
  using namespace quillomat;
  boost::json::value written;
  try {
    written = quillomat_lang_to_json_value(text, make_json_arena());
  } catch (const std::invalid_argument&) {  // the line count of an input field, as documented
    return false;
  } catch (const std::out_of_range&) {
    return false;
  }
  if (const std::string errors = verify_quillomat_lang_json_value(written, ""); !errors.empty()) {
    fuzz::check(only_known_refusals(errors));
    return false;
  }
  auto converted = quillomat_lang_from_json_value(written);
  fuzz::check(converted.has_value());
  back = std::move(*converted);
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

  // The input as marker text, then the text the reader gives back.
  std::string text_back;
  if (!writer_round_trip(text, text_back)) return 0;
  std::string text_again;
  (void)writer_round_trip(text_back, text_again);
  return 0;
}
