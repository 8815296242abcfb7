// The verifier of template documents: one error line per problem, never an exception.

#include <array>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "lang/QuillomatLangJSON.h"
#include "model/QuillomatJSONChecks.h"

namespace quillomat {

namespace {

using namespace internal;

// The kinds accepted in "nodes", in the order the error line lists them: every kind the
// writer writes except the sequence, which only the document itself may be.
constexpr auto accepted_node_kinds = std::to_array<std::string_view>({
    "QuillomatLangLiteral",
    "QuillomatClipboard",
    "QuillomatPasteClipboard",
    "QuillomatRefDate",
    "QuillomatICURefDate",
    "QuillomatTimeZone",
    "QuillomatKeyStroke",
    "QuillomatInputFieldText",
    "QuillomatInputFieldOption",
    "QuillomatInputFieldAlternatives",
    "QuillomatInputFieldHeading",
    "QuillomatInputFieldDescription",
    "QuillomatInputFieldSeparator",
    "QuillomatLangDateBundle",
    "QuillomatLangCodeBundle",
    "QuillomatVariableAssignment",
    "QuillomatVariableEvaluation",
    "QuillomatNestedAbbreviation",
    "QuillomatCursorPosition",
    "QuillomatDelay",
    "QuillomatCalculation",
    "QuillomatInlineScript",
    "QuillomatAssetInclude",
    "QuillomatLowercase",
    "QuillomatUppercase",
    "QuillomatCapital",
    "QuillomatDecodeHtml",
    "QuillomatEncodeHtml",
    "QuillomatLength",
    "QuillomatLeft",
    "QuillomatRight",
    "QuillomatMid",
    "QuillomatRepeat",
    "QuillomatCase",
    "QuillomatReplace",
    "QuillomatRegex",
    "QuillomatChoose",
    "QuillomatCount",
    "QuillomatIndex",
    "QuillomatAny",
    "QuillomatList",
    "QuillomatExtract",
    "QuillomatSort",
    "QuillomatUnicode",
});

// The languages whose marker the parser reads as an inline script.
constexpr auto script_languages = std::to_array<std::string_view>(
    {"Python", "Swift", "Ruby", "AppleScript", "JavaScript", "Shell", "Perl", "PHP"});

std::string_view sv(const boost::json::string& s) { return {s.data(), s.size()}; }

const boost::json::string* string_member(const boost::json::object& o, std::string_view key) {
  const boost::json::value* v = o.if_contains(boost::json::string_view(key.data(), key.size()));
  return v && v->is_string() ? &v->get_string() : nullptr;
}

void verify_choices(const boost::json::object& node, const std::string& path, std::string& out) {
  const boost::json::value* choices = node.if_contains("choices");
  if (!choices) {
    out += fmt::format("{}/choices array expected\n", path);
    return;
  }
  if (!choices->is_array()) {
    out += fmt::format("{}/choices is not an array\n", path);
    return;
  }
  const boost::json::array& list = choices->get_array();
  for (std::size_t j = 0; j < list.size(); ++j) {
    const std::string entry_path = fmt::format("{}/choices/{}", path, j);
    if (!list[j].is_object()) {
      out += fmt::format("{} is not an object\n", entry_path);
      continue;
    }
    const boost::json::object& entry = list[j].get_object();
    out += expect_string_properties(entry, entry_path, {"choice", "output_value"});
    out += expect_boolean_properties(entry, entry_path, {"use_output_value"});
  }
}

void verify_node(const boost::json::object& node, std::string_view kind, const std::string& path,
                 std::string& out) {
  if (kind == "QuillomatLangLiteral" || kind == "QuillomatPasteClipboard" ||
      kind == "QuillomatInputFieldHeading" || kind == "QuillomatInputFieldDescription" ||
      kind == "QuillomatDelay") {
    out += expect_string_properties(node, path, {"text"});
  } else if (kind == "QuillomatClipboard") {
    out += expect_string_properties(node, path, {"clipboard_name", "text"});
  } else if (kind == "QuillomatRefDate" || kind == "QuillomatICURefDate" ||
             kind == "QuillomatTimeZone") {
    out += expect_string_properties(node, path, {"format"});
  } else if (kind == "QuillomatKeyStroke") {
    out += expect_string_properties(node, path, {"text", "key"});
    out += expect_integer_properties(node, path, {"repeat_count"});
  } else if (kind == "QuillomatInputFieldText") {
    out += expect_string_properties(node, path, {"label_name", "variable_name"});
    out += expect_boolean_properties(node, path, {"assign_to_variable", "use_default_value"});
    out += expect_integer_properties(node, path, {"number_of_lines"});
    out += expect_optional_object_properties(node, path, {"default_value"});
    if (const boost::json::value* lines = node.if_contains("number_of_lines")) {
      if ((lines->is_int64() && lines->get_int64() < 1) ||
          (lines->is_uint64() && lines->get_uint64() == 0))
        out += fmt::format("{}/number_of_lines must be >= 1\n", path);
    }
  } else if (kind == "QuillomatInputFieldOption") {
    out += expect_string_properties(
        node, path, {"label_name", "selected_value", "unselected_value", "variable_name"});
    out += expect_boolean_properties(node, path, {"assign_to_variable", "use_default_value"});
    out += expect_optional_object_properties(node, path, {"default_value"});
  } else if (kind == "QuillomatInputFieldAlternatives") {
    out += expect_string_properties(
        node, path,
        {"label_name", "variable_name", "style", "output_type", "multiple_choice_separator"});
    out += expect_boolean_properties(
        node, path, {"assign_to_variable", "allow_multiple_choice", "use_default_value"});
    out += expect_optional_object_properties(node, path, {"default_value"});
    verify_choices(node, path, out);
  } else if (kind == "QuillomatVariableAssignment") {
    out += expect_string_properties(node, path, {"variable_name"});
    out += expect_properties(node, path, {"argument"});
  } else if (kind == "QuillomatVariableEvaluation") {
    out += expect_string_properties(node, path, {"variable_name"});
  } else if (kind == "QuillomatNestedAbbreviation") {
    out += expect_string_properties(node, path, {"abbreviation"});
    if (const auto* abbreviation = string_member(node, "abbreviation");
        abbreviation && sv(*abbreviation).find_first_of("{}") != std::string_view::npos)
      out += fmt::format("{}/abbreviation must not contain '{{' or '}}'\n", path);
  } else if (kind == "QuillomatCalculation") {
    out += expect_string_properties(node, path, {"variable_name"});
    out += expect_object_properties(node, path, {"argument"});
  } else if (kind == "QuillomatInlineScript") {
    out += expect_string_property_with_values(node, path, "lang",
                                              word_span(script_languages), true);
    out += expect_string_properties(node, path, {"code"});
  } else if (kind == "QuillomatAssetInclude") {
    out += expect_string_properties(node, path, {"path"});
    // Only such a path is read back as a file.
    if (const auto* file = string_member(node, "path")) {
      const std::string_view p = sv(*file);
      if (p.find('/') == std::string_view::npos ||
          p.find_first_of("{}") != std::string_view::npos || p.starts_with('\\'))
        out += fmt::format(
            "{}/path must contain '/' and must not contain '{{' or '}}' or begin with '\\'\n",
            path);
    }
  } else if (find_lang_function_name(kind)) {
    out += expect_object_properties(node, path, {"argument"});
  }
}

}  // namespace

std::string verify_quillomat_lang_json_value(const boost::json::value& value,
                                             std::string_view path) {
  if (!value.is_object()) return fmt::format("{}/ is not an object\n", path);
  const boost::json::object& document = value.get_object();
  std::string out = expect_string_property_with_values(document, path, "kind",
                                                       {"QuillomatLangSequence"}, true);
  const boost::json::value* nodes = document.if_contains("nodes");
  if (!nodes) return out + fmt::format("{}/nodes array expected\n", path);
  if (!nodes->is_array()) return out + fmt::format("{}/nodes is not an array\n", path);
  const boost::json::array& list = nodes->get_array();
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string node_path = fmt::format("{}/nodes/{}", path, i);
    if (!list[i].is_object()) {
      out += fmt::format("{} is not an object\n", node_path);
      continue;
    }
    const boost::json::object& node = list[i].get_object();
    out += expect_string_property_with_values(node, node_path, "kind",
                                              word_span(accepted_node_kinds), true);
    const auto* kind = string_member(node, "kind");
    if (!kind) continue;
    verify_node(node, sv(*kind), node_path, out);
  }
  return out;
}

}  // namespace quillomat
