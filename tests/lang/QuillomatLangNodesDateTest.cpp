/*
 * Prints date and time markers for one fixed instant and compares the text, and in places the
 * recorded output ranges. The fixture gives the C runtime, ICU and the evaluation context their
 * own zone settings, so a marker that asks the wrong one shows up as a wrong day or hour. Its
 * print helper builds a fresh context per call, sets the given variables and evaluates the
 * template. Tests that look at variables or ranges afterwards keep a context of their own.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <unicode/timezone.h>

#include "LangNodesEvaluation.h"
#include "foundation/DateUtilsTimeZones.h"

namespace quillomat::internal {
namespace {

using test::evaluate_template;
using ranges = std::vector<lang_output_range>;

// Thursday 5 March 2026, 0:07:09 at UTC+05:30, which is also the C runtime's zone; ICU's own
// default zone is UTC, so that names formatted there would fall on Wednesday.
class DateNodes : public ::testing::Test {
 protected:
  static constexpr std::int64_t reference_seconds = 1'772'649'429;  // 2026-03-04T18:37:09Z

  void SetUp() override {
    // getenv points into the environment, which setenv below may change, so the value is copied.
    // An empty optional means TZ was not set at all, which TearDown must tell apart from a set
    // value.
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
    setenv("TZ", "Asia/Kolkata", 1);
    // The C library is told to read TZ again; changing the environment alone need not affect
    // conversions such as localtime_r.
    tzset();
    // createDefault hands over a zone the caller owns, while setDefault copies its argument. The
    // fixture can therefore keep the old zone in a unique_ptr and pass it by reference later.
    saved_icu_zone_.reset(icu::TimeZone::createDefault());
    icu::TimeZone::setDefault(*icu::TimeZone::getGMT());
  }
  void TearDown() override {
    // Both defaults belong to the whole process, so tests that run later would see this fixture's
    // zones if they were not put back.
    icu::TimeZone::setDefault(*saved_icu_zone_);
    if (saved_tz_)
      setenv("TZ", saved_tz_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

  // The locale is set explicitly so that the English names expected below do not depend on the
  // machine's settings.
  QuillomatLangEvaluationContext context() const {
    auto context = test::make_test_context();
    context.reference_date_time = from_ticks(reference_seconds * ticks_per_second);
    context.reference_time_zone = lookup_time_zone("Asia/Kolkata");
    context.locale = icu::Locale("en_US");
    return context;
  }

  std::string print(std::string_view text,
                    std::initializer_list<std::pair<std::string, std::string>> variables = {}) {
    auto c = context();
    for (const auto& [name, value] : variables) upsert_variable_value(c, name, value);
    return evaluate_template(text, c).text;
  }

 private:
  std::optional<std::string> saved_tz_;
  std::unique_ptr<icu::TimeZone> saved_icu_zone_;
};

// 5 March is day 31 + 28 + 5 = 64 of the year. Thursday is 3 or 4 when Monday counts as 0 or 1,
// and 4 or 5 when Sunday does. ISO week 1 holds 1 January, a Thursday, which makes this week 10;
// counted from the first Sunday, 4 January, it is week 9. {D} pads with a space where {DD} pads
// with a zero.
TEST_F(DateNodes, EveryMarkerPrintsItsPartOfTheReferenceTime) {
  const struct {
    std::string marker, printed;
  } cases[] = {
      {"{YYYY}", "2026"},  {"{YY}", "26"},     {"{MM}", "03"},      {"{M}", "3"},
      {"{NN}", "March"},   {"{N}", "Mar"},     {"{DD}", "05"},      {"{D}", " 5"},
      {"{JJ}", "064"},     {"{J}", "64"},      {"{WW}", "Thursday"}, {"{W}", "Thu"},
      {"{DM0}", "3"},      {"{DM1}", "4"},     {"{DS0}", "4"},      {"{DS1}", "5"},
      {"{W#ISO}", "10"},   {"{W#US}", "09"},   {"{h24}", "0"},      {"{h024}", "00"},
      {"{h12}", "12"},     {"{h012}", "12"},   {"{m}", "07"},       {"{s}", "09"},
      {"{A}", "AM"},       {"{a}", "am"},      {"{z}", "+5h30m"},   {"{zh}", "+5.5"},
      {"{zn}", "+05:30"},  {"{Z}", "IST"},
  };
  for (const auto& c : cases) EXPECT_EQ(print(c.marker), c.printed) << c.marker;
  EXPECT_EQ(print("{DD}.{MM}.{YYYY} {h024}:{m}:{s}"), "05.03.2026 00:07:09");
}

// Newfoundland tests the sign together with minutes: -3h30m must become -3.5 and -03:30, with the
// sign written once. The offsets are those of the reference instant in early March, so Berlin is
// still on winter time at +1.
TEST_F(DateNodes, OffsetsInOtherZones) {
  const struct {
    std::string zone, z, zh, zn;
  } cases[] = {
      {"UTC", "+0h", "+0", "+00:00"},
      {"America/St_Johns", "-3h30m", "-3.5", "-03:30"},
      {"Asia/Kathmandu", "+5h45m", "+5.75", "+05:45"},
      {"Europe/Berlin", "+1h", "+1", "+01:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(print("{z}", {{"timeZone", c.zone}}), c.z) << c.zone;
    EXPECT_EQ(print("{zh}", {{"timeZone", c.zone}}), c.zh) << c.zone;
    EXPECT_EQ(print("{zn}", {{"timeZone", c.zone}}), c.zn) << c.zone;
  }
}

TEST_F(DateNodes, DatesFollowThePredefinedVariables) {
  EXPECT_EQ(print("{J} {JJ}", {{"refDate", "2026-01-01"}}), "1 001");
  // 8 March is a Sunday, the last day when the week starts on Monday (6 from zero) and the first
  // when it starts on Sunday (1 from one).
  EXPECT_EQ(print("{DM0} {DS1} {WW}", {{"refDate", "2026-03-08"}}), "6 1 Sunday");
  EXPECT_EQ(print("{DM0} {W}", {{"refDate", "2026-03-09"}}), "0 Mon");
  EXPECT_EQ(print("{a} {A} {h12} {h24}", {{"refTime", "15:00"}}), "pm PM 3 15");
  EXPECT_EQ(print("{NN} {WW}", {{"dateLanguage", "de"}}), "M\u00E4rz Donnerstag");
  EXPECT_EQ(print("{DD} {WW}", {{"dayDelta", "1"}}), "06 Friday");
}

// Names and numbers come from one local date: ICU's default zone (UTC here, still on
// Wednesday) plays no part, also when the zone comes from the variable.
TEST_F(DateNodes, NamesAgreeWithNumbersNearMidnight) {
  EXPECT_EQ(print("{WW} {DD}"), "Thursday 05");
  // The instant is 15:07 on Wednesday in St. John's and 08:37 on Thursday in Kiritimati, 14 hours
  // ahead of UTC.
  EXPECT_EQ(print("{WW} {DD} {N}", {{"timeZone", "America/St_Johns"}}), "Wednesday 04 Mar");
  EXPECT_EQ(print("{WW} {DD}", {{"timeZone", "Pacific/Kiritimati"}}), "Thursday 05");
}

// The reference date and time are set in the zone the markers print in, not in the C
// runtime's zone (Asia/Kolkata here): a day change between the zones moves no field.
TEST_F(DateNodes, ReferenceFieldsAreInTheReferenceZone) {
  struct zone_case {
    const char* zone;
    const char* ref_date;
    const char* ref_time;
    const char* expected;
  };
  // With "*-12-*" the year and day come from the reference date in Los Angeles, 4 March, and only
  // the month changes. The Kiritimati row moves the date to 1 March but keeps the local clock
  // reading, 18:37 UTC plus 14 hours.
  const zone_case cases[] = {
      {"Asia/Tokyo", "", "12:00", "12:00 05.03.2026"},
      {"UTC", "", "12:00", "12:00 04.03.2026"},
      {"America/Los_Angeles", "2026-03-08", "02:30", "03:30 08.03.2026"},  // skipped hour
      {"America/Los_Angeles", "*-12-*", "23:59:59", "23:59 04.12.2026"},
      {"Pacific/Kiritimati", "2026-03-01", "", "08:37 01.03.2026"},
  };
  for (const zone_case& c : cases) {
    // Initialised directly from braces, the list keeps its backing array alive until the end of
    // this iteration. Assigning a braced list to it later would leave it pointing at destroyed
    // pairs.
    std::initializer_list<std::pair<std::string, std::string>> variables = {
        {"timeZone", c.zone}, {"refDate", c.ref_date}, {"refTime", c.ref_time}};
    EXPECT_EQ(print("{h024}:{m} {DD}.{MM}.{YYYY}", variables), c.expected) << c.zone << " " << c.ref_date;
  }
}

TEST_F(DateNodes, BundlesKeepDateVariablesLocal) {
  EXPECT_EQ(print("{({{dayDelta=1}}{DD})}{DD}"), "0605");
  // The inner dayDelta replaces the outer one and is not added to it: 5 + 1 = 6 inside the bundle,
  // then 5 + 2 = 7 once the outer value is back.
  EXPECT_EQ(print("{{dayDelta=2}}{({{dayDelta=1}}{DD})}{DD}"), "0607");
  auto c = context();
  evaluate_template("{({{dayDelta=1}}{{x=y}})}", c);
  EXPECT_FALSE(c.updated_variables.contains({"predefined", "dayDelta"}));
  // Only the date variable is undone at the end of the bundle; an ordinary assignment made inside
  // stays visible.
  EXPECT_EQ(c.updated_variables.at({"expansion", "x"}), "y");
  EXPECT_EQ(print("{[{YYYY}-{MM}]}"), "2026-03");
}

TEST_F(DateNodes, MarkersAfterADateAreRecordedAtTheirOffsets) {
  auto c = context();
  const auto result = evaluate_template("{Z}{^}{NN}{tab}", c);
  EXPECT_EQ(result.text, "IST{^}March{tab}");
  // Offsets count printed text, not the template: IST fills 0 to 3, the cursor 3 to 6 and March 6
  // to 11, although {NN} is only four bytes as written.
  EXPECT_EQ(result.positions, (ranges{{3, 6}, {11, 16}}));
}

TEST_F(DateNodes, FirstPassLeavesDatesAsWrittenAroundAField) {
  auto c = context();
  c.first_pass = true;
  auto result = evaluate_template("{YYYY} {NN} {Z} {{?Name}}", c);
  EXPECT_EQ(result.text, "{YYYY} {NN} {Z} {{?Name}}");
  EXPECT_EQ(result.positions, (ranges{{16, 25}}));
  // Bundles leave their content without their own braces.
  result = evaluate_template("{({DD}{{?Name}})}{[{MM}{{?Name}}]}", c);
  EXPECT_EQ(result.text, "{DD}{{?Name}}{MM}{{?Name}}");
  EXPECT_EQ(result.positions, (ranges{{4, 13}, {17, 26}}));
}

}  // namespace
}  // namespace quillomat::internal
