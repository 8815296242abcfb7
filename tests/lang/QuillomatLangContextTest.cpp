#include <gtest/gtest.h>

#include "support/LocalZoneFixture.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <absl/time/civil_time.h>

#include "foundation/DateUtils.h"
#include "foundation/DateUtilsTimeZones.h"
#include "lang/QuillomatLangContext.h"
#include "model/QuillomatModel.h"

namespace quillomat::internal {
namespace {

const std::string rule_text = "4df837fa-f05e-11f0-bc7e-479a1374da8e";
const std::string other_rule_text = "0b6a3c9e-0f5e-4c4e-9a57-1f2d3c4b5a69";

TEST(MakeEvaluationContext, StartsWithThePredefinedAndClipboardVariables) {
  const auto host = random_uuid();
  const auto before = now();
  const auto context = make_evaluation_context({}, host, nil_uuid(), "com.example.app");
  EXPECT_FALSE(is_nil(context.uuid));
  EXPECT_TRUE(context.host_uuid == host);
  EXPECT_TRUE(is_nil(context.rule_uuid));
  EXPECT_EQ(context.application_id, "com.example.app");
  EXPECT_TRUE(context.first_pass);
  EXPECT_FALSE(context.preview);
  EXPECT_EQ(to_ticks(context.timestamp) % ticks_per_millisecond, 0);
  EXPECT_EQ(to_ticks(context.reference_date_time) % ticks_per_second, 0);
  EXPECT_LE(context.reference_date_time, context.timestamp);
  EXPECT_GE(context.timestamp, truncate_to_milliseconds(before));
  EXPECT_EQ(context.reference_time_zone, local_time_zone());
  EXPECT_TRUE(context.locale == icu::Locale::getDefault());

  EXPECT_EQ(context.initial_variables.size(), 14u);
  for (const auto& [key, value] : context.initial_variables) {
    EXPECT_TRUE(key.first == "predefined" || key.first == "clipboard") << key.first;
    EXPECT_EQ(value, "") << key.second;
  }
  EXPECT_TRUE(context.updated_variables.empty());
  EXPECT_EQ(lookup_lang_variable(context, "yearDelta"), std::optional<std::string>(""));
  EXPECT_EQ(lookup_lang_variable(context, "dateLanguage"), std::optional<std::string>(""));
  EXPECT_EQ(lookup_clipboard_value(context, "general"), std::nullopt);

  // Each context is its own evaluation.
  EXPECT_FALSE(make_evaluation_context({}, host, nil_uuid(), "").uuid == context.uuid);
}

TEST(MakeEvaluationContext, TakesStoredVariablesOfItsRuleAsPlaceholders) {
  const variable_map stored{
      {{"expansion", "x"}, "1"},
      {{"predefined", "dayDelta"}, "2"},
      {{"quicksearch", "q"}, "3"},
      {{rule_text, "Name"}, "Ann"},
      {{"4DF837FA-F05E-11F0-BC7E-479A1374DA8E", "City"}, "Bern"},
      {{other_rule_text, "Name"}, "Bob"},
  };
  const auto with_rule = make_evaluation_context(stored, nil_uuid(), uuid_from_str(rule_text), "");
  const variable_map expected_extra{
      {{"expansion", "x"}, "1"},
      {{"quicksearch", "q"}, "3"},
      {{"placeholders", "Name"}, "Ann"},
      {{"placeholders", "City"}, "Bern"},
  };
  const variable_map initial = all_initial_variables(with_rule);
  EXPECT_EQ(initial.size(), 14u + expected_extra.size());
  for (const auto& [key, value] : expected_extra)
    EXPECT_EQ(initial.at(key), value) << key.first << "::" << key.second;
  EXPECT_EQ(initial.at({"predefined", "dayDelta"}), "2");
  EXPECT_EQ(lookup_lang_variable(with_rule, "dayDelta"), std::optional<std::string>("2"));

  // Free text takes no rule's placeholders.
  const auto free_text = make_evaluation_context(stored, nil_uuid(), nil_uuid(), "");
  EXPECT_EQ(all_initial_variables(free_text).size(), 14u + 2u);
  EXPECT_EQ(all_initial_variables(free_text).count({"placeholders", "Name"}), 0u);
  // The stored variables are shared between contexts, not copied into each.
  const auto seed = make_evaluation_context_seed(stored, nil_uuid());
  const auto first = make_evaluation_context(seed, uuid_from_str(rule_text), "");
  const auto second = make_evaluation_context(seed, nil_uuid(), "");
  ASSERT_NE(first.stored_variables, nullptr);
  EXPECT_EQ(first.stored_variables, second.stored_variables);
  EXPECT_EQ(all_initial_variables(first), initial);
}

TEST(MakeEvaluationContext, FromTheModelTakesItsHostAndNewestStoredValues) {
  QuillomatModel model;
  model.host_uuid = random_uuid();
  const auto add = [&](std::string_view scope, std::string_view name, std::string_view value,
                       std::int64_t ms) {
    QuillomatVariable v;
    v.uuid = random_uuid();
    v.timestamp = from_ticks(ms * ticks_per_millisecond);
    v.scope = model.intern(scope);
    v.name = model.intern(name);
    v.value = model.intern(value);
    model.variables.emplace(v.uuid, v);
  };
  add("expansion", "x", "old", 1000);
  add("expansion", "x", "new", 2000);
  add(rule_text, "Name", "Ann", 1000);
  const auto context = make_evaluation_context(model, uuid_from_str(rule_text), "app");
  EXPECT_TRUE(context.host_uuid == model.host_uuid);
  EXPECT_EQ(context.application_id, "app");
  EXPECT_EQ(all_initial_variables(context).at({"expansion", "x"}), "new");
  EXPECT_EQ(all_initial_variables(context).at({"placeholders", "Name"}), "Ann");
  // The stored values are the model's own texts, not copies: a long one would otherwise be
  // copied each time a model is published, and held twice.
  ASSERT_NE(context.stored_variables, nullptr);
  const std::string_view shared = context.stored_variables->values.at(variable_key_view("expansion", "x"));
  EXPECT_TRUE(model.string_pool->owns(shared));
  EXPECT_EQ(context.stored_variables->owner, model.string_pool);
}

std::int64_t utc_seconds(int y, int m, int d, int hh, int mm, int ss) {
  return absl::ToUnixSeconds(absl::FromCivil(absl::CivilSecond(y, m, d, hh, mm, ss),
                                             absl::UTCTimeZone()));
}

// The reference zone is the one the reference date is broken down in, whatever the C
// runtime's zone: the fixture sets that too, and the context names it itself, since the local
// zone a context starts with is looked up once per process.
class ReferenceDateTest : public test::LocalZoneFixture {
 protected:
  static QuillomatLangEvaluationContext context_at(std::int64_t utc) {
    auto context = make_evaluation_context({}, nil_uuid(), nil_uuid(), "");
    context.reference_time_zone = lookup_time_zone(zone);
    context.reference_date_time = from_ticks(utc * ticks_per_second);
    return context;
  }
};

TEST_F(ReferenceDateTest, AppliesDatesTimesAndDeltas) {
  const std::int64_t summer = utc_seconds(2024, 7, 15, 8, 30, 0);  // 10:30 CEST
  const std::int64_t winter = utc_seconds(2024, 1, 15, 9, 30, 0);  // 10:30 CET
  const std::string huge(300, '9');
  const struct {
    std::int64_t base;
    std::vector<std::pair<std::string, std::string>> variables;
    std::int64_t expected;
  } cases[] = {
      {summer, {}, summer},
      {summer, {{"dayDelta", "1"}}, summer + 86400},
      {summer, {{"dayDelta", "-1.5"}}, summer - 129600},
      {summer, {{"hourDelta", "+2"}}, summer + 7200},
      {summer, {{"weeksDelta", "1"}, {"minuteDelta", "30"}}, summer + 604800 + 1800},
      {summer, {{"yearDelta", "1"}}, summer + 31556952},
      {summer, {{"monthDelta", "0.5"}, {"secondDelta", "0.9"}}, summer + 1314873},
      {summer, {{"dayDelta", "abc"}}, summer},
      {summer, {{"dayDelta", "1e3"}}, summer},
      // A date in the other season keeps the local time of day.
      {summer, {{"refDate", "2024-01-15"}}, utc_seconds(2024, 1, 15, 9, 30, 0)},
      {winter, {{"refDate", "2024-07-15"}}, utc_seconds(2024, 7, 15, 8, 30, 0)},
      {summer, {{"refDate", "*-12-*"}}, utc_seconds(2024, 12, 15, 9, 30, 0)},
      {summer, {{"refDate", "2023-*-*"}}, utc_seconds(2023, 7, 15, 8, 30, 0)},
      {summer, {{"refDate", "bad"}}, summer},
      {summer, {{"refTime", "07:05"}}, utc_seconds(2024, 7, 15, 5, 5, 0)},
      {summer, {{"refTime", "*:*:59"}}, summer + 59},
      {summer, {{"refDate", "2024-01-15"}, {"refTime", "12:00"}},
       utc_seconds(2024, 1, 15, 11, 0, 0)},
      {summer, {{"refDate", "2024-01-15"}, {"dayDelta", "1"}},
       utc_seconds(2024, 1, 16, 9, 30, 0)},
      // Deltas beyond any printable date stop at its ends.
      {summer, {{"yearDelta", huge}}, utc_seconds(9999, 12, 31, 23, 59, 59)},
      {summer, {{"yearDelta", "-" + huge}}, utc_seconds(1, 1, 1, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    auto context = context_at(c.base);
    std::string label;
    for (const auto& [name, value] : c.variables) {
      upsert_variable_value(context, name, value);
      label += name + "=" + value.substr(0, 12) + " ";
    }
    EXPECT_EQ(to_ticks(get_reference_date_time(context)) / ticks_per_second, c.expected) << label;
  }
}

TEST_F(ReferenceDateTest, AnUnchangedTimeInTheRepeatedHourStaysPut) {
  // 02:30 CEST on the night the clocks go back: the same local time occurs again an hour
  // later, so converting it back without need could move it.
  const std::int64_t repeated = utc_seconds(2024, 10, 27, 0, 30, 0);
  auto context = context_at(repeated);
  EXPECT_EQ(to_ticks(get_reference_date_time(context)) / ticks_per_second, repeated);
  upsert_variable_value(context, "hourDelta", "1");
  EXPECT_EQ(to_ticks(get_reference_date_time(context)) / ticks_per_second, repeated + 3600);
}

TEST(ReferenceZoneAndLanguage, FollowTheirVariables) {
  auto context = make_evaluation_context({}, nil_uuid(), nil_uuid(), "");
  context.reference_time_zone = absl::UTCTimeZone();
  context.locale = icu::Locale("fr", "FR");
  EXPECT_EQ(get_reference_time_zone(context).name(), "UTC");
  EXPECT_STREQ(get_date_language(context).getName(), "fr_FR");

  upsert_variable_value(context, "timeZone", " Europe/Paris\t");
  upsert_variable_value(context, "dateLanguage", "d");
  EXPECT_EQ(get_reference_time_zone(context).name(), "Europe/Paris");
  EXPECT_STREQ(get_date_language(context).getName(), "fr_FR");  // too short to name one

  upsert_variable_value(context, "timeZone", "New York");
  upsert_variable_value(context, "dateLanguage", "\nde_CH ");
  EXPECT_EQ(get_reference_time_zone(context).name(), "America/New_York");
  EXPECT_STREQ(get_date_language(context).getName(), "de_CH");
  EXPECT_EQ(context.reference_time_zone.name(), "UTC");  // the context itself is unchanged
}

}  // namespace
}  // namespace quillomat::internal
