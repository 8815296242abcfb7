#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "LangTestSupport.h"
#include "lang/QuillomatLangContext.h"
#include "lang/QuillomatLangNodes.h"
#include "lang/QuillomatLangParser.h"

namespace quillomat::internal {
namespace {

// Validity on the platform codes 0 to 5, one character each.
std::string validity(const QuillomatLangNode& node) {
  std::string out;
  for (int platform = 0; platform <= 5; ++platform)
    out += node.is_valid_for(static_cast<std::uint8_t>(platform)) ? '1' : '0';
  return out;
}

TEST(LangNodes, ValidityByPlatform) {
  const struct {
    std::string marker;
    std::string valid;  // platforms 0..5
  } cases[] = {
      {"plain", "011110"},
      {"", "011110"},
      {"{^}", "011110"},
      {"{clip}", "011110"},
      {"{paste}", "011110"},
      {"{YYYY}", "011110"},
      {"{NN}", "011110"},
      {"{Z}", "011110"},
      {"{{x}}", "011110"},
      {"{\"sig\"}", "011110"},
      {"{tab}", "011100"},
      {"{key:a}", "011100"},
      {"{delay:1}", "011100"},
      {"{{?--}}", "011100"},
      {"{{?*Heading*}}", "011100"},
      {"{{?_Help_}}", "011100"},
      {"{{?Name}}", "011100"},
      {"{{?Name<{YYYY}>}}", "011100"},
      {"{{?Name<{/Python x}>}}", "001100"},
      {"{{?C(a|b)}}", "011100"},
      {"{{?C(a|b)<{a/b}>}}", "001100"},
      {"{{?O(1:y|0:n)}}", "011100"},
      {"{{?O(1:y|0:n)<{/Shell x}>}}", "001100"},
      {"{/Python x}", "001100"},
      {"{/Shell}", "001100"},
      {"{img/a.png}", "001100"},
      {"{/Uppercase x}", "011110"},
      {"{/Uppercase {tab}}", "011100"},
      {"{/Left {/Ruby x}}", "001100"},
      {"{{x=#1+2}}", "011110"},
      {"{{x=#{{?A}}}}", "011100"},
      {"{{x={tab}}}", "011100"},
      {"{{x=1}}", "011110"},
      {"{({YYYY})}", "011110"},
      {"{({tab})}", "011100"},
      {"{[{/Perl x}]}", "001100"},
      {"a {YYYY} b", "011110"},
      {"a {tab} b", "011100"},
      {"a {/PHP x} {tab}", "001100"},
  };
  for (const auto& c : cases) EXPECT_EQ(validity(*parse_lang_text(c.marker)), c.valid) << c.marker;

  // Nodes built without their child (no parser builds them) are valid, but cannot evaluate.
  QuillomatLangEvaluationContext context;
  const lang_node_ptr childless[] = {
      std::make_unique<QuillomatUppercase>(nullptr),
      std::make_unique<QuillomatLeftRight>(nullptr, true),
      std::make_unique<QuillomatCalculation>("x", nullptr),
      std::make_unique<QuillomatVariableAssignment>("x", nullptr),
      std::make_unique<QuillomatLangDateBundle>("{()}", nullptr),
      std::make_unique<QuillomatLangCodeBundle>("{[]}", nullptr),
  };
  for (const auto& node : childless) {
    EXPECT_EQ(validity(*node), "011110") << node->to_text();
    EXPECT_FALSE(node->can_evaluate(context)) << node->to_text();
  }
  const QuillomatLangSequence empty{{}};
  EXPECT_EQ(validity(empty), "011110");
  EXPECT_TRUE(empty.can_evaluate(context));
  EXPECT_EQ(empty.to_text(), "");
}

TEST(LangNodes, CanEvaluateByPassAndSuppliedValues) {
  // The columns: first pass; second pass; second pass with values; preview with values;
  // first pass with values.
  const auto make = [](bool first_pass, bool preview, bool values) {
    QuillomatLangEvaluationContext context;
    context.first_pass = first_pass;
    context.preview = preview;
    // Initial variables alone never count as supplied.
    context.initial_variables[{"clipboard", "general"}] = "initial";
    context.initial_variables[{"placeholders", "Name"}] = "initial";
    if (values) {
      context.updated_variables[{"clipboard", "general"}] = "clip";
      context.updated_variables[{"placeholders", "Name"}] = "Ann";
      context.updated_variables[{"placeholders", "C"}] = "a";
    }
    return context;
  };
  const QuillomatLangEvaluationContext contexts[] = {
      make(true, false, false), make(false, false, false), make(false, false, true),
      make(false, true, true),  make(true, false, true),
  };
  const struct {
    std::string marker;
    std::string can;  // one character per context
  } cases[] = {
      {"plain", "11111"},
      {"{^}", "11111"},
      {"{paste}", "11111"},
      {"{tab}", "11111"},
      {"{delay:1}", "11111"},
      {"{\"sig\"}", "11111"},
      {"{YYYY}", "11111"},
      {"{WW}", "11111"},
      {"{Z}", "11111"},
      {"{{x}}", "11111"},
      {"{clip}", "00101"},
      {"{{?Name}}", "00110"},
      {"{{?Other}}", "00000"},
      {"{{?C(a|b|...)}}", "00110"},
      {"{{?Name(1:y|0:n)}}", "00110"},
      {"{{?--}}", "01110"},
      {"{{?*Heading*}}", "01110"},
      {"{{?_Help_}}", "01110"},
      {"{/Python x}", "11101"},
      {"{img/a.png}", "11101"},
      {"{/Uppercase {clip}}", "00101"},
      {"{{x={{?Name}}}}", "00110"},
      {"{{#{{?Name}}+1}}", "00110"},
      {"{({{?Name}})}", "00110"},
      {"{[{clip}]}", "00101"},
      {"a {{?Name}} {clip}", "00100"},
  };
  for (const auto& c : cases) {
    const auto node = parse_lang_text(c.marker);
    std::string can;
    for (const auto& context : contexts) can += node->can_evaluate(context) ? '1' : '0';
    EXPECT_EQ(can, c.can) << c.marker;
  }
}

TEST(LangNodes, ClipboardWritesOneMarkerWhateverItsName) {
  for (const std::string name : {"general", "find", "drag"})
    EXPECT_EQ(QuillomatClipboard(name).to_text(), "{clip}");
}


}  // namespace
}  // namespace quillomat::internal
