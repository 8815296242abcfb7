// The template services as the model's JSON forms see them: registered by the template
// language and called through the model's declaration, with documents of any shape.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include <boost/json/parse.hpp>

#include "lang/QuillomatLangJSON.h"
#include "model/QuillomatLangServices.h"

namespace quillomat {
namespace {

using internal::lang_json_value_to_marker_text;
using internal::verify_lang_json_value;

// Registration is shared by the whole process, so the services are installed before each test of
// this fixture and cleared after it; otherwise a later test would still find them registered.
class LangServices : public ::testing::Test {
 protected:
  void SetUp() override { internal::register_quillomat_lang_json_services(); }
  void TearDown() override { internal::register_lang_json_services(nullptr); }
};

TEST(LangServicesUnregistered, TemplatesCannotBeCheckedOrConverted) {
  // Clears the services itself, so the outcome does not depend on which test ran before.
  internal::register_lang_json_services(nullptr);
  const boost::json::value document = boost::json::parse(R"({"kind":"QuillomatLangSequence","nodes":[]})");
  // The message is appended to the caller's path, which stops at the rule here. An empty string
  // would mean a valid document.
  EXPECT_EQ(verify_lang_json_value(document, "/rules/0"), "/rules/0/expansion_json cannot be verified\n");
  EXPECT_EQ(lang_json_value_to_marker_text(document), std::nullopt);
}

TEST_F(LangServices, RuleExpansionDocumentsVerifyAndReadBack) {
  // The two raw strings join into one document, whose three nodes read back as "Hi ", "{^}" and "
  // {.x.}".
  const boost::json::value document = boost::json::parse(
      R"({"kind":"QuillomatLangSequence","nodes":[{"kind":"QuillomatLangLiteral","text":"Hi "},)"
      R"({"kind":"QuillomatCursorPosition"},{"kind":"QuillomatLangLiteral","text":" {x}"}]})");
  EXPECT_EQ(verify_lang_json_value(document, "/rules/0/expansion_json"), "");
  // The braces of literal text take their escape dots.
  EXPECT_EQ(lang_json_value_to_marker_text(document), "Hi {^} {.x.}");

  const boost::json::value bad = boost::json::parse(R"({"kind":"QuillomatLangSequence"})");
  EXPECT_EQ(verify_lang_json_value(bad, "/rules/0/expansion_json"),
            "/rules/0/expansion_json/nodes array expected\n");
}

// Declared ahead because random_node and random_value call each other.
boost::json::value random_value(std::mt19937& engine, int depth);

boost::json::object random_node(std::mt19937& engine, int depth) {
  static const char* kinds[] = {
      "QuillomatLangLiteral", "QuillomatLangSequence", "QuillomatClipboard",
      "QuillomatKeyStroke", "QuillomatInputFieldText", "QuillomatInputFieldOption",
      "QuillomatInputFieldAlternatives", "QuillomatVariableAssignment",
      "QuillomatNestedAbbreviation", "QuillomatCalculation", "QuillomatInlineScript",
      "QuillomatAssetInclude", "QuillomatUppercase", "QuillomatLeft", "QuillomatRefDate", "Other"};
  static const char* keys[] = {
      "text", "nodes", "argument", "default_value", "use_default_value", "assign_to_variable",
      "variable_name", "label_name", "number_of_lines", "selected_value", "unselected_value",
      "choices", "choice", "output_value", "use_output_value", "style", "abbreviation", "lang",
      "code", "path", "format", "key", "repeat_count", "clipboard_name"};
  boost::json::object node;
  if (engine() % 8 != 0) node["kind"] = kinds[engine() % std::size(kinds)];
  // Draws up to seven members; a key drawn twice keeps only its last value.
  for (int n = static_cast<int>(engine() % 8); n > 0; --n)
    node[keys[engine() % std::size(keys)]] = random_value(engine, depth + 1);
  return node;
}

boost::json::value random_value(std::mt19937& engine, int depth) {
  // Past depth 4 only the five scalar cases remain, which ends the recursion. Up to there, 6 and 7
  // both reach default, so nodes are drawn about twice as often as arrays.
  switch (engine() % (depth > 4 ? 5 : 8)) {
    case 0: return nullptr;
    case 1: return engine() % 2 == 0;
    // The cast comes before the subtraction because the engine's numbers are unsigned: 0 gives -2,
    // not a huge value.
    case 2: return static_cast<std::int64_t>(engine() % 5) - 2;
    case 3: return "a{|:}.";
    case 4: return 1.5;
    case 5: {
      boost::json::array a;
      for (int n = static_cast<int>(engine() % 4); n > 0; --n) a.push_back(random_value(engine, depth + 1));
      return a;
    }
    default: return random_node(engine, depth);
  }
}

TEST_F(LangServices, NoDocumentShapeMakesThemThrow) {
  // The fixed seed gives the same documents on every run.
  std::mt19937 engine(7);
  for (int i = 0; i < 3000; ++i) {
    boost::json::object document = random_node(engine, 0);
    if (engine() % 2 == 0) document["kind"] = "QuillomatLangSequence";
    boost::json::array nodes;
    for (int n = static_cast<int>(engine() % 5); n > 0; --n) nodes.push_back(random_value(engine, 1));
    // Replaces any nodes member drawn above, so the top level always holds an array, though its
    // elements may be scalars.
    document["nodes"] = std::move(nodes);
    const boost::json::value v(std::move(document));
    EXPECT_NO_THROW(verify_lang_json_value(v, "/p"));
    // Runs even when the check above reported errors, so conversion has to bear invalid documents
    // too.
    EXPECT_NO_THROW(lang_json_value_to_marker_text(v));
  }
}

}  // namespace
}  // namespace quillomat
