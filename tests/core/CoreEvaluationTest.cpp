// The evaluation and expansion exports on an initialised core, with the matcher's tables
// and nested abbreviations for real.

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "core/QuillomatCoreContext.h"
#include "core/QuillomatCoreEvaluation.h"
#include "core/QuillomatCoreLifecycle.h"
#include "foundation/DateUtilsTimeZones.h"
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

std::string kept_context_text(const std::string& uuid) {
  std::string text(::get_evaluation_context(uuid.c_str(), nullptr, 0), '\0');
  ::get_evaluation_context(uuid.c_str(), text.data(), text.size());
  text.pop_back();
  return text;
}

boost::json::object kept_context(const std::string& uuid) {
  const std::string json = kept_context_text(uuid);
  boost::system::error_code error;
  boost::json::value value = boost::json::parse(json, error);
  EXPECT_TRUE(value.is_object()) << json;
  return value.is_object() ? value.as_object() : boost::json::object{};
}

// What a kept context's document holds, built from the values the host knows; only the
// creation time comes from the document read (the reference time is its whole second).
boost::json::object context_document(const boost::json::object& read, const std::string& uuid,
                                     std::string_view placeholders, std::string_view updated,
                                     std::string_view positions, int interactive_count, const std::string& rule) {
  const std::string timestamp =
      read.contains("timestamp") && read.at("timestamp").is_string() ? std::string(read.at("timestamp").as_string()) : "";
  std::string reference = timestamp;
  if (reference.size() == 24) reference.replace(20, 3, "000");
  boost::json::object initial = boost::json::parse(
      R"({"clipboard":{"drag":"","find":"","general":""},
          "predefined":{"dateLanguage":"","dayDelta":"","hourDelta":"","minuteDelta":"","monthDelta":"",
                        "refDate":"","refTime":"","secondDelta":"","timeZone":"","weeksDelta":"","yearDelta":""}})")
                                       .as_object();
  initial["placeholders"] = boost::json::parse(placeholders);
  boost::json::object document{
      {"uuid", uuid},
      {"host_uuid", to_string(internal::core_context().host_uuid)},
      {"timestamp", timestamp},
      {"application_id", "*"},
      {"reference_date_time", reference},
      {"initial_variables", initial},
      {"updated_variables", boost::json::parse(updated)},
      {"unevaluated_positions", boost::json::parse(positions)},
      {"unevaluated_grapheme_positions", boost::json::parse(positions)},
      {"unevaluated_interactive_count", interactive_count},
      {"reference_time_zone", local_time_zone().name()},
  };
  if (!rule.empty()) document["rule_uuid"] = rule;
  return document;
}

// A host shows a form (first pass), sends the filled values back with the document it was
// given (second pass), saves them, and a later form starts from what was saved. `start`
// gives the first and the third pass; `rule` is the form's rule, empty for free text.
void form_round_trip(const std::function<evaluation_call()>& start, const std::string& rule) {
  const std::string form = "{{?Name}} {^}";
  const evaluation_call first = start();
  EXPECT_EQ(first.text, form);
  ASSERT_EQ(first.context_uuid.size(), 36u);
  const boost::json::object first_document = kept_context(first.context_uuid);
  EXPECT_EQ(first_document, context_document(first_document, first.context_uuid, R"({"Name":""})", "{}",
                                             "[[0,9],[10,13]]", 1, rule));

  // The second pass keeps the document's UUID: only its own marker is left for the host, and
  // the UUID now names this context, not the first.
  boost::json::object filled = first_document;
  filled["updated_variables"] = boost::json::parse(R"({"placeholders":{"Name":"Bob"}})");
  const evaluation_call second = evaluate_with(form, boost::json::serialize(filled));
  EXPECT_EQ(second.text, "Bob {^}");
  EXPECT_EQ(second.context_uuid, first.context_uuid);
  const boost::json::object second_expected =
      context_document(first_document, first.context_uuid, R"({"Name":""})",
                       R"({"placeholders":{"Name":"Bob"}})", "[[4,7]]", 0, rule);
  EXPECT_EQ(kept_context(first.context_uuid), second_expected);

  // A document with the nil UUID gets a new one, and the same reset.
  boost::json::object anonymous = filled;
  anonymous["uuid"] = "00000000-0000-0000-0000-000000000000";
  const evaluation_call nil_pass = evaluate_with(form, boost::json::serialize(anonymous));
  EXPECT_EQ(nil_pass.text, "Bob {^}");
  ASSERT_EQ(nil_pass.context_uuid.size(), 36u);
  EXPECT_NE(nil_pass.context_uuid, "00000000-0000-0000-0000-000000000000");
  EXPECT_NE(nil_pass.context_uuid, first.context_uuid);
  EXPECT_EQ(kept_context(nil_pass.context_uuid),
            context_document(first_document, nil_pass.context_uuid, R"({"Name":""})",
                             R"({"placeholders":{"Name":"Bob"}})", "[[4,7]]", 0, rule));
  EXPECT_EQ(kept_context(first.context_uuid), second_expected);

  // Saved, the value is what the next form starts with.
  EXPECT_EQ(::save_context_variables(first.context_uuid.c_str(), false), 1);
  const evaluation_call third = start();
  EXPECT_EQ(third.text, form);
  ASSERT_EQ(third.context_uuid.size(), 36u);
  EXPECT_NE(third.context_uuid, first.context_uuid);
  const boost::json::object third_document = kept_context(third.context_uuid);
  EXPECT_EQ(third_document, context_document(third_document, third.context_uuid, R"({"Name":"Bob"})", "{}",
                                             "[[0,9],[10,13]]", 1, rule));
}

