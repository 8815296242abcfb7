/*
 * Converts templates both ways between marker text and a JSON document of nodes, each told apart
 * by its "kind". Towards JSON, text without markers becomes one literal node directly; other text
 * is parsed and the root node writes itself, wrapped in a sequence unless it is one. On the way
 * back, convert and node_text call each other down the tree, and a child that gives no text is
 * left out while its siblings go on. The string entry point checks the encoding, parses, verifies
 * and then converts, and a failure at any step returns its message in place of the marker text.
 */
#include "lang/QuillomatLangJSON.h"

#include <array>
#include <exception>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <boost/system/error_code.hpp>
#include <fmt/format.h>

#include "foundation/BoostUtilsJson.h"
#include "foundation/Logger.h"
#include "foundation/StringUtils.h"
#include "foundation/StringUtilsUtf8.h"
#include "lang/QuillomatLangNodes.h"
#include "lang/QuillomatLangParser.h"

namespace quillomat {

namespace internal {

namespace {

struct function_kind {
  std::string_view kind;
  std::string_view marker_name;
};

// Pairs the JSON kind with the name written after "{/". node_text turns any kind found here into a
// function marker with one optional argument, so a new function of that shape needs just a row
// here and a new count below.
constexpr auto lang_function_kinds = std::to_array<function_kind>({
    {"QuillomatLowercase", "Lowercase"},   {"QuillomatUppercase", "Uppercase"},
    {"QuillomatCapital", "Capital"},       {"QuillomatDecodeHtml", "DecodeHTML"},
    {"QuillomatEncodeHtml", "EncodeHTML"}, {"QuillomatLength", "Length"},
    {"QuillomatLeft", "Left"},             {"QuillomatRight", "Right"},
    {"QuillomatMid", "Mid"},               {"QuillomatRepeat", "Repeat"},
    {"QuillomatCase", "Case"},             {"QuillomatReplace", "Replace"},
    {"QuillomatRegex", "Regex"},           {"QuillomatChoose", "Choose"},
    {"QuillomatCount", "Count"},           {"QuillomatIndex", "Index"},
    {"QuillomatAny", "Any"},               {"QuillomatList", "List"},
    {"QuillomatExtract", "Extract"},       {"QuillomatSort", "Sort"},
    {"QuillomatUnicode", "Unicode"},
});
static_assert(lang_function_kinds.size() == 21);

std::string_view sv(const boost::json::string& s) { return {s.data(), s.size()}; }

// One node to marker text under a handler of its own, so that a failing part leaves only
// itself out. Nested nodes stand inside a marker or next to others.
std::optional<std::string> convert(const boost::json::value& v, bool nested = true);

// Throws when the key is missing or holds something other than a string; convert catches that and
// drops the node. The view points into the document, so it must not outlive it.
std::string_view string_at(const boost::json::object& o, std::string_view key) {
  return sv(o.at(boost::json::string_view(key.data(), key.size())).as_string());
}

bool bool_at(const boost::json::object& o, std::string_view key) {
  return o.at(boost::json::string_view(key.data(), key.size())).as_bool();
}

// A child's text directly before the closing brace of its marker: a final "." would escape
// that brace, so an empty comment goes between them.
void append_child_text(std::string& out, std::string_view child) {
  out += child;
  // For the argument "a." of Left this gives "{/Left a.{{--}}}"; without the comment marker the
  // text would end in ".}", which reads as an escaped brace and leaves the marker open.
  if (child.ends_with('.')) out += "{{--}}";
}

// Builds the marker from left to right: variable, "?", label, the part that depends on the kind,
// then the default value. A text field with the variable v, label Name, three lines and default x
// becomes "{{v=?Name//#3<x>}}".
std::string input_field_text(const boost::json::object& o, std::string_view kind) {
  std::string out = "{{";
  if (bool_at(o, "assign_to_variable")) {
    out += string_at(o, "variable_name");
    out += '=';
  }
  out += '?';
  const std::string_view label = string_at(o, "label_name");
  out += label;
  if (kind == "QuillomatInputFieldText") {
    const std::int64_t lines = o.at("number_of_lines").as_int64();
    // A count of one or less is not written, so such a field comes out without a line suffix.
    if (lines > 1) out += fmt::format("//#{}", lines);
  } else if (kind == "QuillomatInputFieldOption") {
    // A labelled option reads its values with the separators unescaped; one without a label
    // is cut by position and takes them as written.
    const auto value = [&](std::string_view key) {
      const std::string_view text = string_at(o, key);
      return label.empty() ? std::string(text) : escape_marker_separators(text);
    };
    // The selected value goes first under 1 and the unselected one under 0, as in "(1:yes|0:no)".
    out += fmt::format("(1:{}|0:{})", value("selected_value"), value("unselected_value"));
  } else {
    out += '(';
    const boost::json::array& choices = o.at("choices").as_array();
    // Counts the entries written so far, the combobox "..." included; it places the bars between
    // them and shows below whether a lone entry needs one.
    std::size_t pieces = 0;
    for (const auto& entry : choices) {
      const boost::json::object& c = entry.as_object();
      if (pieces++ > 0) out += '|';
      const std::string choice = escape_marker_separators(string_at(c, "choice"));
      const std::string output = escape_marker_separators(string_at(c, "output_value"));
      // The output is written just where it is in use and differs from the choice: choice A with
      // output 1 gives "A:1", but choice A with output A gives "A". The comparison is made on the
      // escaped texts.
      if (bool_at(c, "use_output_value") && choice != output)
        out += fmt::format("{}:{}", choice, output);
      else
        out += choice;
    }
    if (string_at(o, "style") == "combobox") {
      if (pieces++ > 0) out += '|';
      out += "...";
    }
    // Options without a "|" would make a text field of the marker.
    if (pieces == 1) out += '|';
    out += ')';
  }
  if (bool_at(o, "use_default_value")) {
    if (const boost::json::value* d = o.if_contains("default_value")) {
      // The default is a node of its own and may hold markers. If it cannot be converted, the
      // field is still written, without the "<...>" part.
      if (const auto text = convert(*d)) out += fmt::format("<{}>", *text);
    }
  }
  // A label ending in "." would escape the closing brace; the parser trims the blank.
  if (out.ends_with('.')) out += ' ';
  out += "}}";
  return out;
}

// The argument's text, empty when it is missing or cannot be converted.
std::string argument_text(const boost::json::object& o) {
  // A missing argument, a failed one and one that is really empty look the same to the callers,
  // which then write the marker without an argument.
  const boost::json::value* argument = o.if_contains("argument");
  if (!argument) return {};
  return convert(*argument).value_or(std::string());
}

bool is_plain_text(std::string_view text) { return !contains_lang_markers(text); }

// Text without any marker character is taken as it is, by the JSON writer and by the
// expansion, so a document of such literals only is written without escapes.
std::optional<std::string> plain_literals_text(const boost::json::object& o) {
  // An empty result means that the shortcut does not apply, not that the document is bad:
  // node_text then goes on with its general path. The children are probed with if_contains and
  // if_object, so an odd child ends the shortcut without throwing.
  const std::string_view kind = sv(o.at("kind").as_string());
  if (kind == "QuillomatLangLiteral") {
    const std::string_view text = string_at(o, "text");
    if (is_plain_text(text)) return std::string(text);
    return std::nullopt;
  }
  if (kind != "QuillomatLangSequence") return std::nullopt;
  std::string out;
  if (const boost::json::value* nodes = o.if_contains("nodes")) {
    for (const auto& node : nodes->as_array()) {
      const boost::json::object* n = node.if_object();
      const boost::json::value* k = n ? n->if_contains("kind") : nullptr;
      const boost::json::value* t = n ? n->if_contains("text") : nullptr;
      if (!k || *k != "QuillomatLangLiteral" || !t || !t->is_string()) return std::nullopt;
      const std::string_view text = sv(t->get_string());
      // One child with marker characters gives up the whole shortcut, since the joined text must
      // be free of them throughout.
      if (!is_plain_text(text)) return std::nullopt;
      out += text;
    }
  }
  return out;
}

std::optional<std::string> node_text(const boost::json::value& v, bool nested) {
  const boost::json::object& o = v.as_object();
  const std::string_view kind = sv(o.at("kind").as_string());

  // The shortcut is for the outermost node alone; nested text stands in or beside markers and has
  // to pass through escape_lang_literal.
  if (!nested)
    if (auto plain = plain_literals_text(o)) return plain;
  if (kind == "QuillomatLangSequence") {
    std::string out;
    // A child without a result is skipped: literal "a", a node of unknown kind and literal "b"
    // give "ab".
    if (const boost::json::value* nodes = o.if_contains("nodes"))
      for (const auto& node : nodes->as_array())
        if (auto text = convert(node)) out += *text;
    return out;
  }
  if (kind == "QuillomatLangLiteral") return escape_lang_literal(string_at(o, "text"));
  // These kinds, and the date formats below, carry their whole marker in the field, braces
  // included, so it is copied without escaping or added braces.
  if (kind == "QuillomatClipboard" || kind == "QuillomatPasteClipboard" ||
      kind == "QuillomatKeyStroke" || kind == "QuillomatDelay" ||
      kind == "QuillomatLangDateBundle" || kind == "QuillomatLangCodeBundle")
    return std::string(string_at(o, "text"));
  if (kind == "QuillomatRefDate" || kind == "QuillomatICURefDate" || kind == "QuillomatTimeZone")
    return std::string(string_at(o, "format"));
  if (kind == "QuillomatCursorPosition") return std::string("{^}");
  // In the format strings a doubled brace prints one brace, so four print the two that open or
  // close the marker: the text Title gives "{{?*Title*}}".
  if (kind == "QuillomatInputFieldHeading")
    return fmt::format("{{{{?*{}*}}}}", string_at(o, "text"));
  if (kind == "QuillomatInputFieldDescription")
    return fmt::format("{{{{?_{}_}}}}", string_at(o, "text"));
  if (kind == "QuillomatInputFieldSeparator") return std::string("{{?--}}");
  if (kind == "QuillomatInputFieldText" || kind == "QuillomatInputFieldOption" ||
      kind == "QuillomatInputFieldAlternatives")
    return input_field_text(o, kind);
  // With the name x and the argument 1, an assignment gives "{{x=1}}" and a calculation
  // "{{x=#1}}"; a calculation without a name gives "{{#1}}".
  if (kind == "QuillomatVariableAssignment" || kind == "QuillomatCalculation") {
    const std::string_view name = string_at(o, "variable_name");
    std::string out = "{{";
    out += name;
    if (kind == "QuillomatVariableAssignment")
      out += '=';
    else
      out += name.empty() ? "#" : "=#";
    append_child_text(out, argument_text(o));
    out += "}}";
    return out;
  }
  if (kind == "QuillomatVariableEvaluation")
    return fmt::format("{{{{{}}}}}", string_at(o, "variable_name"));
  if (kind == "QuillomatNestedAbbreviation")
    return fmt::format("{{\"{}\"}}", string_at(o, "abbreviation"));
  if (kind == "QuillomatInlineScript")
    return fmt::format("{{/{} {}}}", string_at(o, "lang"), string_at(o, "code"));
  if (kind == "QuillomatAssetInclude") return fmt::format("{{{}}}", string_at(o, "path"));
  if (const auto name = find_lang_function_name(kind)) {
    const std::string argument = argument_text(o);
    // Without an argument the blank after the name is left out too: "{/Length}" against "{/Length
    // abc}".
    if (argument.empty()) return fmt::format("{{/{}}}", *name);
    std::string out = fmt::format("{{/{} ", *name);
    append_child_text(out, argument);
    out += '}';
    return out;
  }
  // An unknown kind gives nothing and, unlike an exception, is not logged here.
  return std::nullopt;
}

// The handler sits at every level of the recursion, so an exception in a deep node ends that node
// alone and the parents keep the text they have gathered.
std::optional<std::string> convert(const boost::json::value& v, bool nested) {
  try {
    return node_text(v, nested);
  } catch (const std::exception& e) {
    QLOG_ERROR("converting JSON to Quillomat lang failed with error: {}", e.what());
    return std::nullopt;
  }
}

}  // namespace

// Exact, case-sensitive search through the table. The view refers to a string literal, so it stays
// valid after the document is gone.
std::optional<std::string_view> find_lang_function_name(std::string_view kind) {
  for (const auto& row : lang_function_kinds)
    if (row.kind == kind) return row.marker_name;
  return std::nullopt;
}

namespace {

// True when the braces of the text pair up by the nesting rule and only its last brace brings
// the depth back to 0, so that the text is one marker inside an enclosing marker too.
bool closes_at_its_end_when_nested(std::string_view text) {
  // "{." and ".}" are escapes and do not count. "{a{b}c}" goes 1, 2, 1, 0 and passes; "{a}{b}" is
  // back at 0 on its third character, before the end, and fails.
  std::size_t depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{') {
      if (i + 1 == text.size() || text[i + 1] != '.') ++depth;
    } else if (text[i] == '}' && (i == 0 || text[i - 1] != '.')) {
      // The test for depth 0 must come before the decrement, as the unsigned depth would wrap on a
      // closing brace that has no opener.
      if (depth == 0 || (--depth == 0 && i + 1 != text.size())) return false;
    }
  }
  return depth == 0;
}

}  // namespace

std::string escape_lang_literal(std::string_view text) {
  // Besides saving work, this return guarantees that the text is not empty when front() is called
  // below.
  if (text.find_first_of("{}") == std::string_view::npos) return std::string(text);
  // The cheap checks come first, and the parser runs only for text that is one whole marker both
  // on its own and inside another.
  if (text.front() == '{' && marker_length_at(text) == text.size() &&
      closes_at_its_end_when_nested(text)) {
    const auto node = parse_lang_marker(text);
    // The text is kept only if the parser gives back a literal with exactly the same characters; a
    // marker with any other meaning falls through and is escaped.
    if (const auto* literal = dynamic_cast<const QuillomatLangLiteral*>(node.get());
        literal && literal->text == text)
      return std::string(text);
  }
  std::string out;
  out.reserve(text.size() + 8);
  // Each brace gains one dot on its inner side, so "{a}" becomes "{.a.}". The reserve leaves room
  // for eight braces before the string has to grow.
  for (const char c : text) {
    if (c == '{') {
      out += "{.";
    } else if (c == '}') {
      out += ".}";
    } else {
      out += c;
    }
  }
  return out;
}

std::string quillomat_lang_to_json_string(std::string_view text) {
  const boost::json::storage_ptr storage = make_json_arena();
  return boost::json::serialize(quillomat_lang_to_json_value(text, storage));
}

}  // namespace internal

