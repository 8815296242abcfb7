// The tables a save updates in place of a rebuild: after random sequences of inserted,
// replaced and removed rules, the updated tables and rule orders equal those built afresh.

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "ExpansionFixture.h"
#include "ExpansionTablesState.h"
#include "match/QuillomatExpansionPrefilter.h"
#include "model/QuillomatModelOrder.h"

namespace quillomat {
namespace {

using namespace test;

// Abbreviations from a small alphabet, so that prefixes and equal abbreviations are common;
// some patterns do not compile, one holds a tab.
std::string random_abbreviation(std::mt19937& random, bool regex) {
  if (regex) {
    // The unclosed "(" is there to give a regex that is invalid. The modulus below must equal the
    // number of patterns.
    static const char* patterns[] = {"a[0-9]", "b.c", "(", "ab+", "\u00e4x\\d"};
    return patterns[random() % 5];
  }
  // Both cases of a and ä are included, so that texts which differ when case counts become equal
  // once folded. "ab" can come from one piece or from two.
  static const char* pieces[] = {"a", "b", "A", "\u00e4", "ab", "\u00c4", "c", " "};
  std::string text;
  // One to three pieces, thus at most six letters ("ababab"), before the rare tab.
  const int n = 1 + static_cast<int>(random() % 3);
  for (int i = 0; i < n; ++i) text += pieces[random() % 8];
  if (random() % 40 == 0) text += "\t";
  return text;
}

// Overwrites each field it varies, so it serves for new rules as well as for replacing existing
// ones. The engine is passed by reference and runs on from call to call, so one seed governs a
// whole sequence of edits.
void randomise_rule(std::mt19937& random, QuillomatModel& model, QuillomatRule& rule, int set_count, int step) {
  // Only three numbers, so ties are frequent and the order must be settled by something else. NaN
  // is neither less than nor equal to any rank, which a plain comparison would not sort
  // consistently.
  static const double ranks[] = {0.0, 1.0, 2.0, std::numeric_limits<double>::quiet_NaN()};
  // About one rule in 30 gets a set number raised by 50. With seven sets that is 51 to 57, which
  // no set has, so rules without a set are covered too.
  rule.set_uuid = uuid_n(1 + static_cast<int>(random() % static_cast<unsigned>(set_count)) + (random() % 30 == 0 ? 50 : 0));
  // Decided before the abbreviation, which is drawn from patterns or from plain pieces
  // accordingly.
  rule.is_regex = random() % 8 == 0;
  rule.abbreviation = random_abbreviation(random, rule.is_regex);
  rule.rank = ranks[random() % 4];
  // The random part is at most 4, so a later step is always newer (step 1 gives 10 to 14, step 2
  // gives 20 to 24), while rules of one step can share a timestamp.
  rule.timestamp = ms(step * 10 + static_cast<int>(random() % 5));
  static const expand_mode expands[] = {expand_mode::unset, expand_mode::on_match, expand_mode::at_word_break};
  static const case_mode cases[] = {case_mode::unset, case_mode::match, case_mode::ignore, case_mode::apply};
  rule.expand = expands[random() % 3];
  rule.letter_case = cases[random() % 4];
  rule.enabled = random() % 10 != 0;
  rule.deleted = random() % 12 == 0;
  // Unsupported text, and an image whose support is known without its data.
  if (random() % 15 == 0)
    set_expansion(model, rule, "{{unknown_function_xyz()}}");
  else if (random() % 15 == 0)
    set_expansion(model, rule, "png", "image/png");
  else
    set_expansion(model, rule, "text " + std::to_string(random() % 4));
}

QuillomatModel random_library(std::mt19937& random, int set_count, int rule_count) {
  QuillomatModel model = new_model();
  for (int s = 1; s <= set_count; ++s) {
    // Ranks repeat on purpose: sets 1, 4 and 7 share rank 1, sets 2 and 5 rank 2, sets 3 and 6
    // rank 0. Odd sets expand on match, and only 3 and 6 ignore case.
    QuillomatSet& set = matcher_set(model, s, static_cast<double>(s % 3), s % 2 ? expand_mode::on_match : expand_mode::at_word_break,
                                    s % 3 ? case_mode::match : case_mode::ignore);
    // Falls on sets 1 and 5, the next line on 2 and 6. Sets 3, 4 and 7 keep the applications
    // matcher_set gave them.
    if (s % 4 == 1) set.applications = {{"mail", true}, {"", false}};
    if (s % 4 == 2) set.applications = {{"*", true}, {"editor", false}};
    if (s == 5) set.enabled = false;
    if (s == 6) set.deleted = true;
    set.common_prefix = s == 3 ? model.intern("x") : std::string_view();
  }
  for (int r = 0; r < rule_count; ++r) {
    // The numbers 100 to 159 stay clear of the sets, of the absent sets 51 to 57 and of the rules
    // inserted later from 1000 on. Set 1 and the empty abbreviation are placeholders that the next
    // line replaces.
    QuillomatRule& rule = add_rule(model, 100 + r, 1, "");
    randomise_rule(random, model, rule, set_count, 0);
  }
  finish(model);
  return model;
}

// Each step updates the tables left by the step before, not freshly built ones, so a difference
// that shows only after several updates is found as well.
TEST(ExpansionModelUpdate, RandomEditsGiveTheTablesAndOrdersOfARebuild) {
  constexpr int set_count = 7;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 random(seed);
    QuillomatModel model = random_library(random, set_count, 60);
    expansion_model_ptr tables = make_expansion_model(model);
    int next_uuid = 1000;
    for (int step = 1; step <= 25; ++step) {
      // The order before the edits is what regroup_rules starts from, as the tables' order is for
      // reorder_rules, so both are copied first.
      const uuid_list before_grouped = model.grouped_rules;
      const uuid_list before_order = tables->order;
      // A rule touched twice in a step is listed once. A rule inserted and removed within the same
      // step is listed too, although neither the old tables nor the model hold it.
      uuid_set changed;
      const int edits = 1 + static_cast<int>(random() % 4);
      for (int e = 0; e < edits; ++e) {
        const unsigned what = random() % 3;
        // An empty model can only be added to: the other branch takes a remainder by the number of
        // rules, which must not be zero.
        if (what == 0 || model.rules.empty()) {
          QuillomatRule& rule = add_rule(model, next_uuid++, 1, "");
          randomise_rule(random, model, rule, set_count, step);
          changed.insert(rule.uuid);
        } else {
          auto it = model.rules.writable().begin();
          std::advance(it, static_cast<std::ptrdiff_t>(random() % model.rules.size()));
          // Noted before the rule may be erased, because the iterator cannot be read afterwards.
          changed.insert(it->first);
          if (what == 1) {
            randomise_rule(random, model, it->second, set_count, step);
          } else {
            model.rules.erase(it);
          }
        }
      }
      SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
      // The new grouping must be in the model before the tables are updated or rebuilt below,
      // since the build goes by this list.
      model.grouped_rules = regroup_rules(model, before_grouped, changed);
      const uuid_list rebuilt_grouped = rules_grouped_by_set_uuid_and_ordered_by_rank(model);
      ASSERT_EQ(std::vector<interned_uuid>(model.grouped_rules.begin(), model.grouped_rules.end()),
                std::vector<interned_uuid>(rebuilt_grouped.begin(), rebuilt_grouped.end()));
      const uuid_list reordered = reorder_rules(model, before_order, changed);
      std::vector<interned_uuid> rebuilt_order;
      for (const QuillomatRule* rule : rules_ordered_by_rank(model)) rebuilt_order.push_back(rule->uuid);
      ASSERT_EQ(std::vector<interned_uuid>(reordered.begin(), reordered.end()), rebuilt_order);

      // Runs before the rebuild of this step, so that nothing the rebuild writes into the rules
      // can help the update.
      expansion_model_ptr updated = update_expansion_model(model, *tables, changed);
      const expansion_model_ptr rebuilt = make_expansion_model(model);
      // Checked as a plain truth value, so a failure prints no tables; the trace gives the seed
      // and step to repeat.
      ASSERT_TRUE(tables_state_of(*updated) == tables_state_of(*rebuilt));
      tables = updated;
    }
  }
}

// The updated tables match typed text as rebuilt ones do, regexes included.
TEST(ExpansionModelUpdate, UpdatedTablesExpandAsRebuiltOnes) {
  QuillomatModel model = new_model();
  matcher_set(model, 1);
  matcher_rule(model, 10, 1, "ab", "first");
  QuillomatRule& regex = matcher_rule(model, 11, 1, "r[0-9]", "digits");
  regex.is_regex = true;
  finish(model);
  const expansion_model_ptr first = make_expansion_model(model);
  // The new abbreviation begins with the existing "ab", so the update has to settle a prefix pair
  // and not just add an unrelated entry.
  matcher_rule(model, 12, 1, "abc", "second", -1.0);
  const uuid_set changed{uuid_n(12)};
  model.grouped_rules = regroup_rules(model, model.grouped_rules, changed);
  const expansion_model_ptr updated = update_expansion_model(model, *first, changed);
  const expansion_model_ptr rebuilt = make_expansion_model(model);
  for (const char* typed : {"abc", "ab", "r5", "r"}) {
    EXPECT_EQ(find_expansion(*updated, typed, ""), find_expansion(*rebuilt, typed, "")) << typed;
  }
  // The loop above would also pass if both tables found nothing, so the expected rules are named
  // here.
  EXPECT_EQ(find_expansion(*updated, "abc", ""), uuid_n(12));
  EXPECT_EQ(find_expansion(*updated, "r5", ""), uuid_n(11));
  // The old tables still match with their own matcher.
  EXPECT_EQ(find_expansion(*first, "r7", ""), uuid_n(11));

  // A regex added by an update passes the updated prefilter, which holds what a rebuild's does.
  QuillomatRule& added = matcher_rule(model, 13, 1, "x[a-z]z", "letters");
  added.is_regex = true;
  const uuid_set added_changed{uuid_n(13)};
  model.grouped_rules = regroup_rules(model, model.grouped_rules, added_changed);
  const expansion_model_ptr second = update_expansion_model(model, *updated, added_changed);
  const expansion_model_ptr second_rebuilt = make_expansion_model(model);
  // "xz" lacks the letter that the new regex needs between x and z.
  for (const char* typed : {"xqz", "r5", "abc", "xz"}) {
    EXPECT_EQ(find_expansion(*second, typed, ""), find_expansion(*second_rebuilt, typed, "")) << typed;
  }
  EXPECT_EQ(find_expansion(*second, "say xqz", ""), uuid_n(13));
  ASSERT_EQ(second->caches.size(), second_rebuilt->caches.size());
  // Walks both lists in step, which relies on equal cache order; the size check above keeps the
  // second iterator in range.
  for (auto g = second->caches.begin(), w = second_rebuilt->caches.begin(); g != second->caches.end(); ++g, ++w) {
    const auto& got = g->regex_prefilter;
    const auto& want = w->regex_prefilter;
    // A cache may have no prefilter, but then neither side may have one, and only then is it left
    // unread.
    ASSERT_EQ(got == nullptr, want == nullptr);
    if (got) {
      EXPECT_EQ(got->sources, want->sources);
    }
  }
}

}  // namespace
}  // namespace quillomat
