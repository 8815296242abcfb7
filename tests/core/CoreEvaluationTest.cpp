// The evaluation and expansion exports on an initialised core, with the matcher's tables
// and nested abbreviations for real.

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/QuillomatCoreContext.h"
#include "core/QuillomatCoreEvaluation.h"
#include "core/QuillomatCoreLifecycle.h"
#include "match/ExpansionFixture.h"
#include "quillomat/quillomat.h"
#include "support/LogCapture.h"

namespace quillomat {
namespace {

namespace fs = std::filesystem;
using namespace test;

class CoreEvaluation : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() /
            ("quillomat-eval-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    fs::create_directories(base_);
    ASSERT_EQ(set_quillomat_base_dirs_without_synced_dirs(base_.string().c_str()), 0);
    QuillomatModel model = *internal::core_context().model;
    matcher_set(model, 1, 1.0, expand_mode::at_word_break, case_mode::apply);
    matcher_rule(model, 11, 1, "sig", "Best, {\"name\"}{tab}");
    matcher_rule(model, 12, 1, "name", "Ann");
    matcher_rule(model, 13, 1, "var", "{{greeting=hello}}{{greeting}}");
    matcher_rule(model, 14, 1, "sign", "signature");
    install(std::move(model));
  }
  void TearDown() override {
    shut_down_quillomat();
    fs::remove_all(base_);
  }
  static void install(QuillomatModel model) {
    finish(model);
    QuillomatCoreContext& c = internal::core_context();
    std::lock_guard lock(c.core_mutex);
    c.model = std::make_shared<const QuillomatModel>(std::move(model));
    internal::install_expansion_model(c);
    internal::publish_snapshot(c);
  }
  fs::path base_;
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

TEST_F(CoreEvaluation, TemplateTextExports) {
  EXPECT_EQ(contains_quillomat_lang("a {clip}"), 1);
  EXPECT_EQ(contains_quillomat_lang("plain"), 0);
  std::string json(quillomat_lang_to_json("x{tab}", nullptr, 0), '\0');
  quillomat_lang_to_json("x{tab}", json.data(), json.size());
  std::string back(quillomat_lang_from_json(json.c_str(), nullptr, 0), '\0');
  quillomat_lang_from_json(json.c_str(), back.data(), back.size());
  EXPECT_STREQ(back.c_str(), "x{tab}");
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
    // The evaluating threads replace the model with their variables under the core mutex.
    QuillomatModel model = [] {
      QuillomatCoreContext& c = internal::core_context();
      std::lock_guard lock(c.core_mutex);
      return *c.model;
    }();
    matcher_set(model, 1, 1.0, expand_mode::at_word_break);
    matcher_rule(model, 14, 1, "sign", "signature");
    install(std::move(model));
  }
  stop = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(find_and_expand("x sign ").text, "signature");
}

}  // namespace
}  // namespace quillomat
