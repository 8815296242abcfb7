// The evaluation and expansion exports on an initialised core, with the matcher's tables
// and nested abbreviations for real.

#include <malloc.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "core/QuillomatCoreContext.h"
#include "core/QuillomatCoreEvaluation.h"
#include "core/QuillomatCoreLifecycle.h"
#include "match/ExpansionFixture.h"
#include "quillomat/quillomat.h"
#include "support/LogCapture.h"
#include "support/TestFiles.h"

namespace quillomat {
namespace {

namespace fs = std::filesystem;
using namespace test;

class CoreEvaluation : public test::BaseDirectoryTest {
 protected:
  void SetUp() override {
    BaseDirectoryTest::SetUp();
    ASSERT_EQ(set_quillomat_base_dirs_without_synced_dirs(base_.string().c_str()), 0);
    QuillomatModel model = *internal::core_context().model;
    matcher_set(model, 1, 1.0, expand_mode::at_word_break, case_mode::apply);
    matcher_rule(model, 11, 1, "sig", "Best, {\"name\"}{tab}");
    matcher_rule(model, 12, 1, "name", "Ann");
    matcher_rule(model, 13, 1, "var", "{{greeting=hello}}{{greeting}}");
    matcher_rule(model, 14, 1, "sign", "signature");
    install(std::move(model));
  }
  static void install(QuillomatModel model) {
    finish(model);
    QuillomatCoreContext& c = internal::core_context();
    std::lock_guard lock(c.core_mutex);
    c.model = std::make_shared<const QuillomatModel>(std::move(model));
    internal::install_expansion_model(c);
    internal::publish_snapshot(c);
  }
};

struct expansion_call {
  std::string text;
  char rule[40] = "untouched";
  char mime[256] = "untouched";
  char context[40] = "untouched";
  std::uint64_t counts[5] = {7, 7, 7, 7, 7};
  std::size_t n = 0;
};

expansion_call find_and_expand(const char* typed, const char* application = "*") {
  expansion_call call;
  call.n = ::find_and_expand_abbreviation(typed, application, nullptr, 0, call.rule, call.mime, call.context,
                                        &call.counts[0], &call.counts[1], &call.counts[2], &call.counts[3],
                                        &call.counts[4]);
  if (call.n == 0) return call;
  std::string buffer(call.n, '\0');
  const std::size_t again = ::find_and_expand_abbreviation(typed, application, buffer.data(), buffer.size(), nullptr,
                                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(again, call.n);
  call.text = buffer.substr(0, buffer.size() - 1);
  return call;
}

TEST_F(CoreEvaluation, FindAndExpandNestsAppliesCaseAndCounts) {
  const expansion_call call = find_and_expand("Regards SIG ");
  ASSERT_GT(call.n, 0u);
  EXPECT_EQ(call.text, "BEST, ANN{tab}");
  EXPECT_EQ(std::string(call.rule), to_string(uuid_n(11)));
  EXPECT_EQ(std::string(call.mime), "text/plain");
  EXPECT_EQ(call.counts[0], 8u);  // bytes before
  EXPECT_EQ(call.counts[1], 1u);  // bytes after
  EXPECT_EQ(call.counts[3], 14u);
  EXPECT_EQ(internal::core_context().expansion_stats.size(), 1u);
}

TEST_F(CoreEvaluation, NoRuleFoundLeavesTheOutputsUntouched) {
  const expansion_call call = find_and_expand("nothing here ");
  EXPECT_EQ(call.n, 0u);
  EXPECT_STREQ(call.rule, "untouched");
  EXPECT_STREQ(call.mime, "untouched");
  EXPECT_EQ(call.counts[0], 7u);
  EXPECT_EQ(internal::core_context().expansion_stats.size(), 0u);
}

TEST_F(CoreEvaluation, PreviewsAndUnchangedInputCountNothing) {
  const std::string rule = to_string(uuid_n(14));
  char buffer[64];
  ASSERT_GT(::preview_abbreviation("sign ", "*", rule.c_str(), buffer, sizeof buffer, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr),
            0u);
  EXPECT_STREQ(buffer, "signature");
  const std::string missing = to_string(uuid_n(99));
  ::expand_abbreviation("sign ", "*", missing.c_str(), buffer, sizeof buffer, nullptr, nullptr, nullptr, nullptr,
                      nullptr, nullptr, nullptr);
  EXPECT_STREQ(buffer, "sign ");
  EXPECT_EQ(internal::core_context().expansion_stats.size(), 0u);
  ::expand_abbreviation("sign ", "*", "not-a-uuid", buffer, sizeof buffer, nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr, nullptr);
  EXPECT_STREQ(buffer, "rule UUID not-a-uuid is malformed");
  ::expand_abbreviation("sign ", "*", rule.c_str(), buffer, sizeof buffer, nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr, nullptr);
  EXPECT_STREQ(buffer, "signature");
  EXPECT_EQ(internal::core_context().expansion_stats.size(), 1u);
}

TEST_F(CoreEvaluation, ApplicableRulesAsUuids) {
  char a[40], b[40], c[40] = "untouched";
  char* outs[] = {a, b, c};
  EXPECT_EQ(::find_applicable_abbreviations("x sig", "*", nullptr, 3), 2u);
  EXPECT_EQ(::find_applicable_abbreviations("x sig", "*", outs, 3), 2u);
  EXPECT_EQ(std::string(a), to_string(uuid_n(11)));
  EXPECT_EQ(std::string(b), to_string(uuid_n(14)));
  EXPECT_EQ(std::string(c), to_string(nil_uuid()));
}

TEST_F(CoreEvaluation, EvaluationContextsAndVariables) {
  char context_uuid[40] = {};
  const char* input = "{{greeting=hi}}{{greeting}} there";
  const std::size_t n = ::evaluate_quillomat_lang(input, "*", "", nullptr, 0, context_uuid);
  std::string text(n, '\0');
  ::evaluate_quillomat_lang(input, "*", "", text.data(), text.size(), nullptr);
  EXPECT_STREQ(text.c_str(), "hi there");
  std::string json(::get_evaluation_context(context_uuid, nullptr, 0), '\0');
  ::get_evaluation_context(context_uuid, json.data(), json.size());
  EXPECT_NE(json.find(context_uuid), std::string::npos);
  char missing[80];
  ::get_evaluation_context(to_string(uuid_n(5)).c_str(), missing, sizeof missing);
  EXPECT_EQ(std::string(missing), "evaluation context " + to_string(uuid_n(5)) + " not found");
  // The assignment reached the model's variables.
  const auto snapshot = internal::current_snapshot();
  bool saved = false;
  for (const auto& [uuid, variable] : snapshot->model->variables) saved |= variable.name == "greeting";
  EXPECT_TRUE(saved);
  std::string created(::create_evaluation_context(to_string(uuid_n(11)).c_str(), nullptr, 0), '\0');
  ::create_evaluation_context(to_string(uuid_n(11)).c_str(), created.data(), created.size());
  EXPECT_NE(created.find(to_string(uuid_n(11))), std::string::npos);
}

// New contexts start from the variables of the model published last, also when only the
// variables changed since the previous expansion.
TEST_F(CoreEvaluation, NewContextsSeeEverySavedVariable) {
  auto evaluate = [](const char* input) {
    char buffer[64];
    ::evaluate_quillomat_lang(input, "*", "", buffer, sizeof buffer, nullptr);
    return std::string(buffer);
  };
  for (const char* value : {"hi", "ho", "hey"}) {
    SCOPED_TRACE(value);
    evaluate((std::string("{{greeting=") + value + "}}").c_str());
    EXPECT_EQ(evaluate("[{{greeting}}]"), std::string("[") + value + "]");
    EXPECT_EQ(find_and_expand("x var ").text, "hello");
    EXPECT_EQ(evaluate("[{{greeting}}]"), "[hello]");
  }
}

struct evaluation_call {
  std::string text;
  std::string context_uuid;
};

evaluation_call evaluate_with(const std::string& input, const std::string& context_json) {
  char uuid[40] = {};
  const std::size_t n = ::evaluate_quillomat_lang(input.c_str(), "*", context_json.c_str(), nullptr, 0, uuid);
  std::string text(n, '\0');
  ::evaluate_quillomat_lang(input.c_str(), "*", context_json.c_str(), text.data(), text.size(), nullptr);
  text.pop_back();
  return {text, uuid};
}

boost::json::object kept_context(const std::string& uuid) {
  std::string json(::get_evaluation_context(uuid.c_str(), nullptr, 0), '\0');
  ::get_evaluation_context(uuid.c_str(), json.data(), json.size());
  json.pop_back();
  boost::json::value value = boost::json::parse(json);
  EXPECT_TRUE(value.is_object()) << json;
  return value.is_object() ? value.as_object() : boost::json::object{};
}

// A host shows a form, sends the filled values back with the context it was given, and saves
// them; a later evaluation starts from what was saved.
TEST_F(CoreEvaluation, InputFormRoundTrip) {
  const std::string form = "{{?Name}} {^}";
  const evaluation_call first = evaluate_with(form, "");
  EXPECT_EQ(first.text, form);
  boost::json::object expected = kept_context(first.context_uuid);
  EXPECT_EQ(expected.at("uuid"), boost::json::value(first.context_uuid));
  EXPECT_EQ(expected.at("unevaluated_positions"), boost::json::parse("[[0,9],[10,13]]"));
  EXPECT_EQ(expected.at("unevaluated_grapheme_positions"), boost::json::parse("[[0,9],[10,13]]"));
  EXPECT_EQ(expected.at("unevaluated_interactive_count"), 1);
  EXPECT_EQ(expected.at("initial_variables").at("placeholders"), boost::json::parse(R"({"Name":""})"));

  // The second pass keeps the document's UUID; only its own markers are left for the host.
  boost::json::object filled = expected;
  filled["updated_variables"] = boost::json::parse(R"({"placeholders":{"Name":"Bob"}})");
  const evaluation_call second = evaluate_with(form, boost::json::serialize(filled));
  EXPECT_EQ(second.text, "Bob {^}");
  EXPECT_EQ(second.context_uuid, first.context_uuid);
  expected["updated_variables"] = filled["updated_variables"];
  expected["unevaluated_positions"] = boost::json::parse("[[4,7]]");
  expected["unevaluated_grapheme_positions"] = boost::json::parse("[[4,7]]");
  expected["unevaluated_interactive_count"] = 0;
  // The newer context of that UUID is the one found.
  EXPECT_EQ(kept_context(first.context_uuid), expected);

  EXPECT_EQ(::save_context_variables(first.context_uuid.c_str(), false), 1);
  const evaluation_call third = evaluate_with("{{?Name}}", "");
  EXPECT_NE(third.context_uuid, first.context_uuid);
  EXPECT_EQ(kept_context(third.context_uuid).at("initial_variables").at("placeholders"),
            boost::json::parse(R"({"Name":"Bob"})"));

  // A document without its UUID gets a new one, and the same reset.
  boost::json::object anonymous = filled;
  anonymous["uuid"] = "00000000-0000-0000-0000-000000000000";
  const evaluation_call nil_pass = evaluate_with(form, boost::json::serialize(anonymous));
  EXPECT_EQ(nil_pass.text, "Bob {^}");
  ASSERT_EQ(nil_pass.context_uuid.size(), 36u);
  EXPECT_NE(nil_pass.context_uuid, "00000000-0000-0000-0000-000000000000");
  EXPECT_NE(nil_pass.context_uuid, first.context_uuid);
  expected["uuid"] = nil_pass.context_uuid;
  EXPECT_EQ(kept_context(nil_pass.context_uuid), expected);
}

// A template may set at most 16 MiB of variables per scope: what would go beyond is refused,
// and contexts made afterwards share what is stored instead of copying it.
TEST_F(CoreEvaluation, VariablesCannotFloodTheProcess) {
  // Two of these fit, the third is refused (the benchmark has the 246-byte template of 16 MiB
  // values).
  std::string flood = "{{a={/Repeat 4194304|ab}}}";
  for (char name = 'b'; name <= 'u'; ++name) flood += std::string("{{") + name + "={{a}}}}";
  test::LogCapture log;
  EXPECT_EQ(evaluate_with(flood, "").text, "");
  EXPECT_TRUE(log.contains("refused"));
  std::size_t stored = 0;
  for (const auto& [uuid, variable] : internal::current_snapshot()->model->variables)
    if (variable.scope == "expansion") stored += variable.value.size();
  EXPECT_EQ(stored, std::size_t{16} << 20);
  EXPECT_EQ(evaluate_with("hello {{zz}}", "").text, "hello ");
  // A later evaluation adds nothing past the limit either.
  EXPECT_EQ(evaluate_with("{{more=x}}{{more}}", "").text, "x");
  EXPECT_TRUE(log.contains("not stored"));
  for (const auto& [uuid, variable] : internal::current_snapshot()->model->variables)
    EXPECT_NE(variable.name, "more");
}

// Every expansion and evaluation makes a context with a UUID of its own. Once the context has
// left the ring nothing of it stays: an interned UUID would stay for the rest of the process
// (about 64 bytes a call, some 2.5 MB for the calls below).
TEST_F(CoreEvaluation, ContextUuidsAreReleasedWithTheirContexts) {
  auto round = [] {
    EXPECT_EQ(find_and_expand("x sign ").text, "signature");
    char out[16];
    ::evaluate_quillomat_lang("{/Upper hi}", "*", "", out, sizeof out, nullptr);
  };
  for (int i = 0; i < 1000; ++i) round();
  const std::size_t before = ::mallinfo2().uordblks;
  for (int i = 0; i < 20000; ++i) round();
  const std::size_t after = ::mallinfo2().uordblks;
  EXPECT_LT(after, before + 128 * 1024) << "heap in use grew from " << before << " to " << after;
}

TEST_F(CoreEvaluation, TemplateTextExports) {
  EXPECT_EQ(contains_quillomat_lang("a {clip}"), 1);
  EXPECT_EQ(contains_quillomat_lang("plain"), 0);
  std::string json(quillomat_lang_to_json("x{tab}", nullptr, 0), '\0');
  quillomat_lang_to_json("x{tab}", json.data(), json.size());
  std::string back(quillomat_lang_from_json(json.c_str(), nullptr, 0), '\0');
  quillomat_lang_from_json(json.c_str(), back.data(), back.size());
  EXPECT_STREQ(back.c_str(), "x{tab}");
  // A line count that is no 32-bit number names the field and the value.
  std::string failed(quillomat_lang_to_json("{{?N//#99999999999}}", nullptr, 0), '\0');
  quillomat_lang_to_json("{{?N//#99999999999}}", failed.data(), failed.size());
  EXPECT_NE(failed.find("number_of_lines \"99999999999\""), std::string::npos) << failed;
}

// Expanding and evaluating threads while another re-initialises (run under TSan too).
TEST_F(CoreEvaluation, ThreadsExpandWhileTheCoreReinitialises) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        char buffer[64];
        // Results may come from either side of a re-initialisation: only safety is checked.
        ::find_and_expand_abbreviation("x sign ", "*", buffer, sizeof buffer, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr);
        ::evaluate_quillomat_lang("{{a=1}}{{a}}", "*", "", buffer, sizeof buffer, nullptr);
        char a[40];
        char* outs[] = {a};
        ::find_applicable_abbreviations("x si", "*", outs, 1);
      }
    });
  }
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(set_quillomat_base_dirs_without_synced_dirs(base_.string().c_str()), 0);
    // Under the core mutex, as every writer of the model: the expanding threads save
    // variables into it meanwhile, and the copy shares its string pool.
    QuillomatCoreContext& c = internal::core_context();
    std::lock_guard lock(c.core_mutex);
    QuillomatModel model = *c.model;
    matcher_set(model, 1, 1.0, expand_mode::at_word_break);
    matcher_rule(model, 14, 1, "sign", "signature");
    finish(model);
    c.model = std::make_shared<const QuillomatModel>(std::move(model));
    internal::install_expansion_model(c);
    internal::publish_snapshot(c);
  }
  stop = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(find_and_expand("x sign ").text, "signature");
}

}  // namespace
}  // namespace quillomat
