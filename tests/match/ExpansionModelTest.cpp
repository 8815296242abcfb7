// Building the matching tables: caches per application, rule states, conflicts.

#include <gtest/gtest.h>

#include "match/ExpansionFixture.h"
#include "support/LogCapture.h"

namespace quillomat::test {
namespace {

// State numbers are tied to their names, so a state inserted before 7 or 8 shifts them and fails
// here. Number 9 has no name and gives an empty string, which differs from the "unknown" of 0.
TEST(ExpansionModel, StateNamesAndUnknownValues) {
  EXPECT_EQ(internal::rule_state_name(0), "unknown");
  EXPECT_EQ(internal::rule_state_name(7), "overridden");
  EXPECT_EQ(internal::rule_state_name(8), "unsupported");
  EXPECT_EQ(internal::rule_state_name(9), "");
}

// The tens digit of a rule's number is its set: 11 is in set 1, 21 in set 2. Set 1 serves every
// application, set 2 only "word", set 3 all but "mail" and set 4 only "mail".
TEST(ExpansionModel, CachesPerApplication) {
  QuillomatModel model = new_model();
  matcher_set(model, 1);  // "*"
  matcher_rule(model, 11, 1, "glob", "global");
  QuillomatSet& app = matcher_set(model, 2);
  app.applications = {{"word", true}};
  matcher_rule(model, 21, 2, "wrd", "word only");
  QuillomatSet& not_in_mail = matcher_set(model, 3);
  // A false entry takes one application out of what "*" lets in, so rule 31 is active in "word"
  // and inactive in "mail".
  not_in_mail.applications = {{"*", true}, {"mail", false}};
  matcher_rule(model, 31, 3, "nomail", "not in mail");
  QuillomatSet& mail = matcher_set(model, 4);
  mail.applications = {{"mail", true}};
  matcher_rule(model, 41, 4, "ml", "mail");
  finish(model);
  auto em = make_expansion_model(model);

  // A rule that a set's list shuts out by name is "inactive" (31 in "mail"), while one whose set
  // never mentions the application is "orphaned" (21 in "other"). The empty name is not another
  // spelling of "*": rule 21 is active for "" and orphaned for "*".
  struct Case {
    int rule;
    const char* application;
    const char* state;
  } cases[] = {
      {11, "*", "active"},      {11, "", "active"},     {11, "word", "active"},  {11, "other", "active"},
      {21, "word", "active"},   {21, "", "active"},     {21, "*", "orphaned"},   {21, "other", "orphaned"},
      {31, "mail", "inactive"}, {31, "word", "active"}, {41, "mail", "active"},  {41, "word", "orphaned"},
      {11, "mail", "active"},
  };
  for (const Case& c : cases) EXPECT_EQ(state_of(*em, c.rule, c.application), c.state) << c.rule << " " << c.application;

  // Sets for one application add to the global ones there.
  EXPECT_EQ(find_expansion(*em, "wrd", "word"), uuid_n(21));
  EXPECT_EQ(find_expansion(*em, "glob", "word"), uuid_n(11));
  // No set names "elsewhere", so the lookup is answered by the rules that hold for all
  // applications.
  EXPECT_EQ(find_expansion(*em, "glob", "elsewhere"), uuid_n(11));
  EXPECT_TRUE(is_nil(find_expansion(*em, "wrd", "elsewhere")));
  EXPECT_TRUE(is_nil(find_expansion(*em, "nomail", "mail")));
  EXPECT_EQ(find_expansion(*em, "nomail", "word"), uuid_n(31));
  // The reference names the cause of the state: here set 3, whose list excludes "mail", and not
  // the rule itself.
  EXPECT_EQ(get_effective_rule_state(*em, uuid_n(31), "mail").reference, uuid_n(3));
}

// With no sets there is no cache to look in, and even a rule that does not exist is then
// "inactive" instead of "orphaned" or an error.
TEST(ExpansionModel, NoCacheAtAllGivesInactive) {
  QuillomatModel model = new_model();
  auto em = make_expansion_model(model);
  EXPECT_EQ(state_of(*em, 1, "x"), "inactive");
}

// Faults of the abbreviation (a tab, no text, a regex that does not compile) give "invalid";
// faults of the expansion (its type, a shell tag) give "unsupported". Each rule has one cause
// only, so the cases do not depend on which cause would win.
TEST(ExpansionModel, RuleAndSetStates) {
  QuillomatModel model = new_model();
  matcher_set(model, 1);
  matcher_rule(model, 11, 1, "tab\there", "x");
  matcher_rule(model, 12, 1, "", "x");
  matcher_rule(model, 13, 1, "del", "x").deleted = true;
  matcher_rule(model, 14, 1, "off", "x").enabled = false;
  matcher_rule(model, 15, 1, "bin", "x").expansion_type = model.intern("application/octet-stream");
  QuillomatRule& bad_regex = matcher_rule(model, 16, 1, "(unclosed", "x");
  bad_regex.is_regex = true;
  matcher_rule(model, 17, 1, "scr", "{/Shell\necho\n}");
  // Rules 21 and 31 are left as matcher_rule makes them, so their states can come only from the
  // sets.
  matcher_set(model, 2).enabled = false;
  matcher_rule(model, 21, 2, "s2", "x");
  matcher_set(model, 3).deleted = true;
  matcher_rule(model, 31, 3, "s3", "x");
  finish(model);
  auto em = make_expansion_model(model);
  struct Case {
    int rule;
    const char* state;
  } cases[] = {{11, "invalid"},  {12, "invalid"},     {13, "deleted"},     {14, "disabled"}, {15, "unsupported"},
               {16, "invalid"},  {17, "unsupported"}, {21, "disabled"},    {31, "deleted"}};
  for (const Case& c : cases) EXPECT_EQ(state_of(*em, c.rule, "*"), c.state) << c.rule;
  EXPECT_EQ(get_effective_rule_state(*em, uuid_n(21), "*").reference, uuid_n(2));
  // A rule that is disabled itself refers to itself, where rule 21 above refers to its set.
  EXPECT_EQ(get_effective_rule_state(*em, uuid_n(14), "*").reference, uuid_n(14));
}

// Sorted neighbours and prefix chains: who overrides whom.
TEST(ExpansionModel, Conflicts) {
  struct Entry {
    const char* abbreviation;
    expand_mode expand;
  };
  // On match, "btw" expands as soon as it is typed, so "btw2" can never be completed, whichever
  // ranks first. At a word break, "btw" waits: the x of "btwx" continues the word and both stay
  // active, but the dot of "btw." ends it and "btw" expands first.
  struct Case {
    const char* name;
    std::vector<Entry> entries;  // in rank order
    // Expected states, by the same index as the entries, so both lists need the same length.
    std::vector<const char*> states;
  } cases[] = {
      {"on match first", {{"btw", expand_mode::on_match}, {"btw2", expand_mode::on_match}}, {"active", "overridden"}},
      {"on match second", {{"btw2", expand_mode::on_match}, {"btw", expand_mode::on_match}}, {"active", "overridden"}},
      {"word break, letter follows",
       {{"btw", expand_mode::at_word_break}, {"btwx", expand_mode::on_match}},
       {"active", "active"}},
      {"word break, break follows",
       {{"btw", expand_mode::at_word_break}, {"btw.", expand_mode::on_match}},
       {"active", "overridden"}},
      {"equal", {{"same", expand_mode::at_word_break}, {"same", expand_mode::on_match}}, {"active", "overridden"}},
      // "a{x" is not next to "a" once sorted ("ab" lies between) and still conflicts with it.
      {"prefix chain",
       {{"a", expand_mode::at_word_break}, {"ab", expand_mode::on_match}, {"a{x", expand_mode::on_match}},
       {"active", "active", "overridden"}},
  };
  for (const Case& c : cases) {
    // A fresh model for each case lets the uuids from 10 up be used again.
    QuillomatModel model = new_model();
    matcher_set(model, 1);
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      // The index serves as uuid offset and as rank, so an earlier entry wins over a later one.
      QuillomatRule& rule = matcher_rule(model, 10 + static_cast<int>(i), 1, c.entries[i].abbreviation, "x",
                                         static_cast<double>(i));
      rule.expand = c.entries[i].expand;
    }
    finish(model);
    auto em = make_expansion_model(model);
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      EXPECT_EQ(state_of(*em, 10 + static_cast<int>(i), "*"), c.states[i]) << c.name << " " << i;
      if (std::string_view(c.states[i]) == "overridden") {
        // In these cases each loser is beaten by the first entry, uuid 10. A case whose winner
        // stands elsewhere in the list would need its own expected reference.
        EXPECT_EQ(get_effective_rule_state(*em, uuid_n(10 + static_cast<int>(i)), "*").reference, uuid_n(10))
            << c.name;
      }
    }
  }
}

