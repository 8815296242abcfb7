#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/Logger.h"
#include "foundation/StringUtilsUnicode.h"
#include "lang/QuillomatLangContext.h"
#include "lang/QuillomatLangNodes.h"
#include "lang/QuillomatLangParser.h"
#include "support/LogCapture.h"

namespace quillomat::internal {
namespace {

// Stands in for an input field: on the first pass it leaves its marker for the host, records
// the marker's byte range and counts it; with a supplied value it gives the value.
class FormField final : public QuillomatLangNode {
 public:
  explicit FormField(std::string label) : label(std::move(label)) {}
  bool can_evaluate(const QuillomatLangEvaluationContext& context) const override {
    return !context.first_pass && lookup_input_field_value(context, label).has_value();
  }
  std::string to_text() const override { return "{{?" + label + "}}"; }
  QuillomatLangEvaluationResult evaluate(QuillomatLangEvaluationContext& context) const override {
    std::string value = lookup_input_field_value(context, label).value_or("");
    context.output_position += value.size();
    return {context.uuid, std::move(value)};
  }
  QuillomatLangEvaluationResult to_unevaluated_text(
      QuillomatLangEvaluationContext& context) const override {
    register_input_field(context, label);
    std::string marker = to_text();
    const std::uint64_t begin = context.output_position;
    context.output_position += marker.size();
    record_unevaluated_range(context, begin, context.output_position);
    ++context.unevaluated_interactive_count;
    return {context.uuid, std::move(marker)};
  }
  boost::json::value to_json(boost::json::storage_ptr) const override { return {}; }

