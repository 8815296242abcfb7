/*
 * Checks how the rules, sets and hosts of a model are ordered, with small models whose order is
 * spelled out and large seeded random ones checked pair by pair or against a separate sort. Each
 * test fills a fresh model, with small integers standing for UUIDs, and passes it to the ordering
 * functions. These return pointers into the model or lists of UUIDs, so the model has to outlive a
 * pointer list and keep its entries in place. For rules the keys run from set rank and rule rank
 * through abbreviation and time to the UUID.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ModelFixture.h"
#include "foundation/StringUtilsCase.h"
#include "model/QuillomatModelOrder.h"

namespace quillomat {
namespace {

using test::add_rule;
using test::add_set;
using test::new_model;
using test::uuid_n;

// Copies the texts out of the pointed-to rules, so that a failed comparison prints abbreviations
// rather than addresses.
std::vector<std::string> abbreviations(const rule_pointer_list& rules) {
  std::vector<std::string> out;
  for (const QuillomatRule* rule : rules) out.push_back(rule->abbreviation);
  return out;
}

// NaN is neither less than, greater than nor equal to any number, itself included, so a plain < on
// ranks would leave such a rank undecided.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(ModelOrder, RulesBySetRankRuleRankAbbreviationTimeAndUuid) {
  auto model = new_model();
  add_set(model, 1, "first", 1.0, 50);
  add_set(model, 2, "second", 2.0, 10);
  add_rule(model, 10, 2, "in second set", 0.0);
  // Sets go by rank before time: set 1 comes first although set 2 is older, and this rank 5 rule
  // still precedes the rank 0 rule of set 2.
  add_rule(model, 11, 1, "rank 5", 5.0);
  // Byte order would put "ABc" before "ab", since 'A' is less than 'a'. Ignoring case, "ab" is a
  // prefix of "abc" and comes first.
  add_rule(model, 12, 1, "ABc", 1.0);
  add_rule(model, 13, 1, "ab", 1.0);
  add_rule(model, 14, 1, "same", 1.0, 20);
  add_rule(model, 15, 1, "same", 1.0, 10);
  // Added with the larger UUID first, so that insertion order cannot produce the expected result.
  add_rule(model, 17, 1, "tie", 1.0, 30);
  add_rule(model, 16, 1, "tie", 1.0, 30);
  // The model has no set 99. Such a rule goes behind those of known sets, whatever its own rank.
  add_rule(model, 18, 99, "no set", -100.0);

  const auto ordered = rules_ordered_by_rank(model);
  EXPECT_EQ(abbreviations(ordered), (std::vector<std::string>{"ab", "ABc", "same", "same", "tie", "tie", "rank 5",
                                                               "in second set", "no set"}));
  // Equal abbreviations: older first; then the smaller UUID.
  EXPECT_EQ(ordered[2]->uuid, uuid_n(15));
  EXPECT_EQ(ordered[4]->uuid, uuid_n(16));
}

TEST(ModelOrder, SetsByRankTimeAndUuid) {
  auto model = new_model();
  add_set(model, 3, "rank 2 old", 2.0, 1);
  add_set(model, 4, "rank 1 new", 1.0, 99);
  add_set(model, 6, "rank 2 newer, larger uuid", 2.0, 5);
  add_set(model, 5, "rank 2 newer, smaller uuid", 2.0, 5);
  // Time 0 makes this the oldest set, yet its NaN rank still puts it last.
  add_set(model, 7, "NaN", nan, 0);
  std::vector<std::string> names;
  for (const QuillomatSet* set : rule_sets_ordered_by_rank(model)) names.emplace_back(set->name);
  EXPECT_EQ(names, (std::vector<std::string>{"rank 1 new", "rank 2 old", "rank 2 newer, smaller uuid",
                                             "rank 2 newer, larger uuid", "NaN"}));
}

// With NaN undecided, a < c (ranks), c < b and b < a (abbreviations) would be a cycle.
TEST(ModelOrder, NaNRanksGiveAStrictWeakOrder) {
  auto model = new_model();
  add_set(model, 1, "set", 1.0);
  const QuillomatRule& a = add_rule(model, 10, 1, "c", 1.0);
  const QuillomatRule& b = add_rule(model, 11, 1, "b", nan);
  const QuillomatRule& c = add_rule(model, 12, 1, "a", 2.0);
  using internal::rule_rank_less;
  EXPECT_TRUE(rule_rank_less(model, a, c));
  EXPECT_TRUE(rule_rank_less(model, c, b));
  // The NaN rank of b counts as greater than 1.0, so the abbreviations "c" and "b" are not
  // reached.
  EXPECT_TRUE(rule_rank_less(model, a, b));
  EXPECT_FALSE(rule_rank_less(model, b, a));
  EXPECT_EQ(abbreviations(rules_ordered_by_rank(model)), (std::vector<std::string>{"c", "a", "b"}));

  QuillomatSet x, y;
  x.rank = nan;
  y.rank = 0.0;
  EXPECT_TRUE(internal::set_rank_less(y, x));
  EXPECT_FALSE(internal::set_rank_less(x, y));
  // Two NaN ranks tie, which leaves the decision to the next key. Against a number, NaN is the
  // greater one, even against infinity.
  EXPECT_EQ(internal::compare_rank(nan, nan), 0);
  EXPECT_EQ(internal::compare_rank(nan, std::numeric_limits<double>::infinity()), 1);
}

TEST(ModelOrder, NaNRanksSortLargeInputsConsistently) {
  auto model = new_model();
  std::mt19937 random(7);
  const double set_ranks[] = {1.0, nan, 2.0};
  for (int s = 0; s < 3; ++s) add_set(model, 1 + s, "set", set_ranks[s]);
  for (int i = 0; i < 3000; ++i) {
    const double rank = random() % 4 == 0 ? nan : static_cast<double>(random() % 5);
    // Rules go to sets 1 to 4, of which 4 does not exist. Six letters, few ranks and three times
    // make ties frequent among 3000 rules. The checks below hold for whatever values are drawn.
    add_rule(model, 100 + i, 1 + static_cast<int>(random() % 4), std::string(1, char('a' + random() % 6)), rank,
             static_cast<std::int64_t>(random() % 3));
  }
  const auto ordered = rules_ordered_by_rank(model);
  ASSERT_EQ(ordered.size(), model.rules.size());
  for (std::size_t i = 1; i < ordered.size(); ++i) {
    // No rule may be less than the one before it. Equal neighbours would pass, so the comparison
    // is asked in reverse and must be false.
    ASSERT_FALSE(internal::rule_rank_less(model, *ordered[i], *ordered[i - 1])) << i;
  }
  // The grouped list holds each set's rules in the same relative order.
  const auto grouped = rules_grouped_by_set_uuid_and_ordered_by_rank(model);
  ASSERT_EQ(grouped.size(), model.rules.size());
  for (std::size_t i = 1; i < grouped.size(); ++i) {
    const QuillomatRule& prev = model.rules.at(grouped[i - 1]);
    const QuillomatRule& cur = model.rules.at(grouped[i]);
    if (prev.set_uuid == cur.set_uuid) {
      ASSERT_FALSE(internal::rule_rank_less(model, cur, prev)) << i;
    } else {
      // The set UUID has to grow strictly at each change of set, so the rules of one set form a
      // single run.
      ASSERT_TRUE(uuid_less{}(prev.set_uuid, cur.set_uuid)) << i;
    }
  }
}

TEST(ModelOrder, GroupedRulesBySetUuidBytesAndRangeOfOneSet) {
  auto model = new_model();
  add_set(model, 2, "low rank, larger uuid", 0.0);
  add_set(model, 1, "high rank, smaller uuid", 9.0);
  add_rule(model, 10, 2, "x", 1.0);
  add_rule(model, 11, 1, "y", 2.0);
  add_rule(model, 12, 1, "z", 1.0);
  add_rule(model, 13, 2, "w", 0.0);
  // The list is stored in the model before the ranges of single sets are asked for. Set 1 leads by
  // its smaller UUID despite rank 9.0; within it "z" (1.0) precedes "y" (2.0).
  model.grouped_rules = rules_grouped_by_set_uuid_and_ordered_by_rank(model);
  EXPECT_EQ(model.grouped_rules, (uuid_list{uuid_n(12), uuid_n(11), uuid_n(13), uuid_n(10)}));
  auto of_set_2 = internal::grouped_rules_of_set(model, uuid_n(2));
  EXPECT_EQ(std::vector<interned_uuid>(of_set_2.begin(), of_set_2.end()),
            (std::vector<interned_uuid>{uuid_n(13), uuid_n(10)}));
  EXPECT_TRUE(internal::grouped_rules_of_set(model, uuid_n(3)).empty());
}

TEST(ModelOrder, HostsByTimeThenUuid) {
  auto model = new_model();
  // Pairs of UUID number and time: host 9 is the oldest, and hosts 3 and 2 share time 5, so the
  // UUID puts 2 first.
  const std::pair<int, std::int64_t> hosts[] = {{3, 5}, {2, 5}, {9, 1}};
  for (auto [uuid, time] : hosts) {
    QuillomatHost host;
    host.uuid = uuid_n(uuid);
    host.timestamp = test::ms(time);
    model.hosts.emplace(host.uuid, host);
  }
  std::vector<interned_uuid> order;
  for (const QuillomatHost* host : internal::hosts_sorted_for_json(model)) order.push_back(host->uuid);
  EXPECT_EQ(order, (std::vector<interned_uuid>{uuid_n(9), uuid_n(2), uuid_n(3)}));
}

TEST(ModelOrder, ForFindIgnoresTheAbbreviation) {
  auto model = new_model();
  add_set(model, 1, "set", 1.0);
  const QuillomatRule& newer = add_rule(model, 10, 1, "a", 1.0, 20);
  const QuillomatRule& older = add_rule(model, 11, 1, "b", 1.0, 10);
  // By abbreviation "a" precedes "b". Without that key the times decide, 10 before 20, and the
  // order turns round.
  EXPECT_TRUE(internal::rule_rank_less(model, newer, older));
  EXPECT_TRUE(internal::rule_rank_less_for_find(model, older, newer));
}


// The abbreviations are folded once per rule; the order is the one of comparing the rules'
// case foldings by code point, also past a large library's parallel threshold and for
// abbreviations that are no valid UTF-8.
TEST(ModelOrder, FoldedKeysGiveTheCodePointOrderOfTheFoldings) {
  // Unicode full case folding turns both sharp s letters and "SS" into "ss", so different texts
  // can tie. "\xff" and the lone lead byte "\xc3" are invalid UTF-8. The draw below uses % 11,
  // which has to match the number of pieces.
  static const char* pieces[] = {"a", "B", "\u00df", "SS", "\u0130", "i", "\u00c4", "\xff", "\xc3", "z", "\u1e9e"};
  for (const int rule_count : {50, 70000}) {
    std::mt19937 random(static_cast<unsigned>(rule_count));
    auto model = new_model();
    add_set(model, 1, "one", 1.0);
    add_set(model, 2, "two", 2.0);
    // Sets of equal rank, whose rules sort together, and rules of a set the model lacks.
    add_set(model, 3, "three", 1.0);
    for (int r = 0; r < rule_count; ++r) {
      std::string abbreviation;
      for (int i = 0, n = 1 + static_cast<int>(random() % 3); i < n; ++i) abbreviation += pieces[random() % 11];
      add_rule(model, 100 + r, 1 + static_cast<int>(random() % 4), abbreviation, static_cast<double>(random() % 3),
               static_cast<std::int64_t>(random() % 4));
    }
    std::vector<const QuillomatRule*> expected;
    for (const auto& [uuid, rule] : model.rules) expected.push_back(&rule);
    std::sort(expected.begin(), expected.end(), [&](const QuillomatRule* a, const QuillomatRule* b) {
      // A missing set ranks as the largest double, behind the ranks 1 and 2 used here. No rank in
      // this test is NaN, so plain != and < are enough.
      const auto rank_of = [&](const QuillomatRule* r) {
        const auto set = model.sets.find(r->set_uuid);
        return set != model.sets.end() ? set->second.rank : std::numeric_limits<double>::max();
      };
      const double sa = rank_of(a), sb = rank_of(b);
      if (sa != sb) return sa < sb;
      if (a->rank != b->rank) return a->rank < b->rank;
      if (int c = compare_case_folded(a->abbreviation, b->abbreviation, true)) return c < 0;
      if (a->timestamp != b->timestamp) return a->timestamp < b->timestamp;
      // UUIDs are unique, so no two rules tie and exactly one order is right. That allows
      // comparing the pointers one by one, though std::sort is not stable.
      return uuid_less{}(a->uuid, b->uuid);
    });
    const rule_pointer_list ordered = rules_ordered_by_rank(model);
    ASSERT_EQ(std::vector<const QuillomatRule*>(ordered.begin(), ordered.end()), expected) << rule_count;
    // The same from the grouped list, which orders each set's rules already.
    model.grouped_rules = rules_grouped_by_set_uuid_and_ordered_by_rank(model);
    // Sets 1 and 3 share rank 1.0, so their two groups have to be merged rule by rule; putting
    // whole groups one after the other would not give the expected order.
    const rule_pointer_list from_groups = rules_ordered_by_rank(model);
    ASSERT_EQ(std::vector<const QuillomatRule*>(from_groups.begin(), from_groups.end()), expected) << rule_count;
  }
}

}  // namespace
}  // namespace quillomat
