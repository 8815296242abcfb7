/*
 * Times the template language: parsing short and 10 KB templates, splitting text, and evaluating
 * node trees. The parser's times can be read against a plain copy and a regular expression scan of
 * the same 10 KB text. Evaluation is measured on a hand-built form that goes through two passes
 * and on a parsed tree of literals, and a last group adds the steps of a whole expansion together.
 * Texts are built before the timed loops.
 */
#include <benchmark/benchmark.h>

#include <string>

#include <boost/regex.hpp>

#include "lang/QuillomatLangContext.h"
#include "lang/QuillomatLangNodes.h"
#include "lang/QuillomatLangParser.h"

namespace {

using namespace quillomat;
using namespace quillomat::internal;

// Contains a character outside ASCII, so the parser also meets a multi-byte sequence among short
// markers.
const std::string signature =
    "Best regards,\n{{name}}\nQuillomat Ltd. \u00B7 Bern, {DD}.{MM}.{YYYY}\n{^}";

const std::string form =
    "Dear {{?Name}},\n\nthank you for your order {{order=?Order number //#1}}.\n"
    "{{?Delivery(standard|express|...)}} delivery to {{?City<Bern>}}.\n{{?--}}\nKind regards";

// About 10 KB of prose with 50 markers of every common kind.
std::string ten_kb_template() {
  // The index i % 10 below walks through these in turn, so round 13 appends "{clip}". Adding a
  // kind means changing that 10 too.
  const char* markers[] = {"{YYYY}", "{{name}}", "{/Uppercase {{city}}}", "{clip}", "{tab}",
                           "{{?Field}}", "{{x=#1+2}}", "{\"sig\"}", "{({DD}.{MM})}", "{key:ctrl+v}"};
  const std::string prose =
      "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt "
      "ut labore et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco "
      "laboris nisi ut aliquip ex ea commodo consequat. ";
  std::string text;
  // The size is checked before each round, so the text ends with a complete round and runs
  // slightly over 10240 bytes.
  for (int i = 0; text.size() < 10 * 1024; ++i) {
    text += prose.substr(0, 200);
    if (i < 50) text += markers[i % 10];
  }
  return text;
}

// Plain text with 50 escaped braces and return arrows: a tree of literals only.
std::string ten_kb_literal_template() {
  std::string text;
  // With UTF-8 the first 25 rounds add 211 bytes each and the next 25 add 204, which makes 10375
  // bytes; the loop thus stops right after the fiftieth round.
  for (int i = 0; text.size() < 10 * 1024; ++i) {
    text += std::string(200, 'a' + i % 26);
    if (i < 25) text += " {.brace.} ";
    else if (i < 50) text += "\u21A9\n";
  }
  return text;
}

void BM_parse_lang_input_signature(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(parse_lang_input(signature, 1));
}
BENCHMARK(BM_parse_lang_input_signature);

void BM_parse_lang_input_form(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(parse_lang_input(form, 1));
}
BENCHMARK(BM_parse_lang_input_form);

void BM_parse_lang_input_10kb_50_markers(benchmark::State& state) {
  const std::string text = ten_kb_template();
  for (auto _ : state) benchmark::DoNotOptimize(parse_lang_input(text, 1));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_parse_lang_input_10kb_50_markers);

// References for the 10 KB template: copying it, and finding its brace pairs with a
// precompiled regular expression.
void BM_reference_copy_10kb(benchmark::State& state) {
  // Copying touches every byte once without interpreting it, a lower mark for anything that has to
  // read the whole template.
  const std::string text = ten_kb_template();
  for (auto _ : state) benchmark::DoNotOptimize(std::string(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_reference_copy_10kb);

void BM_reference_regex_scan_10kb(benchmark::State& state) {
  const std::string text = ten_kb_template();
  // Matches only pairs with no brace inside: "{/Uppercase {{city}}}" yields just {city}, and
  // "{({DD}.{MM})}" yields {DD} and {MM}. It is compiled before the loop, so only scanning is
  // timed.
  const boost::regex marker(R"(\{[^{}]*\})");
  for (auto _ : state) {
    std::size_t count = 0;
    for (boost::sregex_iterator it(text.begin(), text.end(), marker), end; it != end; ++it)
      ++count;
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_reference_regex_scan_10kb);

void BM_split_lang_text_10kb(benchmark::State& state) {
  const std::string text = ten_kb_template();
  for (auto _ : state) benchmark::DoNotOptimize(split_lang_text(text));
}
BENCHMARK(BM_split_lang_text_10kb);

// Stands in for an input field (its evaluation is built elsewhere): a marker and its range
// on the first pass, the supplied value on the second.
class BenchField final : public QuillomatLangNode {
 public:
  explicit BenchField(std::string label) : label(std::move(label)) {}
  // Both conditions are needed: on the first pass the answer is false even if a value is already
  // there, and on the second a field without a value still cannot be evaluated.
  bool can_evaluate(const QuillomatLangEvaluationContext& c) const override {
    return !c.first_pass && lookup_input_field_value(c, label).has_value();
  }
  std::string to_text() const override { return "{{?" + label + "}}"; }
  QuillomatLangEvaluationResult evaluate(QuillomatLangEvaluationContext& c) const override {
    std::string value = lookup_input_field_value(c, label).value_or("");
    // Positions count bytes, so "Ann" moves the output on by 3. The size must be read before the
    // value is moved into the result below.
    c.output_position += value.size();
    return {c.uuid, std::move(value)};
  }
  // Registers the field and puts its marker into the output, noting where it stands. If the output
  // is at 5, "{{?Name}}" is 9 bytes long and the recorded range is 5 to 14.
  QuillomatLangEvaluationResult to_unevaluated_text(QuillomatLangEvaluationContext& c) const override {
    register_input_field(c, label);
    std::string marker = to_text();
    // Taken before the position moves on, as it is the start of the recorded range.
    const auto begin = c.output_position;
    c.output_position += marker.size();
    record_unevaluated_range(c, begin, c.output_position);
    // Counts the fields still waiting for input; the form benchmark sets it back to zero before
    // the second pass.
    ++c.unevaluated_interactive_count;
    return {c.uuid, std::move(marker)};
  }
  // Yields a JSON null; no benchmark here turns this tree into JSON.
  boost::json::value to_json(boost::json::storage_ptr) const override { return {}; }
  std::string label;
};

lang_node_ptr form_tree() {
  // The list owns its nodes through unique pointers and is moved into the sequence, which then
  // holds the whole tree.
  lang_node_list nodes;
  nodes.push_back(std::make_unique<QuillomatLangLiteral>("Dear "));
  nodes.push_back(std::make_unique<BenchField>("Name"));
  nodes.push_back(std::make_unique<QuillomatLangLiteral>(",\n\nthank you for your order "));
  nodes.push_back(std::make_unique<BenchField>("Order number"));
  nodes.push_back(std::make_unique<QuillomatLangLiteral>(".\nDelivery to "));
  nodes.push_back(std::make_unique<BenchField>("City"));
  nodes.push_back(std::make_unique<QuillomatLangLiteral>(".\nKind regards, Gr\u00FC\u00DFe"));
  return std::make_unique<QuillomatLangSequence>(std::move(nodes));
}

// Both passes of a three-field form, each with its own context as the host sends it back.
void BM_evaluate_form_two_passes(benchmark::State& state) {
  const auto root = form_tree();
  const auto context = make_evaluation_context({}, nil_uuid(), nil_uuid(), "bench");
  for (auto _ : state) {
    // Copied from the untouched context, so every iteration starts with no registered fields or
    // values from the round before.
    auto first = context;
    benchmark::DoNotOptimize(evaluate_lang_root(*root, first));
    // Carries over what the first pass gathered; first must not be read after this.
    auto second = std::move(first);
    // What the first pass recorded about its output is cleared, because the second writes the text
    // again from position zero. first_pass has to become false, or BenchField::can_evaluate would
    // refuse every field.
    second.unevaluated_positions.clear();
    second.unevaluated_interactive_count = 0;
    second.output_position = 0;
    second.first_pass = false;
    // The second part of each key is a label from form_tree; the two must stay the same for a
    // field to find its value.
    second.updated_variables[{"placeholders", "Name"}] = "Ann";
    second.updated_variables[{"placeholders", "Order number"}] = "4711";
    second.updated_variables[{"placeholders", "City"}] = "Bern";
    benchmark::DoNotOptimize(evaluate_lang_root(*root, second));
    benchmark::DoNotOptimize(get_updated_variables(second));
  }
}
BENCHMARK(BM_evaluate_form_two_passes);

// A parsed 10 KB tree of literals evaluated in place.
void BM_evaluate_10kb_tree(benchmark::State& state) {
  const auto root = parse_lang_input(ten_kb_literal_template(), 1);
  auto context = make_evaluation_context({}, nil_uuid(), nil_uuid(), "bench");
  for (auto _ : state) {
    // One context serves all iterations, so the position is set back; otherwise it would keep
    // growing from round to round.
    context.output_position = 0;
    benchmark::DoNotOptimize(evaluate_lang_root(*root, context));
  }
}
BENCHMARK(BM_evaluate_10kb_tree);

// What an expansion of that template costs end to end: pre-pass, parse, context, evaluation.
void BM_expand_10kb_literal_template(benchmark::State& state) {
  const std::string text = ten_kb_literal_template();
  for (auto _ : state) {
    // Everything from here on is repeated per iteration, unlike BM_evaluate_10kb_tree, which
    // parses once and skips this step altogether.
    const std::string stripped = strip_return_arrows(text);
    const auto root = parse_lang_input(stripped, 1);
    auto context = make_evaluation_context({}, nil_uuid(), nil_uuid(), "bench");
    benchmark::DoNotOptimize(evaluate_lang_root(*root, context));
    benchmark::DoNotOptimize(get_updated_variables(context));
  }
}
BENCHMARK(BM_expand_10kb_literal_template);

void BM_make_evaluation_context(benchmark::State& state) {
  // Also contained in each round of BM_expand_10kb_literal_template, so this figure shows how much
  // of that time goes into the context alone.
  for (auto _ : state)
    benchmark::DoNotOptimize(make_evaluation_context({}, nil_uuid(), nil_uuid(), "bench"));
}
BENCHMARK(BM_make_evaluation_context);

}  // namespace