  std::string label;
};

lang_node_ptr literal(std::string text) {
  return std::make_unique<QuillomatLangLiteral>(std::move(text));
}

// "Grüße, {{?Name}} aus {{?Ort}} 👋🏽!" as a tree.
lang_node_ptr greeting() {
  lang_node_list nodes;
  nodes.push_back(literal("Gr\u00FC\u00DFe, "));
  nodes.push_back(std::make_unique<FormField>("Name"));
  nodes.push_back(literal(" aus "));
  nodes.push_back(std::make_unique<FormField>("Ort"));
  nodes.push_back(literal(" \U0001F44B\U0001F3FD!"));
  return std::make_unique<QuillomatLangSequence>(std::move(nodes));
}

QuillomatLangEvaluationContext first_pass_context() {
  QuillomatLangEvaluationContext context;
  context.uuid = random_uuid();
  context.first_pass = true;
  return context;
}

// What the caller does before the second pass with the context the host sent back.
void prepare_second_pass(QuillomatLangEvaluationContext& context) {
  context.unevaluated_positions.clear();
  context.unevaluated_grapheme_positions.clear();
  context.unevaluated_interactive_count = 0;
  context.output_position = 0;
  context.first_pass = false;
}

TEST(EvaluateLangRoot, LiteralGivesItsTextAndCountsItsBytes) {
  auto context = first_pass_context();
  const auto result = evaluate_lang_root(*literal("h\u00E9llo"), context);
  EXPECT_EQ(result.text, "h\u00E9llo");
  EXPECT_TRUE(result.uuid == context.uuid);
  EXPECT_EQ(context.output_position, 6u);
  EXPECT_TRUE(context.unevaluated_positions.empty());
  EXPECT_TRUE(context.unevaluated_grapheme_positions.empty());

  // A parsed tree is not changed by evaluating it: the second run gives the same text.
  const auto tree = parse_lang_text("a.}b{.c");
  EXPECT_EQ(evaluate_lang_root(*tree, context).text, "a}b{c");
  EXPECT_EQ(evaluate_lang_root(*tree, context).text, "a}b{c");
  EXPECT_EQ(context.output_position, 6u + 5u + 5u);
}

TEST(EvaluateLangRoot, TwoPassesOverAForm) {
  const auto root = greeting();
  auto context = first_pass_context();

  // First pass: the fields stay markers, with their byte and grapheme ranges and count.
  const auto first = evaluate_lang_root(*root, context);
  const std::string prefix = "Gr\u00FC\u00DFe, ";  // 9 bytes, 7 graphemes
  EXPECT_EQ(first.text, prefix + "{{?Name}} aus {{?Ort}} \U0001F44B\U0001F3FD!");
  using range = lang_output_range;
  EXPECT_EQ(std::vector<range>(context.unevaluated_positions.begin(),
                               context.unevaluated_positions.end()),
            (std::vector<range>{{9, 18}, {23, 31}}));
  EXPECT_EQ(std::vector<range>(context.unevaluated_grapheme_positions.begin(),
                               context.unevaluated_grapheme_positions.end()),
            (std::vector<range>{{7, 16}, {21, 29}}));
  EXPECT_EQ(context.unevaluated_interactive_count, 2);
  EXPECT_EQ(context.output_position, first.text.size());
  EXPECT_EQ(context.initial_variables.count(variable_key("placeholders", "Name")), 1u);
  EXPECT_EQ(context.initial_variables.count(variable_key("placeholders", "Ort")), 1u);

  // The host answers one field only. Outside preview every part stays as in the first pass.
  context.updated_variables[{"placeholders", "Name"}] = "Ann";
  prepare_second_pass(context);
  const auto partial = evaluate_lang_root(*root, context);
  EXPECT_EQ(partial.text, first.text);
  EXPECT_EQ(context.unevaluated_interactive_count, 2);

  // In preview the sequence evaluates every child it can.
  prepare_second_pass(context);
  context.preview = true;
  const auto preview = evaluate_lang_root(*root, context);
  EXPECT_EQ(preview.text, prefix + "Ann aus {{?Ort}} \U0001F44B\U0001F3FD!");
  EXPECT_EQ(std::vector<range>(context.unevaluated_positions.begin(),
                               context.unevaluated_positions.end()),
            (std::vector<range>{{17, 25}}));
  EXPECT_EQ(std::vector<range>(context.unevaluated_grapheme_positions.begin(),
                               context.unevaluated_grapheme_positions.end()),
            (std::vector<range>{{15, 23}}));
  EXPECT_EQ(context.unevaluated_interactive_count, 1);

  // Both answered: the whole tree evaluates, nothing is left for the host.
  context.updated_variables[{"placeholders", "Ort"}] = "Bern";
  prepare_second_pass(context);
  context.preview = false;
  const auto second = evaluate_lang_root(*root, context);
  EXPECT_EQ(second.text, prefix + "Ann aus Bern \U0001F44B\U0001F3FD!");
  EXPECT_TRUE(context.unevaluated_positions.empty());
  EXPECT_TRUE(context.unevaluated_grapheme_positions.empty());
  EXPECT_EQ(context.unevaluated_interactive_count, 0);
  EXPECT_EQ(context.output_position, second.text.size());
}

TEST(EvaluateLangRoot, GraphemeRangesDropEmptyOnesAndStaleOnes) {
  auto context = first_pass_context();
  context.unevaluated_grapheme_positions.emplace_back(100, 200);  // from an earlier run
  context.unevaluated_positions.emplace_back(3, 3);               // an empty range
  context.unevaluated_positions.emplace_back(0, 3);
  context.unevaluated_positions.emplace_back(50, 60);             // beyond the text
  evaluate_lang_root(*literal("e\u0301x"), context);              // e + combining acute, x
  EXPECT_EQ(std::vector<lang_output_range>(context.unevaluated_grapheme_positions.begin(),
                                           context.unevaluated_grapheme_positions.end()),
            (std::vector<lang_output_range>{{0, 1}}));
}

// Ranges in any order, across clusters, inside code points and beyond the text: the same
// grapheme ranges as converting each on its own.
TEST(EvaluateLangRoot, GraphemeRangesAsEachRangeOnItsOwn) {
  const std::string units[] = {"a", " ", "e\u0301", "\U0001F1E9\U0001F1EA", "\U0001F469\u200D",
                               "\U0001F4BB", "\r", "\n", "\u1100\u1161", "\xE2\x86", "\x80",
                               "{{?a}}", "\u0915\u094D"};
  std::uint32_t state = 4242;
  const auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  for (int round = 0; round < 300; ++round) {
    std::string text;
    for (std::size_t i = next() % 30; i > 0; --i) text += units[next() % std::size(units)];
    auto context = first_pass_context();
    std::vector<lang_output_range> expected;
    for (std::size_t i = next() % 8; i > 0; --i) {
      const std::uint64_t begin = next() % (text.size() + 3);
      const std::uint64_t end = next() % 4 ? begin + next() % 12 : next() % (text.size() + 3);
      context.unevaluated_positions.emplace_back(begin, end);
      const auto g = grapheme_range_from_byte_range(text, {begin, end});
      if (g.first != g.last) expected.emplace_back(g.first, g.last);
    }
    evaluate_lang_root(*literal(text), context);
    ASSERT_EQ(std::vector<lang_output_range>(context.unevaluated_grapheme_positions.begin(),
                                             context.unevaluated_grapheme_positions.end()),
              expected)
        << text;
  }

  // Many ranges over a long output, converted in one walk: x with a combining acute (one
  // cluster of three bytes) before each six-byte marker.
  const std::size_t markers = 100000;
  std::string text;
  auto context = first_pass_context();
  std::vector<lang_output_range> expected;
  for (std::size_t i = 0; i < markers; ++i) {
    text += "x\u0301{{?a}}";
    context.unevaluated_positions.emplace_back(9 * i + 3, 9 * i + 9);
    expected.emplace_back(7 * i + 1, 7 * i + 7);
  }
  evaluate_lang_root(*literal(text), context);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(),
                         context.unevaluated_grapheme_positions.begin(),
                         context.unevaluated_grapheme_positions.end()));
}

