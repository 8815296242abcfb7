/*
 * Drives the Espanso import from its smallest steps up to whole files. Date formats are turned
 * into markers and then evaluated at a fixed instant, and replace texts with their variables go
 * through espanso_match_to_expansion. The file tests write YAML to disk, hand the path to
 * read_espanso_import_items and compare the resulting rules and skip reasons in order. The helpers
 * var and entries build variables in the shape the YAML reader delivers, so the conversion tests
 * depend on no parsing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ImportTestSupport.h"
#include "import/QuillomatImportEspanso.h"

namespace quillomat::internal {
namespace {

// The instant is Wednesday, 4 March 2026, 07:05:09. Its day, month, hour and minute have one digit
// each, so wrong padding shows in the evaluated text, and 31 + 28 + 4 gives the 063 of %j.
TEST(EspansoDates, StrftimeBecomesMarkersInOneScan) {
  test::FixedInstant instant;
  struct date_case {
    std::string format, markers, evaluated;
  };
  // {D} yields " 4" with a leading blank, so %-d wraps it in a Replace that removes blanks. %-M
  // drops a leading zero by regex; the lookahead (?=.) demands a following character, so "05"
  // becomes "5" and "00" still leaves one "0". In the last case literal braces are escaped as
  // {.x.}, while the unknown %k and the lone % at the end pass through unchanged.
  const date_case cases[] = {
      {"Today is %A", "Today is {WW}", "Today is Wednesday"},
      {"%d.%m.%Y", "{DD}.{MM}.{YYYY}", "04.03.2026"},
      {"%e|%-d|%-m|%-H|%-M", "{D}|{/Replace | ||{D}}|{M}|{h24}|{/Regex |^0(?=.)||{m}}", " 4|4|3|7|5"},
      {"%H:%M %p %P", "{h024}:{m} {A} {a}", "07:05 AM am"},
      {"%I %y %b %B %a", "{h012} {YY} {N} {NN} {W}", "07 26 Mar March Wed"},
      {"%j %u %w %V %U", "{JJ} {DM1} {DS0} {W#ISO} {W#US}", "063 3 3 10 09"},
      {"%F %T", "{YYYY}-{MM}-{DD} {h024}:{m}:{s}", "2026-03-04 07:05:09"},
      {"%R %D", "{h024}:{m} {MM}/{DD}/{YY}", "07:05 03/04/26"},
      {"100%% {x} %k %", "100% {.x.} %k %", "100% {x} %k %"},
  };
  for (const auto& c : cases) {
    // The markers are compared as text and also evaluated: the first check pins the exact
    // translation, the second proves that the marker means what the format means.
    const std::string markers = strftime_to_date_markers(c.format);
    EXPECT_EQ(markers, c.markers) << c.format;
    EXPECT_EQ(instant.evaluate(markers), c.evaluated) << c.format;
  }
}

// The braces in the return fill the members by position. Name and type are both strings, so
// swapping them would still compile and only change what the tests convert.
QuillomatEspansoVariable var(std::string name, std::string type,
                             std::unordered_map<std::string, std::string> params = {},
                             std::unordered_map<std::string, std::vector<QuillomatEspansoListEntry>> lists = {}) {
  return {std::move(name), std::move(type), std::move(params), std::move(lists), {}};
}

// Builds entries that have a text but an empty id. The choice case below writes its entries out by
// hand because one of them needs the id "2".
std::vector<QuillomatEspansoListEntry> entries(std::initializer_list<const char*> texts) {
  std::vector<QuillomatEspansoListEntry> out;
  for (const char* t : texts) out.push_back({t, "", false});
  return out;
}

TEST(EspansoConversion, VariablesBecomeMarkers) {
  struct conversion_case {
    std::string text;
    std::vector<QuillomatEspansoVariable> vars;
    std::string expected;
  };
  // Date offsets are in seconds and count as whole days: -172800 / 86400 gives dayDelta=-2, while
  // 3600 is less than a day and leaves no delta, as does a number too large to hold. The delta is
  // set back to 0 after the date so that later markers are not shifted. A choice that contains "|"
  // moves the list to "~" as its separator, and a ":" inside a choice value is escaped because it
  // separates label from id.
  const conversion_case cases[] = {
      {"a $|$ b", {}, "a {^} b"},
      {"{{d}}", {var("d", "date")}, "{YYYY}-{MM}-{DD}"},
      {"{{d}}", {var("d", "date", {{"format", "%d"}, {"offset", "86400"}})}, "{{dayDelta=+1}}{DD}{{dayDelta=0}}"},
      {"{{d}}", {var("d", "date", {{"format", "%d"}, {"offset", "-172800"}})}, "{{dayDelta=-2}}{DD}{{dayDelta=0}}"},
      {"{{d}}", {var("d", "date", {{"format", "%d"}, {"offset", "3600"}})}, "{DD}"},
      {"{{d}}", {var("d", "date", {{"format", "%d"}, {"offset", "99999999999999999999999"}})}, "{DD}"},
      {"{{c}}", {var("c", "clipboard")}, "{clip}"},
      {"{{s}}", {var("s", "shell", {{"cmd", "date\n\n"}})}, "{/Shell\ndate\n}"},
      {"{{s}}", {var("s", "script", {}, {{"args", entries({"python3", "x.py"})}})}, "{/Shell\npython3 x.py\n}"},
      {"{{e}}!", {var("e", "echo", {{"echo", "hi"}})}, "hi!"},
      {"{{r}}", {var("r", "random", {}, {{"choices", entries({"a", "b"})}})}, "{/Choose *|a|b|}"},
      {"{{r}}", {var("r", "random", {}, {{"choices", entries({"a|1", "b"})}})}, "{/Choose *~a|1~b~}"},
      {"{{ch}}", {var("ch", "choice", {}, {{"values", {{"x:y", "", false}, {"Two", "2", true}}}})}, "{{?ch(x\\:y|Two:2)}}"},
      // Placeholders without a value and other braces are text, not markers.
      {"{{f}} {{form1.name}}", {var("f", "form")}, "{.{.f.}.} {.{.form1.name.}.}"},
      {"{{a}}", {var("", "echo", {{"echo", "x"}}), var("a", "")}, "{.{.a.}.}"},
      {"{clip} {tab}", {}, "{.clip.} {.tab.}"},
      {"{{e}}", {var("e", "echo", {{"echo", "{tab} $|$"}})}, "{.tab.} {^}"},
      // Variables see each other's values, in parameters too; a cycle ends as text.
      {"{{a}}", {var("a", "echo", {{"echo", "{{b}}"}}), var("b", "echo", {{"echo", "B"}})}, "B"},
      {"{{s}}", {var("n", "echo", {{"echo", "Ann"}}), var("s", "shell", {{"cmd", "echo {{n}} {x}"}})},
       "{/Shell\necho Ann {x}\n}"},
      {"{{a}}", {var("a", "echo", {{"echo", "<{{a}}>"}})},
       "<<<<<<<<{.{.a.}.}>>>>>>>>"},
  };
  // In the self-naming case each round of substitution adds one pair of angle brackets, until the
  // limit leaves the placeholder as escaped text. Braces inside a shell command stay unescaped,
  // unlike those in ordinary text.
  for (const auto& c : cases) EXPECT_EQ(espanso_match_to_expansion(c.text, c.vars), c.expected) << c.text;
}

TEST(EspansoConversion, LiteralBracesEvaluateAsWrittenAndNestedVariablesStayBounded) {
  test::FixedInstant instant;
  // Evaluation undoes the escaping: {clip} must come out as these six characters and not as the
  // clipboard's content, and the same holds for braces brought in by a variable's value.
  EXPECT_EQ(instant.evaluate(espanso_match_to_expansion("{clip} {tab} {{e}}", {var("e", "echo", {{"echo", "{x}"}})})),
            "{clip} {tab} {x}");
  // Each value names the variable ten times: the substitutions are capped.
  const std::string many = "{{a}}{{a}}{{a}}{{a}}{{a}}{{a}}{{a}}{{a}}{{a}}{{a}}";
  // Without a cap the text would grow tenfold per level, to a million placeholders after six
  // levels.
  const std::string text = espanso_match_to_expansion("{{a}}", {var("a", "echo", {{"echo", many}})});
  // The bound is deliberately loose: it catches runaway growth without pinning the exact number of
  // substitutions.
  EXPECT_LT(text.size(), std::size_t{1} << 20);
}

// The choice is random, so either entry passes. The marker has the form that the conversion of a
// random variable produces above.
TEST(EspansoConversion, RandomChoiceEvaluatesToOneEntry) {
  test::FixedInstant instant;
  const std::string value = instant.evaluate("{/Choose *|alpha|beta|}");
  EXPECT_TRUE(value == "alpha" || value == "beta") << value;
}

class EspansoImportFiles : public test::ImportFiles {};

// A match gives one rule per distinct trigger, so the first match yields :a and :b. Its second
// ":a" and the later match for ":b" are then duplicates, which shows that uniqueness holds within
// a match as well as across the file.
TEST_F(EspansoImportFiles, TriggersBecomeRulesAndSkipsCarryReasons) {
  const auto path = write("base.yml", R"(matches:
  - trigger: ":a"
    triggers: [":b", ":a"]
    replace: "A at $|$"
    label: Letter A
    propagate_case: true
    word: true
  - trigger: ":b"
    replace: again
  - trigger: "bad	tab"
    replace: x
  - trigger: ":img"
    image_path: x.png
  - trigger: ":form"
    form: "Hi [[name]]"
  - regex: "(?P<n>[0-9]+)km"
    replace: "{{n}} km"
  - trigger: ":h"
    html: "<b>bold</b>"
  - trigger: ":md"
    markdown: "**bold**"
  - replace: orphan
  - trigger: ":empty"
    replace: ""
  - trigger: ":sh"
    replace: "{{out}}"
    vars:
      - name: out
        type: shell
        params:
          cmd: "echo hi"
)");
  const auto items = read_espanso_import_items(path);
  ASSERT_EQ(items.sets.size(), 1u);
  const auto& set = items.sets[0];
  EXPECT_EQ(set.set_name, "Espanso");
  ASSERT_EQ(set.rules.size(), 3u);
  EXPECT_EQ(set.rules[0].abbreviation, ":a");
  EXPECT_EQ(set.rules[0].expansion, "A at {^}");
  EXPECT_EQ(set.rules[0].description, "Letter A");
  // propagate_case selects case_mode::apply and word selects at_word_break, for both rules of the
  // match. The :sh match sets neither and shows the defaults, match and on_match.
  EXPECT_EQ(set.rules[0].letter_case, case_mode::apply);
  EXPECT_EQ(set.rules[0].expand, expand_mode::at_word_break);
  EXPECT_EQ(set.rules[1].abbreviation, ":b");
  EXPECT_EQ(set.rules[1].letter_case, case_mode::apply);
  EXPECT_EQ(set.rules[2].abbreviation, ":sh");
  EXPECT_EQ(set.rules[2].letter_case, case_mode::match);
  EXPECT_EQ(set.rules[2].expand, expand_mode::on_match);
  // The shell variable makes :sh count as a script, although it is imported like any other rule.
  EXPECT_EQ(items.script_count, 1u);
  std::vector<std::pair<std::string, std::string>> skipped;
  for (const auto& s : set.skipped) skipped.emplace_back(s.abbreviation, s.reason);
  // Skips come in file order. Each is named by its trigger, by the regex if it has one instead, or
  // by an empty string if the match has neither.
  EXPECT_EQ(skipped, (std::vector<std::pair<std::string, std::string>>{
                         {":a", "duplicate trigger"},
                         {":b", "duplicate trigger"},
                         {"bad\ttab", "invalid trigger"},
                         {":img", "image"},
                         {":form", "form"},
                         {"(?P<n>[0-9]+)km", "regex trigger"},
                         {":h", "html replacement"},
                         {":md", "markdown replacement"},
                         {"", "no trigger"},
                         {":empty", "empty replace text"},
                     }));
}

TEST_F(EspansoImportFiles, WhatCannotBeReadSkipsTheOneMatchWithItsLine) {
  // Both helpers read sets[0], so they need a result with at least one set.
  const auto skips_of = [](const QuillomatImportItems& items) {
    std::vector<std::pair<std::string, std::string>> skipped;
    for (const auto& s : items.sets[0].skipped) skipped.emplace_back(s.abbreviation, s.reason);
    return skipped;
  };
  const auto rules_of = [](const QuillomatImportItems& items) {
    std::vector<std::pair<std::string, std::string>> rules;
    for (const auto& r : items.sets[0].rules) rules.emplace_back(r.abbreviation, r.expansion);
    return rules;
  };
  using pairs = std::vector<std::pair<std::string, std::string>>;
  const auto broken = read_espanso_import_items(write("broken.yaml", R"(matches:
  - trigger: :a
    replace: *nowhere
  - trigger: :b
    replace: &b bee
  - trigger: :c
    replace: *b
  - trigger: :d
    replace: "open
  - trigger: :e
    replace: e
)"));
  // Damage stays within its match: the anchor set in :b still serves :c, and the quote left open
  // in :d does not swallow :e.
  EXPECT_EQ(rules_of(broken), (pairs{{":b", "bee"}, {":c", "bee"}, {":e", "e"}}));
  EXPECT_EQ(skips_of(broken), (pairs{{":a", "match not read, line 3: unknown alias *nowhere"},
                                     {":d", "match not read, line 9: unclosed quoted text"}}));
  // One bad byte in a UTF-8 file skips its match, not a Latin-1 reading of all.
  const auto mixed = read_espanso_import_items(
      write("mixed.yml", "matches:\n  - trigger: caf\xC3\xA9\n    replace: bad\xE9\n  - trigger: ok\n    replace: fine\n"));
  EXPECT_EQ(rules_of(mixed), (pairs{{"ok", "fine"}}));
  EXPECT_EQ(skips_of(mixed), (pairs{{"caf\xC3\xA9", "match not read, line 3: invalid UTF-8"}}));
  // A Latin-1 file without any UTF-8 sequence is read as Latin-1.
  const auto latin = read_espanso_import_items(write("latin.yml", "matches:\n  - trigger: a\n    replace: caf\xE9\n"));
  // The single byte E9 must arrive as the two UTF-8 bytes C3 A9.
  EXPECT_EQ(latin.sets[0].rules[0].expansion, "caf\xC3\xA9");
}

}  // namespace
}  // namespace quillomat::internal
