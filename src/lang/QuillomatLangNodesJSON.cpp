// The template JSON form of every node class. Every object begins with "kind"; the keys
// follow in a fixed order, which the text form keeps.

#include <charconv>
#include <stdexcept>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "lang/QuillomatLangNodes.h"

namespace quillomat::internal {

namespace {

using boost::json::array;
using boost::json::object;
using boost::json::storage_ptr;
using boost::json::value;

// Boost.JSON may use a string_view type of its own, so the view is rebuilt from pointer and
// length. Nothing is copied, and the text may hold zero bytes.
boost::json::string_view json_sv(std::string_view text) { return {text.data(), text.size()}; }

// Boost.JSON objects keep insertion order, so the order of the emplace calls in each to_json is
// the key order of the output. Building on the caller's storage lets the object be moved into a
// parent with the same storage without a deep copy.
object make_object(const storage_ptr& storage, std::string_view kind) {
  object o(storage);
  o.emplace("kind", json_sv(kind));
  return o;
}

// emplace leaves an existing key unchanged, so a key put twice would keep its first value. The
// text is copied into the object, so a temporary or a short-lived view may be passed.
void put(object& o, std::string_view key, std::string_view text) {
  o.emplace(json_sv(key), json_sv(text));
}

// An absent child (only a caller other than the parser builds one) is written as null.
value child_json(const lang_node_ptr& node, const storage_ptr& storage) {
  return node ? node->to_json(storage) : value(storage);
}

value function_json(std::string_view kind, const lang_node_ptr& argument,
                    const storage_ptr& storage) {
  object o = make_object(storage, kind);
  o.emplace("argument", child_json(argument, storage));
  return o;
}

// "{key:3*a}" -> 3 and "a"; a count that is not a whole 64-bit number leaves the text whole.
std::pair<std::int64_t, std::string_view> key_stroke_parts(std::string_view v) {
  // Braces and prefix are each optional: "{key:3*a}" becomes "key:3*a" and then "3*a", while text
  // without them passes on unchanged. The size check keeps a lone "{" whole.
  if (v.size() >= 2 && v.front() == '{' && v.back() == '}') v = v.substr(1, v.size() - 2);
  if (v.size() >= 4 && (v.starts_with("key:") || v.starts_with("key#"))) v.remove_prefix(4);
  std::int64_t count = 1;
  const std::size_t star = v.find('*');
  // A star in first place is the key itself and not the end of a count: "{key:*}" gives 1 and "*".
  // The test also guarantees that digits has a first character to look at.
  if (!v.empty() && star != std::string_view::npos && star >= 1) {
    std::string_view digits = v.substr(0, star);
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
      negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
    // A sign without digits, as in "+*a", is no count, so the text stays whole. The loop also bars
    // a second sign, since "+-3" leaves "-3" here.
    bool digits_only = !digits.empty();
    for (const char c : digits) digits_only = digits_only && c >= '0' && c <= '9';
    if (digits_only) {
      // Read the sign with the digits so that the lowest value stays in range.
      const std::string signed_digits = (negative ? "-" : "") + std::string(digits);
      std::int64_t parsed = 0;
      const auto [end, ec] = std::from_chars(signed_digits.data(),
                                             signed_digits.data() + signed_digits.size(), parsed);
      // On overflow, as with "9223372036854775808*a", count stays 1 and the text keeps its digits
      // and star: both change together or not at all.
      if (ec == std::errc() && end == signed_digits.data() + signed_digits.size()) {
        count = parsed;
        v.remove_prefix(star + 1);
      }
    }
  }
  // The returned view points into the caller's text and must not outlive it.
  return {count, v};
}

// As std::stoi reads it (leading white space and sign, digits, anything after them ignored),
// raising its exception types, with a message the host can act on.
std::int64_t lines_count(const std::string& number_of_lines) {
  // Empty gives 1, " +12 lines" gives 12, "abc" throws invalid_argument, and "3000000000" throws
  // out_of_range because the number is read as 32 bits though returned as 64.
  if (number_of_lines.empty()) return 1;
  std::string_view digits = number_of_lines;
  while (!digits.empty() && (digits.front() == ' ' || (digits.front() >= '\t' && digits.front() <= '\r')))
    digits.remove_prefix(1);
  // from_chars accepts a minus sign but no plus sign, so the plus is removed by hand.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::int32_t count = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  // Tested before the general error, which would also catch this case and raise the other
  // exception type.
  if (ec == std::errc::result_out_of_range)
    throw std::out_of_range(fmt::format("number_of_lines \"{}\" of an input field is out of range", number_of_lines));
  if (ec != std::errc())
    throw std::invalid_argument(fmt::format("number_of_lines \"{}\" of an input field is no number", number_of_lines));
  return count;
}

}  // namespace

value QuillomatLangLiteral::to_json(storage_ptr storage) const {
  object o = make_object(storage, "QuillomatLangLiteral");
  put(o, "text", text);
  return o;
}

value QuillomatLangSequence::to_json(storage_ptr storage) const {
  object o = make_object(storage, "QuillomatLangSequence");
  array children(storage);
  // Null children are left out rather than written as null, so the array can be shorter than nodes
  // and its indexes need not match.
  children.reserve(nodes.size());
  for (const auto& node : nodes)
    if (node) children.push_back(node->to_json(storage));
  // The array uses the same storage as the object, so the move hands over its buffer; with
  // different storage the elements would be copied.
  o.emplace("nodes", std::move(children));
  return o;
}

value QuillomatCursorPosition::to_json(storage_ptr storage) const {
  return make_object(storage, "QuillomatCursorPosition");
}

value QuillomatClipboard::to_json(storage_ptr storage) const {
  object o = make_object(storage, "QuillomatClipboard");
  // Fixed text even when clipboard_name is set; only the next key carries the name.
  put(o, "text", "{clip}");
  put(o, "clipboard_name", clipboard_name);
  return o;
}

value QuillomatPasteClipboard::to_json(storage_ptr storage) const {
  object o = make_object(storage, "QuillomatPasteClipboard");
  put(o, "text", "{paste}");
  return o;
}

value QuillomatKeyStroke::to_json(storage_ptr storage) const {
  object o = make_object(storage, "QuillomatKeyStroke");
  put(o, "text", text);
  // The whole stroke is written unchanged beside its parts, so a count that did not parse can
  // still be seen there. key is a view into the text member, and put copies it.
  const auto [count, key] = key_stroke_parts(text);
  o.emplace("repeat_count", count);
  put(o, "key", key);
  return o;
}

value QuillomatDelay::to_json(storage_ptr storage) const {
  object o = make_object(storage, "QuillomatDelay");
  put(o, "text", text);
  return o;
}

value QuillomatNestedAbbreviation::to_json(storage_ptr storage) const {
  object o = make_object(storage, "QuillomatNestedAbbreviation");
  put(o, "text", to_text());
  put(o, "abbreviation", abbreviation);
  return o;
}

value QuillomatCalculation::to_json(storage_ptr storage) const {
  object o = make_object(storage, "QuillomatCalculation");
  put(o, "variable_name", variable_name);
  o.emplace("argument", child_json(argument, storage));
  return o;
}

value QuillomatRefDate::to_json(storage_ptr storage) const {
  object o = make_object(storage, "QuillomatRefDate");
  put(o, "format", format);
  o.emplace("has_no_prefixed_zeros", has_no_prefixed_zeros);
  // The cast fixes the JSON number as a signed 64-bit integer, whatever type the field has.
  o.emplace("difference", static_cast<std::int64_t>(difference));
  return o;
}

value QuillomatICURefDate::to_json(storage_ptr storage) const {
  object o = make_object(storage, "QuillomatICURefDate");
  put(o, "format", format);
  return o;
}

value QuillomatTimeZone::to_json(storage_ptr storage) const {
  object o = make_object(storage, "QuillomatTimeZone");
  put(o, "format", format);
  return o;
}

// #Class turns the class name into the "kind" string, so renaming a class changes the JSON it
// writes. The class must have a member named argument.
#define QUILLOMAT_LANG_FUNCTION_JSON(Class)                 \
  value Class::to_json(storage_ptr storage) const {         \
    return function_json(#Class, argument, storage);        \
  }

QUILLOMAT_LANG_FUNCTION_JSON(QuillomatLowercase)
QUILLOMAT_LANG_FUNCTION_JSON(QuillomatUppercase)
QUILLOMAT_LANG_FUNCTION_JSON(QuillomatCapital)
QUILLOMAT_LANG_FUNCTION_JSON(QuillomatDecodeHtml)
QUILLOMAT_LANG_FUNCTION_JSON(QuillomatEncodeHtml)
QUILLOMAT_LANG_FUNCTION_JSON(QuillomatLength)
QUILLOMAT_LANG_FUNCTION_JSON(QuillomatMid)
QUILLOMAT_LANG_FUNCTION_JSON(QuillomatRepeat)
QUILLOMAT_LANG_FUNCTION_JSON(QuillomatUnicode)
QUILLOMAT_LANG_FUNCTION_JSON(QuillomatSort)
QUILLOMAT_LANG_FUNCTION_JSON(QuillomatAny)
QUILLOMAT_LANG_FUNCTION_JSON(QuillomatIndex)
QUILLOMAT_LANG_FUNCTION_JSON(QuillomatList)
QUILLOMAT_LANG_FUNCTION_JSON(QuillomatCount)
QUILLOMAT_LANG_FUNCTION_JSON(QuillomatChoose)
QUILLOMAT_LANG_FUNCTION_JSON(QuillomatCase)
QUILLOMAT_LANG_FUNCTION_JSON(QuillomatReplace)
QUILLOMAT_LANG_FUNCTION_JSON(QuillomatRegex)
QUILLOMAT_LANG_FUNCTION_JSON(QuillomatExtract)

#undef QUILLOMAT_LANG_FUNCTION_JSON

value QuillomatLeftRight::to_json(storage_ptr storage) const {
  // One class stands for two functions, so the kind comes from is_left; the class name itself does
  // not appear in the JSON.
  return function_json(is_left ? "QuillomatLeft" : "QuillomatRight", argument, storage);
}

value QuillomatVariableEvaluation::to_json(storage_ptr storage) const {
  object o = make_object(storage, "QuillomatVariableEvaluation");
  put(o, "variable_name", variable_name);
  return o;
}

value QuillomatVariableAssignment::to_json(storage_ptr storage) const {
  object o = make_object(storage, "QuillomatVariableAssignment");
  put(o, "variable_name", variable_name);
  o.emplace("argument", child_json(argument, storage));
  return o;
}

value QuillomatInputFieldText::to_json(storage_ptr storage) const {
  object o = make_object(storage, "QuillomatInputFieldText");
  put(o, "label_name", label_name);
  // Throws when the text is no number or does not fit, and then neither this node nor a sequence
  // that holds it yields any JSON.
  o.emplace("number_of_lines", lines_count(number_of_lines));
  o.emplace("assign_to_variable", !variable_name.empty());
  put(o, "variable_name", variable_name);
  // Here the pointer itself is the flag: without a default the two keys are false and null.
  o.emplace("use_default_value", default_value != nullptr);
  o.emplace("default_value", child_json(default_value, storage));
  return o;
}

value QuillomatInputFieldSeparator::to_json(storage_ptr storage) const {
  return make_object(storage, "QuillomatInputFieldSeparator");
}

value QuillomatInputFieldHeading::to_json(storage_ptr storage) const {
  object o = make_object(storage, "QuillomatInputFieldHeading");
  put(o, "text", text);
  return o;
}

value QuillomatInputFieldDescription::to_json(storage_ptr storage) const {
  object o = make_object(storage, "QuillomatInputFieldDescription");
  put(o, "text", text);
  return o;
}

value QuillomatInputFieldOption::to_json(storage_ptr storage) const {
  object o = make_object(storage, "QuillomatInputFieldOption");
  put(o, "label_name", label_name);
  put(o, "selected_value", selected_value);
  put(o, "unselected_value", unselected_value);
  // Derived from the name and not stored in the node, so this key and variable_name cannot
  // disagree.
  o.emplace("assign_to_variable", !variable_name.empty());
  put(o, "variable_name", variable_name);
  // Taken from the stored flag: default_value is set even when no default was given, so a pointer
  // test as in the text field would be true every time.
  o.emplace("use_default_value", use_default_value);
  o.emplace("default_value", child_json(default_value, storage));
  return o;
}

value QuillomatInputFieldAlternatives::to_json(storage_ptr storage) const {
  object o = make_object(storage, "QuillomatInputFieldAlternatives");
  put(o, "label_name", label_name);
  o.emplace("assign_to_variable", !variable_name.empty());
  put(o, "variable_name", variable_name);
  // is_combobox chooses between the two styles this node can write; output_type and
  // allow_multiple_choice are constants.
  put(o, "style", is_combobox ? "combobox" : "single_choice");
  put(o, "output_type", "custom");
  o.emplace("allow_multiple_choice", false);
  put(o, "multiple_choice_separator", multiple_choice_separator);
  o.emplace("use_default_value", use_default_value);
  o.emplace("default_value", child_json(default_value, storage));
  array list(storage);
  list.reserve(choices.size());
  for (const auto& c : choices) {
    object entry(storage);
    put(entry, "choice", c.choice);
    // Choice "A" with output "A" gives false, "A" with "1" gives true. output_value is written in
    // both cases, so it can be read without looking at the flag.
    entry.emplace("use_output_value", c.output_value != c.choice);
    put(entry, "output_value", c.output_value);
    list.push_back(std::move(entry));
  }
  o.emplace("choices", std::move(list));
  return o;
}

value QuillomatInlineScript::to_json(storage_ptr storage) const {
  object o = make_object(storage, "QuillomatInlineScript");
  put(o, "lang", lang);
  put(o, "code", code);
  return o;
}

value QuillomatAssetInclude::to_json(storage_ptr storage) const {
  object o = make_object(storage, "QuillomatAssetInclude");
  put(o, "path", path);
  return o;
}

value QuillomatLangDateBundle::to_json(storage_ptr storage) const {
  object o = make_object(storage, "QuillomatLangDateBundle");
  put(o, "text", text);
  o.emplace("inner", child_json(inner, storage));
  return o;
}

value QuillomatLangCodeBundle::to_json(storage_ptr storage) const {
  object o = make_object(storage, "QuillomatLangCodeBundle");
  put(o, "text", text);
  o.emplace("inner", child_json(inner, storage));
  return o;
}

}  // namespace quillomat::internal