boost::json::value quillomat_lang_to_json_value(std::string_view text,
                                                boost::json::storage_ptr storage) {
  using namespace internal;
  // Gives callers the same outer shape whatever the root is. The object and array use the caller's
  // storage, so nodes built there are moved in rather than copied.
  const auto wrap = [&](boost::json::value node) {
    boost::json::object document(storage);
    document.emplace("kind", "QuillomatLangSequence");
    boost::json::array nodes(storage);
    nodes.push_back(std::move(node));
    document.emplace("nodes", std::move(nodes));
    return boost::json::value(std::move(document));
  };
  if (!contains_lang_markers(text)) {
    boost::json::object literal(storage);
    literal.emplace("kind", "QuillomatLangLiteral");
    literal.emplace("text", boost::json::string_view(text.data(), text.size()));
    return wrap(std::move(literal));
  }
  const lang_node_ptr root = parse_lang_text(text);
  boost::json::value json = root->to_json(storage);
  if (json.as_object().at("kind").as_string() == "QuillomatLangSequence") return json;
  return wrap(std::move(json));
}

boost::json::value parse_quillomat_lang_json(std::string_view text,
                                             boost::json::storage_ptr storage) {
  boost::system::error_code ec;
  boost::json::value value = parse_json(text, storage, ec);
  if (!ec) return value;
  // The message is returned as a JSON string, not an object, so converting that value gives
  // nothing instead of being mistaken for a template.
  const std::string message = ec.message();
  QLOG_ERROR("Parsing Quillomat lang JSON failed with error: {}", message);
  return boost::json::value(boost::json::string(message, storage));
}