TEST(ExpansionModel, CaseSensitiveAndFoldedTablesNeverConflict) {
  QuillomatModel model = new_model();
  matcher_set(model, 1);
  matcher_rule(model, 11, 1, "btw", "x", 0).letter_case = case_mode::match;
  matcher_rule(model, 12, 1, "btw", "y", 1).letter_case = case_mode::ignore;
  finish(model);
  auto em = make_expansion_model(model);
  EXPECT_EQ(state_of(*em, 11, "*"), "active");
  EXPECT_EQ(state_of(*em, 12, "*"), "active");
  // Typed "btw" fits both rules and gives rule 11, which matches case and has the lower rank.
  // "BTW" fits only the folded entry of rule 12.
  EXPECT_EQ(find_expansion(*em, "btw", "*"), uuid_n(11));
  EXPECT_EQ(find_expansion(*em, "BTW", "*"), uuid_n(12));
}

TEST(ExpansionModel, ListedButMissingRuleIsSkippedWithAWarning) {
  QuillomatModel model = new_model();
  matcher_set(model, 1);
  matcher_rule(model, 11, 1, "ok", "fine");
  finish(model);
  // Added after finish, so the list names a uuid for which the model has no rule.
  model.grouped_rules.push_back(uuid_n(99));
  // The capture has to exist before the build, since the warning is logged while the tables are
  // made.
  LogCapture log;
  auto em = make_expansion_model(model);
  EXPECT_EQ(state_of(*em, 11, "*"), "active");
  EXPECT_TRUE(log.contains("is listed but missing, skipped"));
}

