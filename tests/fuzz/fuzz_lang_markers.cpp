// Any template text through the marker parser and two evaluations of its tree: the first pass,
// which leaves what the host must answer, and a second with every placeholder answered. The
// reference instant, zone and language are fixed and no nested rule is found, so the run
// depends on the input alone. Text out, never a crash, a hang or an exception.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "foundation/DateUtils.h"
#include "foundation/DateUtilsTimeZones.h"
#include "lang/QuillomatLang.h"

namespace {

using namespace quillomat;
using namespace quillomat::internal;

QuillomatLangEvaluationContext fixed_context() {
  QuillomatLangEvaluationContext context;
  context.uuid = uuid_from_str("0a6e2f43-0c3a-4c1b-9d61-3a3e0f6c1b2a");
  context.timestamp = from_epoch_milliseconds(1767225600123);  // 2026-01-01T00:00:00.123Z
  context.reference_date_time = from_epoch_milliseconds(1767225600000);
  context.reference_time_zone = lookup_time_zone("Europe/Berlin");
  context.locale = icu::Locale("de", "DE");
  context.application_id = "com.example.editor";
  context.first_pass = true;
  for (const auto& entry : predefined_variable_names()) context.initial_variables.insert(entry);
  for (const auto& entry : clipboard_variable_names()) context.initial_variables.insert(entry);
  context.initial_variables.insert_or_assign(variable_key(expansion_scope, "n"), "42");
  return context;
}

void check_ranges(const QuillomatLangEvaluationContext& context, const std::string& output) {
  for (const auto& [begin, end] : context.unevaluated_positions)
    fuzz::check(begin <= end && end <= output.size());
  fuzz::check(context.unevaluated_grapheme_positions.size() == context.unevaluated_positions.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::silence_log();
  const std::string_view text = fuzz::as_text(data, size);
  (void)is_lang_text_supported(text, 1);
  const std::string input = strip_return_arrows(text);
  const lang_node_ptr root = parse_lang_input(input, 1);
  fuzz::check(root != nullptr);
  (void)root->to_text();

  QuillomatLangEvaluationContext context = fixed_context();
  const QuillomatLangEvaluationResult first = evaluate_lang_root(*root, context);
  check_ranges(context, first.text);
  (void)get_updated_variables(context);

  // What a host does before the second pass: answer every placeholder the template asked for.
  for (const auto& [key, value] : context.initial_variables)
    if (key.first == placeholders_scope) context.updated_variables.insert_or_assign(key, "Antwort 7");
  context.unevaluated_positions.clear();
  context.unevaluated_grapheme_positions.clear();
  context.unevaluated_interactive_count = 0;
  context.output_position = 0;
  context.first_pass = false;
  const QuillomatLangEvaluationResult second = evaluate_lang_root(*root, context);
  check_ranges(context, second.text);
  return 0;
}