std::optional<std::string> quillomat_lang_from_json_value(const boost::json::value& value) {
  return internal::convert(value, false);
}

std::string quillomat_lang_from_json_string(std::string_view text) {
  // The encoding is checked before the first character is decoded for the byte order mark test, so
  // the decoder sees valid bytes; the empty test there keeps it from reading past the end.
  if (!is_valid_utf8(text)) {
    QLOG_ERROR("invalid input JSON: invalid UTF8 input encoding");
    return "invalid UTF8 input encoding";
  }
  if (!text.empty() && utf8_decode_next(text.data(), text.data() + text.size()).code_point == 0xFEFF) {
    QLOG_ERROR("invalid input JSON: UTF8 begins with BOM");
    return "invalid UTF8 input begins with BOM";
  }
  const boost::json::storage_ptr storage = make_json_arena();
  const boost::json::value value = parse_quillomat_lang_json(text, storage);
  // Verification comes before conversion because convert would drop bad nodes and return a
  // shortened template; here the errors are reported instead.
  std::string errors = verify_quillomat_lang_json_value(value, "");
  if (!errors.empty()) {
    QLOG_ERROR("invalid input JSON:\n{}", errors);
    return errors;
  }
  if (auto marker = quillomat_lang_from_json_value(value)) return std::move(*marker);
  QLOG_ERROR("cannot parse input JSON");
  return "cannot parse input JSON";
}

namespace internal {

void register_quillomat_lang_json_services() {
  // Static, so that the address handed over stays valid after this function returns.
  static constexpr lang_json_services services{&verify_quillomat_lang_json_value,
                                               &quillomat_lang_from_json_value};
  register_lang_json_services(&services);
}

}  // namespace internal

}  // namespace quillomat