TEST(LangVariables, LookupsAndScopes) {
  QuillomatLangEvaluationContext context;
  context.initial_variables[{"predefined", "dayDelta"}] = "";
  context.initial_variables[{"expansion", "x"}] = "initial x";
  context.initial_variables[{"clipboard", "general"}] = "initial clip";
  context.initial_variables[{"placeholders", "Name"}] = "initial name";
  context.updated_variables[{"clipboard", "find"}] = "found";

  EXPECT_EQ(lookup_lang_variable(context, "dayDelta"), std::optional<std::string>(""));
  EXPECT_EQ(lookup_lang_variable(context, "x"), std::optional<std::string>("initial x"));
  EXPECT_EQ(lookup_lang_variable(context, "general"), std::nullopt);  // not a variable scope
  EXPECT_EQ(lookup_lang_variable(context, "missing"), std::nullopt);
  EXPECT_EQ(lookup_clipboard_value(context, "general"), std::nullopt);  // initial only
  EXPECT_EQ(lookup_clipboard_value(context, "find"), std::optional<std::string>("found"));
  EXPECT_EQ(lookup_input_field_value(context, "Name"), std::nullopt);

  // A predefined name is stored under "predefined", any other under "expansion"; updated
  // values come before initial ones.
  const test::LogCapture log(spdlog::level::debug);
  const auto level = logger().level();
  logger().set_level(spdlog::level::debug);
  upsert_variable_value(context, "dayDelta", "1");
  upsert_variable_value(context, "x", "first");
  upsert_variable_value(context, "x", "second");
  logger().set_level(level);
  EXPECT_EQ(context.updated_variables.at({"predefined", "dayDelta"}), "1");
  EXPECT_EQ(context.updated_variables.at({"expansion", "x"}), "second");
  EXPECT_EQ(lookup_lang_variable(context, "x"), std::optional<std::string>("second"));
  EXPECT_TRUE(log.contains("insert variable predefined::dayDelta=1"));
  EXPECT_TRUE(log.contains("insert variable expansion::x=first"));
  EXPECT_TRUE(log.contains("assign variable expansion::x=second"));

  // A predefined value set by the template wins over an expansion variable of the same name.
  context.updated_variables[{"expansion", "dayDelta"}] = "7";
  EXPECT_EQ(lookup_lang_variable(context, "dayDelta"), std::optional<std::string>("1"));

  // Registering a field keeps a value that is already there.
  register_input_field(context, "Name");
  register_input_field(context, "City");
  EXPECT_EQ(context.initial_variables.at({"placeholders", "Name"}), "initial name");
  EXPECT_EQ(context.initial_variables.at({"placeholders", "City"}), "");
}

TEST(LangVariables, UpdatedVariablesForStoring) {
  QuillomatLangEvaluationContext context;
  context.updated_variables[{"placeholders", "Name"}] = "Ann";
  context.updated_variables[{"expansion", "x"}] = "1";
  context.updated_variables[{"clipboard", "general"}] = "clip";

  EXPECT_EQ(get_updated_variables(context), context.updated_variables);

  context.rule_uuid = uuid_from_str("4df837fa-f05e-11f0-bc7e-479a1374da8e");
  const variable_map expected{{{"4df837fa-f05e-11f0-bc7e-479a1374da8e", "Name"}, "Ann"},
                              {{"expansion", "x"}, "1"},
                              {{"clipboard", "general"}, "clip"}};
  EXPECT_EQ(get_updated_variables(context), expected);
}

TEST(StripReturnArrows, RemovesArrowsOutsideKeyMarkers) {
  const auto repeat = [](std::string_view unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
  };
  const struct {
    std::string text, stripped;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a\u21A9b", "ab"},
      {"a\u21A9\nb", "ab"},
      {"a\u21A9\r\nb", "ab"},
      {"a\u21A9\rb", "a\rb"},
      {"a\u21A9\n\nb", "a\nb"},
      {"\u21A9\u21A9", ""},
      {"{key:\u21A9}\u21A9", "{key:\u21A9}"},
      {"{key#\u21A9\n}", "{key#\u21A9\n}"},
      {"{delay:\u21A9}x", "{delay:\u21A9}x"},
      {"{key:\u21A9", "{key:"},            // no marker: the arrow goes
      {"{YYYY\u21A9}", "{YYYY}"},
      {"\xE2\x86\xFF", "\xE2\x86\xFF"},     // ill-formed bytes are copied
      // Many key markers that never close, in linear time; one closing brace at the end
      // makes the first of them a marker that runs to it.
      {repeat("{key#\u21A9", 200000), repeat("{key#", 200000)},
      {repeat("{delay:\u21A9", 200000), repeat("{delay:", 200000)},
      {repeat("{delay:\u21A9", 200000) + "}", repeat("{delay:\u21A9", 200000) + "}"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_return_arrows(c.text), c.stripped) << c.text;
}

}  // namespace
}  // namespace quillomat::internal
