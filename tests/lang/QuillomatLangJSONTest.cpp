/*
 * Checks the conversion between Quillomat marker text and its JSON tree in both directions, along
 * with the verifier that lists what is wrong with a tree. The first tests compare exact JSON,
 * error and marker strings, so field order, message order and spacing are part of what they fix.
 * The later ones go from marker to JSON and back, and compare the two trees after normalized() has
 * evened out how literal text is cut into nodes. Helpers build the enclosing sequence, convert
 * without verifying, and run one round trip. Log captures live in their own blocks, so each count
 * covers just the conversions beside it.
 */
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "foundation/BoostUtilsJson.h"
#include "lang/QuillomatLangJSON.h"
#include "lang/QuillomatLangParser.h"
#include "support/LogCapture.h"

namespace quillomat {
namespace {

using internal::quillomat_lang_to_json_string;

// Pastes the nodes as they are, so the caller supplies valid JSON with its own commas; an empty
// argument gives "nodes":[]. The kind comes before the nodes because the result is also compared
// as a string with what the writer produces.
std::string document(const std::string& nodes) {
  return R"({"kind":"QuillomatLangSequence","nodes":[)" + nodes + "]}";
}

// The comparison is on the serialized text, so renaming, adding or reordering a field in the
// writer breaks a case here even when the JSON would mean the same.
TEST(LangJSON, WritesTheObjectOfEveryNodeKind) {
  // The key stroke rows show when a count is split off: "3*a" gives count 3 and key "a", and
  // "-2*a" keeps its sign. In "x*y" the part before the star is no number, and in
  // "99999999999999999999*a" it is too large, so both keep the whole text as the key with count 1.
  const struct {
    // Marker text handed to the writer; it also labels the row in a failure message.
    std::string marker;
    // Just the content of the nodes array, which document() wraps. An unused default differs by
    // field kind: a text field writes null, while option and alternatives fields write a literal
    // with empty text. A one-node argument stands directly under "argument", and a longer one is
    // wrapped in a sequence, as in "a {DD}".
    std::string nodes;
  } cases[] = {
      {"", R"({"kind":"QuillomatLangLiteral","text":""})"},
      {"plain {text", R"({"kind":"QuillomatLangLiteral","text":"plain {text"})"},
      {"{clip}", R"({"kind":"QuillomatClipboard","text":"{clip}","clipboard_name":"general"})"},
      {"a {YYYY}",
       R"({"kind":"QuillomatLangLiteral","text":"a "},)"
       R"({"kind":"QuillomatRefDate","format":"{YYYY}","has_no_prefixed_zeros":false,"difference":0})"},
      {"{DM0}",
       R"({"kind":"QuillomatRefDate","format":"{DM0}","has_no_prefixed_zeros":false,"difference":-1})"},
      {"{M}",
       R"({"kind":"QuillomatRefDate","format":"{M}","has_no_prefixed_zeros":true,"difference":0})"},
      {"{NN}{Z}",
       R"({"kind":"QuillomatICURefDate","format":"{NN}"},{"kind":"QuillomatTimeZone","format":"{Z}"})"},
      {"{^}{paste}",
       R"({"kind":"QuillomatCursorPosition"},{"kind":"QuillomatPasteClipboard","text":"{paste}"})"},
      {"{tab}", R"({"kind":"QuillomatKeyStroke","text":"{tab}","repeat_count":1,"key":"tab"})"},
      {"{key:3*a}", R"({"kind":"QuillomatKeyStroke","text":"{key:3*a}","repeat_count":3,"key":"a"})"},
      {"{key:-2*a}",
       R"({"kind":"QuillomatKeyStroke","text":"{key:-2*a}","repeat_count":-2,"key":"a"})"},
      {"{key#65}", R"({"kind":"QuillomatKeyStroke","text":"{key#65}","repeat_count":1,"key":"65"})"},
      {"{key:x*y}",
       R"({"kind":"QuillomatKeyStroke","text":"{key:x*y}","repeat_count":1,"key":"x*y"})"},
      {"{key:99999999999999999999*a}",
       R"({"kind":"QuillomatKeyStroke","text":"{key:99999999999999999999*a}","repeat_count":1,)"
       R"("key":"99999999999999999999*a"})"},
      {"{delay:0.5}", R"({"kind":"QuillomatDelay","text":"{delay:0.5}"})"},
      {"{\"sig\"}",
       R"({"kind":"QuillomatNestedAbbreviation","text":"{\"sig\"}","abbreviation":"sig"})"},
      {"{{x}}", R"({"kind":"QuillomatVariableEvaluation","variable_name":"x"})"},
      {"{{x=a}}",
       R"({"kind":"QuillomatVariableAssignment","variable_name":"x",)"
       R"("argument":{"kind":"QuillomatLangLiteral","text":"a"}})"},
      {"{{x=#1+2}}",
       R"({"kind":"QuillomatCalculation","variable_name":"x",)"
       R"("argument":{"kind":"QuillomatLangLiteral","text":"1+2"}})"},
      {"{{#2}}",
       R"({"kind":"QuillomatCalculation","variable_name":"",)"
       R"("argument":{"kind":"QuillomatLangLiteral","text":"2"}})"},
      {"{/Uppercase a {DD}}",
       R"({"kind":"QuillomatUppercase","argument":{"kind":"QuillomatLangSequence","nodes":[)"
       R"({"kind":"QuillomatLangLiteral","text":"a "},)"
       R"({"kind":"QuillomatRefDate","format":"{DD}","has_no_prefixed_zeros":false,"difference":0}]}})"},
      {"{/Left 2|ab}{/Right}",
       R"({"kind":"QuillomatLeft","argument":{"kind":"QuillomatLangLiteral","text":"2|ab"}},)"
       R"({"kind":"QuillomatRight","argument":{"kind":"QuillomatLangLiteral","text":""}})"},
      {"{/DecodeHTML x}",
       R"({"kind":"QuillomatDecodeHtml","argument":{"kind":"QuillomatLangLiteral","text":"x"}})"},
      {"{{?Name}}",
       R"({"kind":"QuillomatInputFieldText","label_name":"Name","number_of_lines":1,)"
       R"("assign_to_variable":false,"variable_name":"","use_default_value":false,"default_value":null})"},
      {"{{n=?Name//#3<Ann>}}",
       R"({"kind":"QuillomatInputFieldText","label_name":"Name","number_of_lines":3,)"
       R"("assign_to_variable":true,"variable_name":"n","use_default_value":true,)"
       R"("default_value":{"kind":"QuillomatLangLiteral","text":"Ann"}})"},
      {"{{?A(1:y|0:n)}}",
       R"({"kind":"QuillomatInputFieldOption","label_name":"A","selected_value":"y",)"
       R"("unselected_value":"n","assign_to_variable":false,"variable_name":"",)"
       R"("use_default_value":false,"default_value":{"kind":"QuillomatLangLiteral","text":""}})"},
      {"{{?C(a|b)}}",
       R"({"kind":"QuillomatInputFieldAlternatives","label_name":"C","assign_to_variable":false,)"
       R"("variable_name":"","style":"single_choice","output_type":"custom",)"
       R"("allow_multiple_choice":false,"multiple_choice_separator":",","use_default_value":false,)"
       R"("default_value":{"kind":"QuillomatLangLiteral","text":""},"choices":[)"
       R"({"choice":"a","use_output_value":false,"output_value":"a"},)"
       R"({"choice":"b","use_output_value":false,"output_value":"b"}]})"},
      {"{{?C(a|b:x|...)<b>}}",
       R"({"kind":"QuillomatInputFieldAlternatives","label_name":"C","assign_to_variable":false,)"
       R"("variable_name":"","style":"combobox","output_type":"custom",)"
       R"("allow_multiple_choice":false,"multiple_choice_separator":",","use_default_value":true,)"
       R"("default_value":{"kind":"QuillomatLangLiteral","text":"b"},"choices":[)"
       R"({"choice":"a","use_output_value":false,"output_value":"a"},)"
       R"({"choice":"b","use_output_value":true,"output_value":"x"}]})"},
      {"{{?*Head*}}{{?_Help_}}{{?--}}",
       R"({"kind":"QuillomatInputFieldHeading","text":"Head"},)"
       R"({"kind":"QuillomatInputFieldDescription","text":"Help"},)"
       R"({"kind":"QuillomatInputFieldSeparator"})"},
      {"{/Python print(1)}", R"~({"kind":"QuillomatInlineScript","lang":"Python","code":"print(1)"})~"},
      {"{img/a.png}", R"({"kind":"QuillomatAssetInclude","path":"img/a.png"})"},
      {"{({YYYY})}",
       R"({"kind":"QuillomatLangDateBundle","text":"{({YYYY})}","inner":)"
       R"({"kind":"QuillomatRefDate","format":"{YYYY}","has_no_prefixed_zeros":false,"difference":0}})"},
      {"{[x]}",
       R"({"kind":"QuillomatLangCodeBundle","text":"{[x]}","inner":)"
       R"({"kind":"QuillomatLangLiteral","text":"x"}})"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, so one run shows all
  // the kinds that changed.
  for (const auto& c : cases)
    EXPECT_EQ(quillomat_lang_to_json_string(c.marker), document(c.nodes)) << c.marker;
}

// The caller picks the memory resource, and the tree has to use it at depth, not just at the root.
TEST(LangJSON, WritesInTheCallersStorage) {
  const auto storage = make_json_arena();
  const boost::json::value v = quillomat_lang_to_json_value("a {clip}", storage);
  EXPECT_EQ(v.storage(), storage);
  // Index 1 is the clipboard node, after the literal "a ". A nested value is checked because a
  // subtree built in default storage would have to be copied into the caller's.
  EXPECT_EQ(v.at("nodes").at(1).storage(), storage);
}

// 99999999999 does not fit a 32-bit int, and the exception leaves the writer instead of being
// turned into a default. This differs from an oversized key stroke count, which falls back to
// being part of the key, so callers with arbitrary marker text must expect a throw.
TEST(LangJSON, LineCountBeyondIntRaisesToTheCaller) {
  EXPECT_THROW(quillomat_lang_to_json_string("{{?A//#99999999999}}"), std::out_of_range);
}

// The marker name is not simply the kind without its prefix: QuillomatDecodeHtml maps to
// "DecodeHTML". QuillomatLeftRight starts with a known kind and must still give no result, so
// matching a prefix is not enough.
TEST(LangJSON, FunctionKindsNameTheirMarker) {
  EXPECT_EQ(internal::find_lang_function_name("QuillomatLeft"), "Left");
  EXPECT_EQ(internal::find_lang_function_name("QuillomatDecodeHtml"), "DecodeHTML");
  EXPECT_EQ(internal::find_lang_function_name("QuillomatUnicode"), "Unicode");
  EXPECT_FALSE(internal::find_lang_function_name("QuillomatLeftRight"));
  EXPECT_FALSE(internal::find_lang_function_name("QuillomatLangLiteral"));
}

// The list exactly as the verifier prints it inside its message, so order and the missing spaces
// count. A kind added to the verifier's list has to be added here at the same position.
// QuillomatLangSequence is absent because a sequence is refused as a direct element of "nodes".
constexpr const char* accepted_kinds =
    R"(["QuillomatLangLiteral","QuillomatClipboard","QuillomatPasteClipboard","QuillomatRefDate",)"
    R"("QuillomatICURefDate","QuillomatTimeZone","QuillomatKeyStroke","QuillomatInputFieldText",)"
    R"("QuillomatInputFieldOption","QuillomatInputFieldAlternatives","QuillomatInputFieldHeading",)"
    R"("QuillomatInputFieldDescription","QuillomatInputFieldSeparator","QuillomatLangDateBundle",)"
    R"("QuillomatLangCodeBundle","QuillomatVariableAssignment","QuillomatVariableEvaluation",)"
    R"("QuillomatNestedAbbreviation","QuillomatCursorPosition","QuillomatDelay",)"
    R"("QuillomatCalculation","QuillomatInlineScript","QuillomatAssetInclude",)"
    R"("QuillomatLowercase","QuillomatUppercase","QuillomatCapital","QuillomatDecodeHtml",)"
    R"("QuillomatEncodeHtml","QuillomatLength","QuillomatLeft","QuillomatRight","QuillomatMid",)"
    R"("QuillomatRepeat","QuillomatCase","QuillomatReplace","QuillomatRegex","QuillomatChoose",)"
    R"("QuillomatCount","QuillomatIndex","QuillomatAny","QuillomatList","QuillomatExtract",)"
    R"("QuillomatSort","QuillomatUnicode"])";

// Each problem is one line made of prefix, path, message and a newline. A missing field reads
// "string expected", while a present one of the wrong type adds "but is:" and the type found; null
// counts as present.
TEST(LangJSON, VerifierReportsEveryProblemOnItsPath) {
  // A path with several steps shows that the verifier puts the caller's prefix in front of its own
  // path unchanged, so a problem can be located inside a larger rules file.
  const std::string P = "/rules/2/expansion_json";
  const struct {
    // Rows hold well-formed JSON, so the expected lines come from the verifier and not from a
    // parse error.
    std::string json;
    // Compared as one string, so the order of lines matters. For a QuillomatInputFieldText with
    // nothing but its kind there are three lines, for label_name, assign_to_variable and
    // number_of_lines; variable_name and use_default_value, which the other rows supply, are not
    // mentioned. In a choice the string problem comes before the boolean one. Empty means the tree
    // is accepted.
    std::string errors;  // with the prefix P
  } cases[] = {
      {"{}", P + "/kind string expected\n" + P + "/nodes array expected\n"},
      {"[]", P + "/ is not an object\n"},
      {"7", P + "/ is not an object\n"},
      {R"({"kind":"Other","nodes":{}})",
       P + "/kind one of [\"QuillomatLangSequence\"] expected, but is: Other\n" + P +
           "/nodes is not an array\n"},
      {R"({"kind":1,"nodes":[]})", P + "/kind string expected but is: int64\n"},
      {document(R"({"kind":"QuillomatLangLiteral","text":"a"},{"kind":"QuillomatCursorPosition"},3)"),
       P + "/nodes/2 is not an object\n"},
      {document(R"({"text":"a"},{"kind":null})"),
       P + "/nodes/0/kind string expected\n" + P + "/nodes/1/kind string expected but is: null\n"},
      {document(R"({"kind":"QuillomatLangSequence","nodes":[]})"),
       P + "/nodes/0/kind one of " + accepted_kinds + " expected, but is: QuillomatLangSequence\n"},
      {document(R"({"kind":"QuillomatLangLiteral"},{"kind":"QuillomatLangLiteral","text":1.5})"),
       P + "/nodes/0/text string expected\n" + P + "/nodes/1/text string expected but is: double\n"},
      {document(R"({"kind":"QuillomatClipboard","text":"{clip}"})"),
       P + "/nodes/0/clipboard_name string expected\n"},
      {document(R"({"kind":"QuillomatKeyStroke","text":"{tab}","repeat_count":"1"})"),
       P + "/nodes/0/key string expected\n" + P + "/nodes/0/repeat_count integer expected but is: string\n"},
      {document(R"({"kind":"QuillomatInputFieldText","label_name":"A","variable_name":"",)"
                R"("assign_to_variable":false,"use_default_value":false,"number_of_lines":0,)"
                R"("default_value":null})"),
       P + "/nodes/0/number_of_lines must be >= 1\n"},
      {document(R"({"kind":"QuillomatInputFieldText","label_name":"A","variable_name":"",)"
                R"("assign_to_variable":0,"use_default_value":false,"number_of_lines":-3,)"
                R"("default_value":"x"})"),
       P + "/nodes/0/assign_to_variable boolean expected but is: int64\n" + P +
           "/nodes/0/default_value object expected but is: string\n" + P +
           "/nodes/0/number_of_lines must be >= 1\n"},
      {document(R"({"kind":"QuillomatInputFieldText"})"),
       P + "/nodes/0/label_name string expected\n" + P +
           "/nodes/0/assign_to_variable boolean expected\n" + P +
           "/nodes/0/number_of_lines integer expected\n"},
      {document(R"({"kind":"QuillomatInputFieldOption","label_name":"A","selected_value":"y",)"
                R"("unselected_value":"n","variable_name":"","assign_to_variable":false})"),
       P + "/nodes/0/use_default_value boolean expected\n"},
      {document(R"({"kind":"QuillomatInputFieldAlternatives","label_name":"C","variable_name":"",)"
                R"("style":"combobox","output_type":"custom","multiple_choice_separator":",",)"
                R"("assign_to_variable":false,"allow_multiple_choice":false,"use_default_value":false})"),
       P + "/nodes/0/choices array expected\n"},
      {document(R"({"kind":"QuillomatInputFieldAlternatives","label_name":"C","variable_name":"",)"
                R"("style":"combobox","output_type":"custom","multiple_choice_separator":",",)"
                R"("assign_to_variable":false,"allow_multiple_choice":false,"use_default_value":false,)"
                R"("choices":{}})"),
       P + "/nodes/0/choices is not an array\n"},
      {document(R"({"kind":"QuillomatInputFieldAlternatives","label_name":"C","variable_name":"",)"
                R"("style":"combobox","output_type":"custom","multiple_choice_separator":",",)"
                R"("assign_to_variable":false,"allow_multiple_choice":false,"use_default_value":false,)"
                R"("choices":[{"choice":"a","use_output_value":false,"output_value":"a"},"b",)"
                R"({"choice":"c"}]})"),
       P + "/nodes/0/choices/1 is not an object\n" + P +
           "/nodes/0/choices/2/output_value string expected\n" + P +
           "/nodes/0/choices/2/use_output_value boolean expected\n"},
      {document(R"({"kind":"QuillomatVariableAssignment","variable_name":"x"})"),
       P + "/nodes/0/argument expected\n"},
      {document(R"({"kind":"QuillomatVariableEvaluation"})"),
       P + "/nodes/0/variable_name string expected\n"},
      {document(R"({"kind":"QuillomatNestedAbbreviation","abbreviation":"a}b"})"),
       P + "/nodes/0/abbreviation must not contain '{' or '}'\n"},
      {document(R"({"kind":"QuillomatUppercase"},{"kind":"QuillomatLeft","argument":"x"})"),
       P + "/nodes/0/argument object expected\n" + P +
           "/nodes/1/argument object expected but is: string\n"},
      {document(R"({"kind":"QuillomatCalculation","variable_name":"x"})"),
       P + "/nodes/0/argument object expected\n"},
      {document(R"({"kind":"QuillomatDelay"})"), P + "/nodes/0/text string expected\n"},
      {document(R"({"kind":"QuillomatInlineScript","lang":"Uppercase","code":"x"})"),
       P + "/nodes/0/lang one of [\"Python\",\"Swift\",\"Ruby\",\"AppleScript\",\"JavaScript\","
           "\"Shell\",\"Perl\",\"PHP\"] expected, but is: Uppercase\n"},
      {document(R"({"kind":"QuillomatAssetInclude","path":"a{b}/c"})"),
       P + "/nodes/0/path must contain '/' and must not contain '{' or '}' or begin with '\\'\n"},
      // Not looked into: argument, default value and inner nodes.
      {document(R"({"kind":"QuillomatUppercase","argument":{"kind":"Nothing"}},)"
                R"({"kind":"QuillomatLangDateBundle"},{"kind":"QuillomatInputFieldSeparator"})"),
       ""},
  };
  // The last row has an argument of an unknown kind and a date bundle without its inner node, and
  // still expects no message: acceptance covers a node's own fields, not the subtrees below it.
  for (const auto& c : cases) {
    const auto storage = make_json_arena();
    const boost::json::value v = parse_quillomat_lang_json(c.json, storage);
    // The source JSON is added to the failure output because many rows share the same path and
    // differ only in one field.
    EXPECT_EQ(verify_quillomat_lang_json_value(v, P), c.errors) << c.json;
  }
}

// Ties the two sides together: if the writer stops writing a field the verifier requires, or
// writes it with another type, this fails. The value is verified directly, without passing through
// text.
TEST(LangJSON, VerifierAcceptsEveryDocumentTheWriterWrites) {
  // The list holds C strings, and the loop variable turns each into a std::string. Among the rows,
  // "{/Shell}" covers a script with empty code, and "{{#{{y}}*2}}" an argument made of more than
  // one node.
  for (const std::string marker :
       {"{^}", "{delay:1}", "{{x=#1+2}}", "{{#{{y}}*2}}", "{/Python x}", "{/Shell}", "{img/a.png}",
        "a {YYYY} {/Uppercase {clip}} {{?C(a|b:c|...)<d>}} {{?Name//#2}} {tab} {\"sig\"}"}) {
    const auto storage = make_json_arena();
    const boost::json::value v = quillomat_lang_to_json_value(marker, storage);
    EXPECT_EQ(verify_quillomat_lang_json_value(v, "/r"), "") << marker;
  }
}

// Success and failure come back through the same string, so the caller cannot tell them apart by
// type: an empty document gives "", and a bad one gives the verifier's lines. Text that does not
// parse gives the same "/ is not an object" as a root of the wrong type.
TEST(LangJSON, FromJsonStringGivesTheMarkerOrAMessage) {
  const struct {
    // The encoding rows fail with a message that has no path. In the second, C3 opens a two-byte
    // UTF-8 sequence, but 28 is not a continuation byte. Comments and trailing commas, on the
    // other hand, are accepted.
    std::string json;
    // Shows which fields decide the text. A line count of 1 is left out and 4 becomes "//#4". In
    // option texts '|', ':' and '\' gain a backslash. A choice gets ":x" only when
    // use_output_value is true and the output differs from the choice, so a/a with true and b/x
    // with false give "a|b". The abbreviation marker is rebuilt from "abbreviation", not from
    // "text".
    std::string result;
  } cases[] = {
      {"{}", "/kind string expected\n/nodes array expected\n"},
      {"[]", "/ is not an object\n"},
      {"{\"kind\":", "/ is not an object\n"},
      {"\xEF\xBB\xBF{}", "invalid UTF8 input begins with BOM"},
      {"{\"a\":\"\xC3\x28\"}", "invalid UTF8 input encoding"},
      {document(""), ""},
      {"// a comment\n" + document(R"({"kind":"QuillomatLangLiteral","text":"a"},)"), "a"},
      {document(R"({"kind":"QuillomatInputFieldText","label_name":"A","variable_name":"",)"
                R"("assign_to_variable":false,"use_default_value":false,"number_of_lines":1,)"
                R"("default_value":null})"),
       "{{?A}}"},
      {document(R"({"kind":"QuillomatInputFieldText","label_name":"A","variable_name":"v",)"
                R"("assign_to_variable":true,"use_default_value":true,"number_of_lines":4,)"
                R"("default_value":{"kind":"QuillomatLangLiteral","text":"d"}})"),
       "{{v=?A//#4<d>}}"},
      {document(R"({"kind":"QuillomatInputFieldOption","label_name":"A","selected_value":"a|b:c",)"
                R"("unselected_value":"\\","variable_name":"","assign_to_variable":false,)"
                R"("use_default_value":false,"default_value":{"kind":"QuillomatLangLiteral","text":""}})"),
       "{{?A(1:a\\|b\\:c|0:\\\\)}}"},
      {document(R"({"kind":"QuillomatInputFieldAlternatives","label_name":"C","variable_name":"",)"
                R"("style":"combobox","output_type":"custom","multiple_choice_separator":",",)"
                R"("assign_to_variable":false,"allow_multiple_choice":false,"use_default_value":false,)"
                R"("choices":[{"choice":"a","use_output_value":false,"output_value":"a"},)"
                R"({"choice":"b","use_output_value":true,"output_value":"x"}]})"),
       "{{?C(a|b:x|...)}}"},
      {document(R"({"kind":"QuillomatInputFieldAlternatives","label_name":"C","variable_name":"",)"
                R"("style":"single_choice","output_type":"custom","multiple_choice_separator":",",)"
                R"("assign_to_variable":false,"allow_multiple_choice":false,"use_default_value":false,)"
                R"("choices":[{"choice":"a","use_output_value":true,"output_value":"a"},)"
                R"({"choice":"b","use_output_value":false,"output_value":"x"}]})"),
       "{{?C(a|b)}}"},
      // A list of one piece keeps its bar, so that it is read back as a list.
      {document(R"({"kind":"QuillomatInputFieldAlternatives","label_name":"C","variable_name":"",)"
                R"("style":"combobox","output_type":"custom","multiple_choice_separator":",",)"
                R"("assign_to_variable":false,"allow_multiple_choice":false,"use_default_value":false,)"
                R"("choices":[]})"),
       "{{?C(...|)}}"},
      {document(R"({"kind":"QuillomatNestedAbbreviation","text":"ignored","abbreviation":"sig"},)"
                R"({"kind":"QuillomatClipboard","text":"{clip}","clipboard_name":"find"},)"
                R"({"kind":"QuillomatVariableAssignment","variable_name":"x","argument":)"
                R"({"kind":"QuillomatVariableEvaluation","variable_name":"y"}},)"
                R"({"kind":"QuillomatInputFieldHeading","text":"H"},)"
                R"({"kind":"QuillomatInputFieldDescription","text":"D"},)"
                R"({"kind":"QuillomatInputFieldSeparator"},)"
                R"({"kind":"QuillomatRight","argument":{"kind":"QuillomatLangLiteral","text":"2|ab"}})"),
       "{\"sig\"}{clip}{{x={{y}}}}{{?*H*}}{{?_D_}}{{?--}}{/Right 2|ab}"},
      {document(R"({"kind":"QuillomatCursorPosition"},{"kind":"QuillomatDelay","text":"{delay:1}"},)"
                R"({"kind":"QuillomatCalculation","variable_name":"","argument":)"
                R"({"kind":"QuillomatLangLiteral","text":"1+1"}},)"
                R"({"kind":"QuillomatCalculation","variable_name":"s","argument":)"
                R"({"kind":"QuillomatLangLiteral","text":"2"}},)"
                R"({"kind":"QuillomatInlineScript","lang":"Shell","code":""},)"
                R"({"kind":"QuillomatAssetInclude","path":"a/b.png"})"),
       "{^}{delay:1}{{#1+1}}{{s=#2}}{/Shell }{a/b.png}"},
  };
  for (const auto& c : cases) EXPECT_EQ(quillomat_lang_from_json_string(c.json), c.result) << c.json;
}

// Takes the route without the verifier, so trees it would refuse, such as a single node as root,
// still reach the conversion. An empty optional means the root itself could not be converted. The
// result owns its text and does not depend on the arena, which ends here.
std::optional<std::string> from_json(const std::string& json) {
  const auto storage = make_json_arena();
  return quillomat_lang_from_json_value(parse_quillomat_lang_json(json, storage));
}

// Separates three outcomes: something left out silently, something left out with an error line,
// and a root that gives no result at all.
TEST(LangJSON, ConversionLeavesOutWhatFailsAndLogsIt) {
  {
    // Neither a missing argument nor an unknown kind counts as an error: the first is written as
    // an empty argument, the second is skipped, and the log stays free of error lines.
    test::LogCapture log;
    EXPECT_EQ(from_json(R"({"kind":"QuillomatUppercase"})"), "{/Uppercase}");
    EXPECT_EQ(from_json(document(R"({"kind":"QuillomatLangLiteral","text":"a"},{"kind":"Unknown"},)"
                                 R"({"kind":"QuillomatLangLiteral","text":"b"})")),
              "ab");
    EXPECT_EQ(log.count(spdlog::level::err), 0u);
  }
  {
    // A known kind lacking a field it needs is an error, but a contained one: the node is dropped,
    // its neighbours "a" and "b" stay, and one line is logged.
    test::LogCapture log;
    EXPECT_EQ(from_json(document(R"({"kind":"QuillomatLangLiteral","text":"a"},)"
                                 R"({"kind":"QuillomatLangLiteral"},)"
                                 R"({"kind":"QuillomatLangLiteral","text":"b"})")),
              "ab");
    EXPECT_EQ(log.count(spdlog::level::err), 1u);
    EXPECT_TRUE(log.contains("converting JSON to Quillomat lang failed with error: "));
  }
  {
    // A null default is left out with its log line; the field stays.
    test::LogCapture log;
    EXPECT_EQ(from_json(R"({"kind":"QuillomatInputFieldText","label_name":"A","variable_name":"",)"
                        R"("assign_to_variable":false,"use_default_value":true,"number_of_lines":1,)"
                        R"("default_value":null})"),
              "{{?A}}");
    EXPECT_EQ(log.count(spdlog::level::err), 1u);
  }
  // An argument that is no object is treated like a missing one, so the marker keeps its name and
  // loses its content.
  EXPECT_EQ(from_json(R"({"kind":"QuillomatUppercase","argument":7})"), "{/Uppercase}");
  EXPECT_EQ(from_json(R"({"kind":"QuillomatLangSequence"})"), "");
  // The optional is empty here, unlike the line above, where a sequence without nodes is a valid
  // empty text.
  EXPECT_EQ(from_json(R"("text")"), std::nullopt);
  // The line count is a string, so the node fails. As it is the root, there is no enclosing
  // sequence to drop it from, and the whole conversion has no result.
  EXPECT_EQ(from_json(R"({"kind":"QuillomatInputFieldText","label_name":"A","variable_name":"",)"
                      R"("assign_to_variable":false,"use_default_value":false,"number_of_lines":"2"})"),
            std::nullopt);
  {
    test::LogCapture log;
    // The comma before the first bracket is allowed, but the second bracket is left over and makes
    // parsing fail. The returned text is the general message; the parser's own error appears only
    // in the log.
    EXPECT_EQ(quillomat_lang_from_json_string("[1,]]"), "/ is not an object\n");
    EXPECT_TRUE(log.contains("Parsing Quillomat lang JSON failed with error: "));
  }
}

// The document with adjacent literals joined and empty literals dropped, and a function's
// one-node argument unwrapped: how literal text is cut into nodes changes no output.
boost::json::value normalized(const boost::json::value& v, bool root = true) {
  // Covers a null default_value, which is passed on as it is.
  if (!v.is_object()) return v;
  // Works on a copy, so the tree under test can still be used by the caller.
  boost::json::object o = v.get_object();
  // Children go first and are marked as not root, so a nested sequence has already been reduced
  // when its parent is compared. Nodes in a sequence are handled by the loop below.
  for (const char* key : {"argument", "default_value", "inner"})
    if (auto* child = o.if_contains(key)) *child = normalized(*child, false);
  if (o.at("kind") != "QuillomatLangSequence") return o;
  boost::json::array nodes;
  for (const auto& node : o.at("nodes").as_array()) {
    boost::json::value n = normalized(node, false);
    const bool literal = n.at("kind") == "QuillomatLangLiteral";
    // Dropped before the joining step, so an empty literal between two others does not keep them
    // apart.
    if (literal && n.at("text").as_string().empty()) continue;
    // Joins with the last node kept, not the last one read: "{", "clip" and "}" end up as the
    // single text "{clip}".
    if (literal && !nodes.empty() && nodes.back().at("kind") == "QuillomatLangLiteral") {
      nodes.back().as_object()["text"].as_string().append(n.at("text").as_string());
      continue;
    }
    // A nested sequence still being a sequence after normalizing has several nodes, which are
    // spliced in place; shorter ones were already replaced by a single node.
    if (n.at("kind") == "QuillomatLangSequence") {
      for (auto& inner : n.at("nodes").as_array()) nodes.push_back(inner);
      continue;
    }
    nodes.push_back(std::move(n));
  }
  // Matches the writer, which puts a lone node directly under "argument". The root is exempt so
  // that both trees in a comparison keep a sequence at the top.
  if (!root && nodes.size() == 1) return nodes.front();
  // An empty sequence becomes the empty literal that the writer gives a marker without an
  // argument, such as {/Right}. Boost.JSON reads this list of key and value pairs as an object.
  if (!root && nodes.empty()) return {{"kind", "QuillomatLangLiteral"}, {"text", ""}};
  o["nodes"] = std::move(nodes);
  return o;
}

// Labels and form texts are written as they are: one holding a brace can end its marker
// early, whatever the writer does.
bool has_braced_form_text(const boost::json::value& v) {
  // Arrays carry no form texts of their own; they only lead to further objects.
  if (const auto* a = v.if_array()) {
    for (const auto& e : *a)
      if (has_braced_form_text(e)) return true;
    return false;
  }
  const auto* o = v.if_object();
  if (!o) return false;
  const bool form = o->contains("label_name") || o->at("kind") == "QuillomatInputFieldHeading" ||
                    o->at("kind") == "QuillomatInputFieldDescription";
  // The form flag belongs to this object and is not handed down. In {{?A<x{.y>}} the brace sits in
  // the literal below default_value, so that field is still tested, whereas a brace in the label
  // itself makes the tree count as braced.
  for (const auto& [key, value] : *o) {
    if (form && value.is_string() && key != "kind" &&
        std::string_view(value.get_string()).find_first_of("{}") != std::string_view::npos)
      return true;
    if (has_braced_form_text(value)) return true;
  }
  return false;
}

// marker -> tree -> JSON -> marker -> tree -> JSON; the regenerated marker text must parse to
// the same tree.
void expect_round_trip(const std::string& marker, bool skip_braced_form_text = false) {
  // Both trees are built in this one arena and compared before it ends.
  const auto storage = make_json_arena();
  const boost::json::value first = quillomat_lang_to_json_value(marker, storage);
  // A skipped marker counts as passed, so only the random test asks for this; with fixed markers
  // it would hide that nothing was compared.
  if (skip_braced_form_text && has_braced_form_text(first)) return;
  const auto regenerated = quillomat_lang_from_json_value(first);
  // A fatal assertion needs a function returning void, and it leaves only this function. Without
  // it, the next line would dereference an empty optional.
  ASSERT_TRUE(regenerated) << marker;
  const boost::json::value second = quillomat_lang_to_json_value(*regenerated, storage);
  // The trees are compared, not the two marker texts, because the writer may spell the same
  // content differently, for instance by adding an empty comment after a dot. Serialized text also
  // makes a mismatch readable in the output.
  EXPECT_EQ(boost::json::serialize(normalized(first)), boost::json::serialize(normalized(second)))
      << "marker: " << marker << "\nregenerated: " << *regenerated;
}

// Besides one or more markers per kind, the list holds forms that are easily lost on the way back:
// escaped '|' and ':' in choices, lists of a single choice, empty arguments, and functions whose
// own first character serves as the delimiter.
TEST(LangJSON, MarkerRoundTripsThroughJsonForEveryKind) {
  for (const std::string marker : {
           "plain text", "", "{clip}", "{paste}", "{^}", "{tab}", "{key:3*a}", "{delay:1.5}",
           "{\"sig\"}", "{{x=#1+{{y}}}}", "{{#2*3}}", "{YYYY}-{MM}-{DD} {h24}:{m}", "{NN} {W}",
           "{Z}", "{/Lowercase A}", "{/Uppercase a {clip}}", "{/Capital x}", "{/DecodeHTML &amp;}",
           "{/EncodeHTML <>}", "{/Length abc}", "{/Left 2|abc}", "{/Right 2|abc}", "{/Mid 1|2|abc}",
           "{/Repeat 3|ab}", "{/Sort b,a}", "{/Unicode 41}", "{/Any [a-z]+|one two|}",
           "{/Index 2|[a-z]+|one two|}", "{/List [a-z]+|, |one two|}", "{/Count |a|banana|}",
           "{/Choose 2|red|green|}", "{/Case |{{x}}|a|A|B|}", "{/Replace |a|b||abc}",
           "{/Regex |[0-9]+|#||a1}", "{/Extract |<|>||a<b>c}", "{/Uppercase}", "{{x}}",
           "{{x=a {YYYY}}}", "{{?Name}}", "{{n=?Name//#3<Ann {DD}>}}", "{{?A(1:y|0:n)<x>}}",
           "{{?A(1:a\\|b|0:\\:)}}", "{{?(1:y|0:n)}}", "{{?C(a|b:x|...)}}", "{{?C(a\\:b|c\\|d)}}",
           "{{?C(only|)}}", "{{?C(...|)}}", "{{?--}}", "{{?*Head*}}", "{{?_Help_}}",
           "{/Python print(1)}", "{/Shell}", "{img/a.png}", "{({YYYY}-{MM})}", "{[x {clip}]}",
           "a {{-- comment --}} b", "mixed {clip} and {{?A}} and {/Uppercase {{x}}} end"}) {
    expect_round_trip(marker);
  }
}

// In marker text "{." and ".}" stand for literal braces, so text that happens to contain dots
// beside braces is ambiguous unless the writer escapes it. The rows place such pairs at the start,
// at the end, inside arguments and next to real markers. The arrow, three bytes in UTF-8, has to
// survive both alone and beside a newline.
TEST(LangJSON, LiteralBracesArrowsAndDotsStayLiteral) {
  for (const std::string marker : {
           "h{{...'", "a{.b", "{.}", ".}", "a..}", "a.}", "{}", "a{b", "x{.{clip}", "{a.}b}", "{.",
           "a{", "}", "{{", "}}", "}{", ".{.", "{..}", "{/Uppercase a{.b}", "{/Uppercase {.}}",
           "{/Uppercase x.}.}", "{{?A<x{.y>}}", "{{x=a.}b}}", "{clip}.", ".{clip}", "{.clip.}",
           "{.{.{.", "\xE2\x86\xA9", "a\xE2\x86\xA9\nb", "{x\xE2\x86\xA9}", "{key:}}", "{\\x}",
           "{{a b}}", "{a/b{.}", "{/Lowercase {.x.}}", "{(.})}"}) {
    expect_round_trip(marker);
  }
}

// Starts from JSON, so a literal can hold text that parsing would have split or read as a marker.
// A literal "{clip}" must come out as "{.clip.}", or it would return as a clipboard node, while
// "{}" is no marker and needs no escape.
TEST(LangJSON, HandBuiltLiteralsStayLiteralNextToMarkers) {
  const struct {
    std::string nodes;
    // In the last row, "a." directly before the closing brace would form ".}", a literal brace,
    // and leave the function open. The empty comment {{--}} keeps the two characters apart and
    // adds no text.
    std::string marker;
  } cases[] = {
      {R"({"kind":"QuillomatLangLiteral","text":"a{b"},{"kind":"QuillomatClipboard","text":"{clip}"})",
       "a{.b{clip}"},
      {R"({"kind":"QuillomatLangLiteral","text":"{clip}"})", "{.clip.}"},
      {R"({"kind":"QuillomatLangLiteral","text":"{}"})", "{}"},
      {R"({"kind":"QuillomatUppercase","argument":{"kind":"QuillomatLangLiteral","text":"a."}})",
       "{/Uppercase a.{{--}}}"},
  };
  for (const auto& c : cases) {
    const auto marker = from_json(document(c.nodes));
    ASSERT_TRUE(marker) << c.nodes;
    EXPECT_EQ(*marker, c.marker);
    // Runs even when the spelling above differs, and then tells whether the new spelling still
    // reads as the same text.
    EXPECT_EQ(internal::parse_lang_text(*marker)->to_text(),
              internal::parse_lang_text(c.marker)->to_text());
  }
  // The literal text comes back whole.
  EXPECT_EQ(internal::parse_lang_text("a{.b{clip}")->to_text(), "a{b{clip}");
  // The parser cuts at each escape, so one stretch of literal text arrives as three nodes. This is
  // why the round trips compare normalized trees.
  EXPECT_EQ(quillomat_lang_to_json_string("{.clip.}"),
            document(R"({"kind":"QuillomatLangLiteral","text":"{"},)"
                     R"({"kind":"QuillomatLangLiteral","text":"clip"},)"
                     R"({"kind":"QuillomatLangLiteral","text":"}"})"));
}

// Strings together fragments that mean something to the parser, to reach combinations the fixed
// lists above do not contain.
TEST(LangJSON, RandomMarkerTextRoundTrips) {
  // A fixed seed makes a failure repeatable with the same standard library. The distributions
  // below may be implemented differently elsewhere, so another library can produce other texts
  // from it.
  std::mt19937 engine(20261231);
  // Single braces and dots are listed twice, which doubles their chance, because their
  // neighbourhood decides between escape, marker and plain text. Opening and closing parts are
  // separate pieces, so many results are unbalanced.
  const std::string_view pieces[] = {
      "{", "}", "{", "}", ".", ".", "a", "/", " ", "\"", "=", "#", "?", "(", ")", "<", ">", "|",
      ":", "*", "_", "-", "\\", "{/Uppercase ", "{/Left ", "{{x=", "{{?A", "{{#", "{clip}", "{^}",
      "{YYYY}", "{tab}", "{(", ")}", "{[", "]}", "{{?*", "*}}", "1:", "0:", "...", "//#2"};
  // Both bounds are included, hence the minus one; without it the pick could run past the array.
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> length(1, 14);
  for (int i = 0; i < 6000; ++i) {
    std::string marker;
    // The length is drawn once when the loop starts, so a text has 1 to 14 pieces, not characters.
    for (int n = length(engine); n > 0; --n) marker += pieces[pick(engine)];
    // Random pieces can put braces into labels, whose text is written without escaping, so those
    // trees are passed over.
    expect_round_trip(marker, true);
    // The assertions in the helper end only the helper, so the loop checks for itself and stops at
    // the first bad text instead of printing thousands.
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace quillomat
