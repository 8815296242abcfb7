/*
 * Renders a node tree as one line of text by trying one concrete node type after another with
 * dynamic_cast and recursing into child nodes. The first type that matches decides the text, so a
 * test can compare a parsed template with a plain string. Nodes whose type carries a marker name
 * share a pair of templates instead of having a branch each. A null node reads "-" and a type
 * without a branch reads "?".
 */
#include "LangTestSupport.h"

#include <fmt/format.h>

namespace quillomat::test {

using namespace quillomat::internal;

namespace {

// Writes `out` on a match and leaves it untouched otherwise, which lets the caller try further
// types with the same string. `Function` must offer marker_name through the type itself and an
// argument that describe() accepts.
template <class Function>
bool describe_function(const QuillomatLangNode* node, std::string& out) {
  if (const auto* f = dynamic_cast<const Function*>(node)) {
    out = fmt::format("{}({})", Function::marker_name, describe(f->argument));
    return true;
  }
  return false;
}

// The fold over || runs from left to right and stops at the first type that matches, so at most
// one of them writes `out`.
template <class... Functions>
bool describe_functions(const QuillomatLangNode* node, std::string& out) {
  return (describe_function<Functions>(node, out) || ...);
}

}  // namespace

std::string describe(const QuillomatLangNode* node) {
  if (!node) return "-";
  if (const auto* n = dynamic_cast<const QuillomatLangLiteral*>(node))
    return fmt::format("'{}'", n->text);
  if (const auto* n = dynamic_cast<const QuillomatLangSequence*>(node)) {
    std::string out = "[";
    for (const auto& child : n->nodes) {
      // The opening bracket makes the size 1 before the first child, and a description has at
      // least one character, so a larger size means a separator is due: "['a', Cursor]".
      if (out.size() > 1) out += ", ";
      out += describe(child);
    }
    return out + "]";
  }
  if (dynamic_cast<const QuillomatCursorPosition*>(node)) return "Cursor";
  if (const auto* n = dynamic_cast<const QuillomatClipboard*>(node))
    return fmt::format("Clipboard({})", n->clipboard_name);
  if (dynamic_cast<const QuillomatPasteClipboard*>(node)) return "Paste";
  if (const auto* n = dynamic_cast<const QuillomatKeyStroke*>(node))
    return fmt::format("KeyStroke({})", n->text);
  if (const auto* n = dynamic_cast<const QuillomatDelay*>(node))
    return fmt::format("Delay({})", n->text);
  if (const auto* n = dynamic_cast<const QuillomatNestedAbbreviation*>(node))
    return fmt::format("Nested({})", n->abbreviation);
  if (const auto* n = dynamic_cast<const QuillomatCalculation*>(node))
    return fmt::format("Calc({}; {})", n->variable_name, describe(n->argument));
  // A zero difference adds nothing, and {:+} forces a sign on the rest: 3 gives " +3" and -2 gives
  // " -2". The blank between the two formats stays even when both are empty.
  if (const auto* n = dynamic_cast<const QuillomatRefDate*>(node))
    return fmt::format("RefDate({} {}{}{})", n->format, n->time_format,
                       n->has_no_prefixed_zeros ? " nozero" : "",
                       n->difference ? fmt::format(" {:+}", n->difference) : "");
  if (const auto* n = dynamic_cast<const QuillomatICURefDate*>(node))
    return fmt::format("ICUDate({} {})", n->format, n->skeleton);
  if (const auto* n = dynamic_cast<const QuillomatTimeZone*>(node))
    return fmt::format("TimeZone({})", n->format);
  // marker_name is called as a function here, while describe_function reads it as a value of the
  // type, so this node keeps its own branch.
  if (const auto* n = dynamic_cast<const QuillomatLeftRight*>(node))
    return fmt::format("{}({})", n->marker_name(), describe(n->argument));
  std::string out;
  if (describe_functions<QuillomatLowercase, QuillomatUppercase, QuillomatCapital,
                         QuillomatDecodeHtml, QuillomatEncodeHtml, QuillomatLength, QuillomatMid,
                         QuillomatRepeat, QuillomatSort, QuillomatUnicode, QuillomatCase,
                         QuillomatReplace, QuillomatRegex, QuillomatChoose, QuillomatCount,
                         QuillomatIndex, QuillomatAny, QuillomatList, QuillomatExtract>(node, out))
    return out;
  if (const auto* n = dynamic_cast<const QuillomatVariableEvaluation*>(node))
    return fmt::format("Var({})", n->variable_name);
  if (const auto* n = dynamic_cast<const QuillomatVariableAssignment*>(node))
    return fmt::format("Assign({}; {})", n->variable_name, describe(n->argument));
  if (const auto* n = dynamic_cast<const QuillomatInputFieldText*>(node))
    return fmt::format("Text({}|{}|{}|{}|{})", n->variable_name, n->label_name,
                       n->number_of_lines, n->options_text, describe(n->default_value));
  if (dynamic_cast<const QuillomatInputFieldSeparator*>(node)) return "Separator";
  if (const auto* n = dynamic_cast<const QuillomatInputFieldHeading*>(node))
    return fmt::format("Heading({})", n->text);
  if (const auto* n = dynamic_cast<const QuillomatInputFieldDescription*>(node))
    return fmt::format("Description({})", n->text);
  if (const auto* n = dynamic_cast<const QuillomatInputFieldOption*>(node))
    return fmt::format("Option({}|{}|{}|{}|{}{})", n->variable_name, n->label_name,
                       n->selected_value, n->unselected_value, n->use_default_value ? "default " : "",
                       describe(n->default_value));
  if (const auto* n = dynamic_cast<const QuillomatInputFieldAlternatives*>(node)) {
    std::string choices;
    for (const auto& c : n->choices)
      choices += fmt::format("{}{}={}", choices.empty() ? "" : ",", c.choice, c.output_value);
    // The default value is described whether or not the flag is set; "default " in front of it
    // tells the two cases apart. In the same way "combo " comes before the separator.
    return fmt::format("Choice({}|{}|{}|{}{}|{}{})", n->variable_name, n->label_name, choices,
                       n->is_combobox ? "combo " : "", n->multiple_choice_separator,
                       n->use_default_value ? "default " : "", describe(n->default_value));
  }
  if (const auto* n = dynamic_cast<const QuillomatInlineScript*>(node))
    return fmt::format("Script({}|{})", n->lang, n->code);
  if (const auto* n = dynamic_cast<const QuillomatAssetInclude*>(node))
    return fmt::format("Asset({})", n->path);
  if (const auto* n = dynamic_cast<const QuillomatLangDateBundle*>(node))
    return fmt::format("DateBundle({})", describe(n->inner));
  if (const auto* n = dynamic_cast<const QuillomatLangCodeBundle*>(node))
    return fmt::format("CodeBundle({})", describe(n->inner));
  return "?";
}

}  // namespace quillomat::test