// Missing data make a rule unsupported for one build; the next build with data finds it.
TEST(ExpansionModel, MissingDataAreNotRemembered) {
  QuillomatModel model = new_model();
  matcher_set(model, 1);
  QuillomatRule& rule = add_rule(model, 11, 1, "later");
  // The rule names its text by digest, but nothing is stored under that digest yet.
  rule.expansion_sha = sha256("arrives later");
  finish(model);
  auto first = make_expansion_model(model);
  EXPECT_EQ(state_of(*first, 11, "*"), "unsupported");
  // The model keeps 0 here, not a lasting verdict. The second build, which has the data, writes 1
  // and the effective abbreviation into the same rule.
  EXPECT_EQ(model.rules.at(uuid_n(11)).platform_support, 0);
  model.expansions[rule.expansion_sha] = QuillomatExpansion{zstd_compress("arrives later")};
  // The earlier tables are handed in, so this shows that their "unsupported" is not carried over.
  // They must stay alive during the call, which gets a plain pointer.
  auto second = make_expansion_model(model, first.get());
  EXPECT_EQ(state_of(*second, 11, "*"), "active");
  EXPECT_EQ(model.rules.at(uuid_n(11)).platform_support, 1);
  EXPECT_EQ(model.rules.at(uuid_n(11)).effective_abbreviation, "later");
}

TEST(ExpansionModel, StatsLine) {
  QuillomatModel model = new_model();
  matcher_set(model, 1);
  matcher_rule(model, 11, 1, "a", "x");
  finish(model);
  auto em = make_expansion_model(model);
  LogCapture log;
  log_expansion_model_stats(*em);
  // The counts are summed over caches: one rule present in two caches gives 2 states, 2 literals
  // and 2 active.
  EXPECT_TRUE(log.contains("expansion model with 2 app caches, 2 rule states, 0 rule state references, 2 literal, 0 regex, 2 active"));
}

}  // namespace
}  // namespace quillomat::test
