// The template-text, evaluation and expansion exports.

#include "core/QuillomatCoreApi.h"
#include "core/QuillomatCoreEvaluation.h"
#include "foundation/Logger.h"
#include "foundation/StringUtilsUtf8.h"
#include "lang/QuillomatLangJSON.h"
#include "lang/QuillomatLangParser.h"
#include "quillomat/quillomat.h"

namespace {

using namespace quillomat;
using namespace quillomat::internal;

expansion_outputs outputs_of(char* rule_uuid_out, char* mime_type_out, char* context_uuid_out, uint64_t* prefix_bytes,
                             uint64_t* suffix_bytes, uint64_t* prefix_graphemes, uint64_t* output_graphemes,
                             uint64_t* suffix_graphemes) {
  return {rule_uuid_out, mime_type_out, context_uuid_out, prefix_bytes, suffix_bytes,
          prefix_graphemes, output_graphemes, suffix_graphemes};
}

// Expanding a named rule; a preview is not counted as a lasting expansion.
std::size_t rule_expansion_export(std::string_view export_name, bool preview, const char* typed_input,
                                  const char* application_id, const char* rule_uuid, void* buf, std::size_t size,
                                  const expansion_outputs& outputs) {
  const std::string_view typed = text_arg(typed_input);
  const std::string_view application = text_arg(application_id);
  const std::string_view rule = text_arg(rule_uuid);
  return held_expansion_export(export_name, {typed, application, rule}, buf, size, outputs, false, !preview,
                               [&] { return quillomat::expand_abbreviation(typed, application, rule, preview); });
}

}  // namespace

extern "C" {

QUILLOMAT_API int contains_quillomat_lang(const char* text) {
  return status_export([&] { return contains_lang_markers(text_arg(text)) ? 1 : 0; });
}

QUILLOMAT_API size_t quillomat_lang_to_json(const char* text, char* buf, size_t size) {
  return sized_text_export(buf, size, [&] {
    if (!is_valid_utf8(text_arg(text))) {
      QLOG_WARN("quillomat_lang_to_json: invalid UTF8 input encoding");
      return std::string("invalid UTF8 input encoding");
    }
    return quillomat_lang_to_json_string(text_arg(text));
  });
}

QUILLOMAT_API size_t quillomat_lang_from_json(const char* json, char* buf, size_t size) {
  return sized_text_export(buf, size, [&] { return quillomat_lang_from_json_string(text_arg(json)); });
}

QUILLOMAT_API size_t create_evaluation_context(const char* rule_uuid, char* buf, size_t size) {
  return sized_text_export(buf, size, [&] { return quillomat::create_evaluation_context(text_arg(rule_uuid)); });
}

QUILLOMAT_API size_t get_evaluation_context(const char* evaluation_context_uuid, char* buf, size_t size) {
  return sized_text_export(buf, size,
                           [&] { return quillomat::get_evaluation_context(text_arg(evaluation_context_uuid)); });
}

QUILLOMAT_API size_t evaluate_quillomat_lang(const char* quillomat_lang_input, const char* application_id,
                                             const char* evaluation_context_json, char* buf, size_t size,
                                             char* context_uuid_out) {
  const std::string_view input = text_arg(quillomat_lang_input);
  const std::string_view application = text_arg(application_id);
  const std::string_view context_json = text_arg(evaluation_context_json);
  return held_evaluation_export("evaluate_quillomat_lang", {input, context_json, application}, buf, size,
                                context_uuid_out,
                                [&] { return quillomat::evaluate_quillomat_lang(input, application, context_json, false); });
}

QUILLOMAT_API size_t preview_quillomat_lang(const char* quillomat_lang_input, const char* application_id,
                                            const char* evaluation_context_json, char* buf, size_t size,
                                            char* context_uuid_out) {
  try {
    held_evaluation_output output = quillomat::evaluate_quillomat_lang(
        text_arg(quillomat_lang_input), text_arg(application_id), text_arg(evaluation_context_json), true);
    write_uuid_output(context_uuid_out, output.context_uuid);
    return copy_text_result(output.text, buf, size);
  } catch (...) {
    return copy_text_result(text_or_exception([]() -> std::string { throw; }), buf, size);
  }
}

QUILLOMAT_API size_t expand_abbreviation(const char* typed_input, const char* application_id, const char* rule_uuid,
                                         void* buf, size_t size, char* mime_type_out, char* context_uuid_out,
                                         uint64_t* prefix_bytes, uint64_t* suffix_bytes, uint64_t* prefix_graphemes,
                                         uint64_t* output_graphemes, uint64_t* suffix_graphemes) {
  return rule_expansion_export("expand_abbreviation", false, typed_input, application_id, rule_uuid, buf, size,
                               outputs_of(nullptr, mime_type_out, context_uuid_out, prefix_bytes, suffix_bytes,
                                          prefix_graphemes, output_graphemes, suffix_graphemes));
}

QUILLOMAT_API size_t preview_abbreviation(const char* typed_input, const char* application_id, const char* rule_uuid,
                                          void* buf, size_t size, char* mime_type_out, char* context_uuid_out,
                                          uint64_t* prefix_bytes, uint64_t* suffix_bytes, uint64_t* prefix_graphemes,
                                          uint64_t* output_graphemes, uint64_t* suffix_graphemes) {
  return rule_expansion_export("preview_abbreviation", true, typed_input, application_id, rule_uuid, buf, size,
                               outputs_of(nullptr, mime_type_out, context_uuid_out, prefix_bytes, suffix_bytes,
                                          prefix_graphemes, output_graphemes, suffix_graphemes));
}

QUILLOMAT_API size_t find_and_expand_abbreviation(const char* typed_input, const char* application_id, void* buf,
                                                  size_t size, char* rule_uuid_out, char* mime_type_out,
                                                  char* context_uuid_out, uint64_t* prefix_bytes,
                                                  uint64_t* suffix_bytes, uint64_t* prefix_graphemes,
                                                  uint64_t* output_graphemes, uint64_t* suffix_graphemes) {
  const std::string_view typed = text_arg(typed_input);
  const std::string_view application = text_arg(application_id);
  return held_expansion_export(
      "find_and_expand_abbreviation", {typed, application}, buf, size,
      outputs_of(rule_uuid_out, mime_type_out, context_uuid_out, prefix_bytes, suffix_bytes, prefix_graphemes,
                 output_graphemes, suffix_graphemes),
      true, true, [&] { return quillomat::find_and_expand_abbreviation(typed, application); });
}

QUILLOMAT_API size_t find_applicable_abbreviations(const char* typed_text, const char* application_id,
                                                   char** rule_uuid_outs, size_t max_count) {
  return uuid_list_export(rule_uuid_outs, max_count, [&](std::size_t count) {
    return quillomat::find_applicable_abbreviations(text_arg(typed_text), text_arg(application_id), count);
  });
}

}  // extern "C"