TEST_F(CoreEvaluation, InputFormRoundTripOfFreeText) {
  form_round_trip([] { return evaluate_with("{{?Name}} {^}", ""); }, "");
}

// The same with a rule's form: the saved value is remembered for that rule.
TEST_F(CoreEvaluation, InputFormRoundTripOfARule) {
  QuillomatModel model = *internal::core_context().model;
  matcher_rule(model, 15, 1, "form", "{{?Name}} {^}");
  install(std::move(model));
  form_round_trip(
      [] {
        const expansion_call call = find_and_expand("x form ");
        return evaluation_call{call.text, call.context};
      },
      to_string(uuid_n(15)));
  bool remembered = false;
  for (const auto& [uuid, variable] : internal::current_snapshot()->model->variables)
    remembered |= variable.scope == to_string(uuid_n(15)) && variable.name == "Name" && variable.value == "Bob";
  EXPECT_TRUE(remembered);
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

// Kept contexts hold at most 32 MiB of variables of their own together: the oldest go first.
TEST_F(CoreEvaluation, KeptContextsHoldBoundedVariables) {
  const evaluation_call small = evaluate_with("{{?Name}}", "");
  // 12 MiB each, in two values of 6 MiB.
  const std::string heavy = "{{a={/Repeat 3145728|ab}}}{{b={{a}}}}";
  std::vector<std::string> heavies;
  for (int i = 0; i < 2; ++i) heavies.push_back(evaluate_with(heavy, "").context_uuid);
  for (const std::string& uuid : {small.context_uuid, heavies[0], heavies[1]})
    EXPECT_EQ(kept_context(uuid).at("uuid"), boost::json::value(uuid));
  heavies.push_back(evaluate_with(heavy, "").context_uuid);
  for (const std::string& uuid : {small.context_uuid, heavies[0]})
    EXPECT_EQ(kept_context_text(uuid), "evaluation context " + uuid + " not found");
  for (const std::string& uuid : {heavies[1], heavies[2]})
    EXPECT_EQ(kept_context(uuid).at("updated_variables").at("expansion").at("b").as_string().size(),
              std::size_t{6} << 20);
}

// The model's string pool keeps every value it was given. Past 64 MiB of long values from
// evaluations, new long values are refused until the next start; short ones and values the
// pool holds already are still stored.
TEST_F(CoreEvaluation, LongVariableValuesStopBeforeTheyGrowThePoolForEver) {
  auto stored_value = [](std::string_view name) -> std::string {
    for (const auto& [uuid, variable] : internal::current_snapshot()->model->variables)
      if (variable.scope == "expansion" && variable.name == name) return std::string(variable.value.substr(0, 8));
    return "missing";
  };
  auto long_value = [](int i) { return "{{a=" + std::to_string(i) + "{/Repeat 7000000|ab}}}"; };
  test::LogCapture log;
  // Four values of 14 MB fit, the fifth does not.
  for (int i = 0; i < 5; ++i) evaluate_with(long_value(i), "");
  EXPECT_EQ(stored_value("a"), "3abababa");
  EXPECT_TRUE(log.contains("long variable values would take more than"));
  evaluate_with(long_value(1), "");
  EXPECT_EQ(stored_value("a"), "1abababa");
  evaluate_with("{{n=5}}", "");
  EXPECT_EQ(stored_value("n"), "5");
  // A new start has a new pool.
  ASSERT_EQ(set_quillomat_base_dirs_without_synced_dirs(base_.string().c_str()), 0);
  evaluate_with(long_value(7), "");
  EXPECT_EQ(stored_value("a"), "7abababa");
}

// Templates a shared set could hold: each ends with a warning and no output, stores nothing,
// and what comes after runs as usual. A cut text is never read on.
TEST_F(CoreEvaluation, HostileTemplatesEndWithoutOutput) {
  std::string sorts;
  for (int i = 0; i < 26; ++i) sorts += "{/Length {/Sort {/Repeat 8388608|b\n}}}";
  std::string patterns;
  for (int i = 0; i < 20; ++i) patterns += "{/Regex |(a+)+$|x||" + std::string(28, 'a') + "!}";
  const std::string hostile[] = {
      sorts,
      patterns,
      "{{t={/Repeat 8388608|a}}}" + [] {
        std::string counts;
        for (int i = 0; i < 26; ++i) counts += "{/Count |a||{{t}}}";
        return counts;
      }(),
      "{/Length {/Repeat 8388608|ab}x}",
      "{/Mid 1|5|{/Repeat 16777216|a}}",
      "{/Length {/Repeat 8388609|ab}}",
      "{{a={/Repeat 9000000|x}}}{/Length {/Replace |x|yy||{{a}}}}",
  };
  for (const std::string& text : hostile) {
    test::LogCapture log;
    const evaluation_call stopped = evaluate_with("{{kept=1}}" + text, "");
    EXPECT_EQ(stopped.text, "") << text.substr(0, 60);
    EXPECT_TRUE(log.contains("template evaluation stopped")) << text.substr(0, 60);
    // Nor can the host save what the stopped evaluation had set.
    EXPECT_EQ(::save_context_variables(stopped.context_uuid.c_str(), false), 0) << text.substr(0, 60);
  }
  for (const auto& [uuid, variable] : internal::current_snapshot()->model->variables)
    EXPECT_NE(variable.name, "kept");
  EXPECT_EQ(evaluate_with("{{n=2}}{/Length abc}{{n}}", "").text, "32");

  // A rule's expansion that stops is answered as one of a rule that does not apply: the typed
  // text stays as it is, and nothing is counted.
  QuillomatModel model = *internal::core_context().model;
  matcher_rule(model, 16, 1, "boom", "{{kept=1}}{/Length {/Repeat 8388609|ab}}");
  install(std::move(model));
  const expansion_call found = find_and_expand("x boom ");
  EXPECT_EQ(found.n, 0u);
  EXPECT_STREQ(found.rule, "untouched");
  const std::string rule = to_string(uuid_n(16));
  char buffer[64];
  std::uint64_t prefix_bytes = 0;
  std::uint64_t suffix_bytes = 9;
  EXPECT_EQ(::expand_abbreviation("x boom ", "*", rule.c_str(), buffer, sizeof buffer, nullptr, nullptr, &prefix_bytes,
                                  &suffix_bytes, nullptr, nullptr, nullptr),
            8u);
  EXPECT_STREQ(buffer, "x boom ");
  EXPECT_EQ(prefix_bytes, 7u);
  EXPECT_EQ(suffix_bytes, 0u);
  EXPECT_EQ(internal::core_context().expansion_stats.size(), 0u);
  for (const auto& [uuid, variable] : internal::current_snapshot()->model->variables)
    EXPECT_NE(variable.name, "kept");
}

// The reference date and time are set in the zone the markers print in, whatever the C
// runtime's zone.
TEST_F(CoreEvaluation, ReferenceDatesAreSetInTheReferenceZone) {
  const char* saved = std::getenv("TZ");
  const std::optional<std::string> saved_tz = saved ? std::optional<std::string>(saved) : std::nullopt;
  setenv("TZ", "UTC", 1);
  tzset();
  const std::pair<const char*, const char*> cases[] = {
      {"{{timeZone=Asia/Tokyo}}{{refTime=12:00}}{h024}", "12"},
      {"{{timeZone=Pacific/Kiritimati}}{{refDate=2026-03-01}}{{refTime=23:30}}{YYYY}-{MM}-{DD} {h024}:{m}",
       "2026-03-01 23:30"},
      {"{{timeZone=America/Los_Angeles}}{{refDate=2026-03-08}}{{refTime=02:30}}{h024}:{m}", "03:30"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(evaluate_with(text, "").text, expected) << text;
  if (saved_tz)
    setenv("TZ", saved_tz->c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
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
