/*
 * Checks the building blocks of an import: making a rule or a set, finding a set by name, and
 * deciding whether an abbreviation needs a new rule, a revived one or none. The functions return
 * records and leave it to the caller to insert them, but they put expansion data into the model
 * straight away. Time stamps are cut to whole milliseconds, and a revived record must be newer
 * than its deleted version so that a later merge accepts it. One test follows that path to the end
 * by merging the revived records back.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "ModelFixture.h"
#include "foundation/StringUtilsBytes.h"
#include "model/QuillomatModelImport.h"
#include "model/QuillomatModelMerge.h"

namespace quillomat::internal {
namespace {

using test::add_rule;
using test::add_set;
using test::ms;
using test::new_model;
using test::uuid_n;

// Time points count finer ticks than milliseconds; a remainder of 0 means that nothing is lost
// when the time is stored in milliseconds.
bool whole_milliseconds(time_point t) { return to_ticks(t) % ticks_per_millisecond == 0; }

TEST(ModelImport, NewTextRuleStoresItsExpansionData) {
  auto model = new_model();
  QuillomatSet& set = add_set(model, 1, "set");
  // These three modes are copied to the new rule, as the checks below show.
  set.expand = expand_mode::at_word_break;
  set.letter_case = case_mode::apply;
  set.chain = chain_mode::next;
  const QuillomatRule rule = import_make_text_rule(model, set, "brb", "be right back");
  EXPECT_EQ(rule.set_uuid, set.uuid);
  EXPECT_EQ(rule.host_uuid, model.host_uuid);
  EXPECT_EQ(rule.expansion_type, "text/plain");
  EXPECT_EQ(rule.rank, 0.0);
  EXPECT_EQ(rule.expand, expand_mode::at_word_break);
  EXPECT_EQ(rule.letter_case, case_mode::apply);
  EXPECT_EQ(rule.chain, chain_mode::next);
  EXPECT_EQ(rule.timestamp, rule.base_timestamp);
  EXPECT_TRUE(whole_milliseconds(rule.timestamp));
  EXPECT_EQ(rule.expansion_sha, sha256("be right back"));
  ASSERT_TRUE(model.expansions.contains(rule.expansion_sha));
  // The data are held compressed, while the digest that serves as their key is taken from the
  // plain text.
  EXPECT_EQ(zstd_decompress(model.expansions.at(rule.expansion_sha).data), "be right back");
}

TEST(ModelImport, NewSetRanksAfterTheHighestAbbreviationSet) {
  struct rank_case {
    const char* name;
    std::vector<std::pair<double, const char*>> sets;
    double expected;
  };
  // A comparison with NaN is false, so a search for the maximum can get stuck on a NaN rank it
  // starts from. In the table such ranks are passed over: NaN and 2 give 3, and NaN alone gives 1,
  // as with no set.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const rank_case cases[] = {
      {"no set", {}, 1.0},
      {"highest abbreviation set", {{3.0, "abbreviation_rules"}, {7.0, "abbreviation_rules"}}, 8.0},
      {"regex sets do not count", {{3.0, "abbreviation_rules"}, {9.0, "regular_expression_rules"}}, 4.0},
      {"a NaN rank never wins", {{nan, "abbreviation_rules"}, {2.0, "abbreviation_rules"}}, 3.0},
      {"only NaN ranks", {{nan, "abbreviation_rules"}}, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = new_model();
    int uuid = 1;
    // add_set gives back the stored set, so the assignment replaces its default rule type in the
    // model.
    for (auto [rank, type] : c.sets) add_set(model, uuid++, "s", rank).rule_type = model.intern(type);
    const QuillomatSet set = import_make_abbreviation_set(model, "Imported");
    EXPECT_EQ(set.rank, c.expected);
    EXPECT_EQ(set.name, "Imported");
    EXPECT_EQ(set.rule_type, "abbreviation_rules");
    EXPECT_EQ(set.purpose, "shortcut_expansion");
    EXPECT_EQ(set.applications.size(), 1u);
    EXPECT_TRUE(set.applications.at("*"));
    EXPECT_EQ(set.expand, expand_mode::at_word_break);
    EXPECT_EQ(set.letter_case, case_mode::ignore);
    EXPECT_EQ(set.chain, chain_mode::none);
    EXPECT_EQ(set.import_timestamp, set.timestamp);
    EXPECT_TRUE(whole_milliseconds(set.timestamp));
    // The set is only returned. A caller that wants it in the model has to insert it.
    EXPECT_FALSE(model.sets.contains(set.uuid));
  }
}

TEST(ModelImport, RuleForAbbreviation) {
  struct rule_case {
    const char* name;
    bool rule_deleted;
    bool set_deleted;
    bool expect_rule;
    bool expect_revived;
  };
  const rule_case cases[] = {
      {"live rule of a live set: nothing to add", false, false, false, false},
      {"deleted rule is revived", true, false, true, true},
      {"rule of a deleted set is revived", false, true, true, true},
  };
  // The extra 1234 ticks are less than a millisecond and must vanish: the revived rule carries
  // exactly 5000 ms.
  const time_point when = ms(5000) + ticks{1234};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = new_model();
    QuillomatSet& set = add_set(model, 1, "set");
    set.deleted = c.set_deleted;
    QuillomatRule& held = add_rule(model, 10, 1, "brb", 4.0, 100);
    held.deleted = c.rule_deleted;
    // Host, type and platform get values that differ from those of a new text rule, so the checks
    // can tell whether reviving resets them.
    held.host_uuid = uuid_n(77);
    held.expansion_type = model.intern("image/png");
    held.platform_support = 2;
    const auto rule = import_rule_for_abbreviation(model, set, "brb", "new text", when);
    ASSERT_EQ(rule.has_value(), c.expect_rule);
    if (!rule) continue;
    EXPECT_EQ(rule->uuid, uuid_n(10));
    EXPECT_FALSE(rule->deleted);
    // Reviving keeps the UUID and the rank, so the rule returns to its former place, but host,
    // time stamps and data are new.
    EXPECT_EQ(rule->rank, 4.0);
    EXPECT_EQ(rule->timestamp, ms(5000));
    EXPECT_EQ(rule->base_timestamp, ms(5000));
    EXPECT_EQ(rule->host_uuid, model.host_uuid);
    EXPECT_EQ(rule->expansion_sha, sha256("new text"));
    EXPECT_TRUE(model.expansions.contains(rule->expansion_sha));
    // The new data are plain text, whatever the deleted version held.
    EXPECT_EQ(rule->expansion_type, "text/plain");
    EXPECT_EQ(rule->platform_support, 0);
  }

  auto model = new_model();
  const QuillomatSet& set = add_set(model, 1, "set");
  add_rule(model, 10, 1, "other");
  // Same abbreviation but in set 2, so it doesn't stand in the way of a new rule in set 1.
  add_rule(model, 11, 2, "brb");
  const auto fresh = import_rule_for_abbreviation(model, set, "brb", "text", when);
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->uuid, uuid_n(11));
  EXPECT_TRUE(model.expansions.contains(fresh->expansion_sha));
  // A set the model does not hold counts as live.
  QuillomatSet unknown;
  unknown.uuid = uuid_n(2);
  // Rule 11 is a live match in set 2, so nothing is returned even though the model has no set with
  // that UUID.
  EXPECT_FALSE(import_rule_for_abbreviation(model, unknown, "brb", "text", when));
}

// A deleted duplicate must not be revived beside a live rule with the same abbreviation.
TEST(ModelImport, LiveRuleWinsOverADeletedDuplicate) {
  for (int deleted_uuid : {10, 11, 12, 13}) {
    auto model = new_model();
    const QuillomatSet& set = add_set(model, 1, "set");
    // The rule whose UUID equals deleted_uuid is the live one; the other three are deleted. Giving
    // the live rule each of the four UUIDs in turn keeps the result from depending on which
    // duplicate is met first.
    for (int uuid = 10; uuid < 14; ++uuid) add_rule(model, uuid, 1, "brb").deleted = uuid != deleted_uuid;
    EXPECT_FALSE(import_rule_for_abbreviation(model, set, "brb", "x", ms(99)));
  }
}

// A revived version must be newer than the deleted one, or the merge keeps the deletion.
TEST(ModelImport, RevivedVersionIsNewerThanTheDeletedOne) {
  auto model = new_model();
  QuillomatSet& set = add_set(model, 1, "set", 1.0, 9000);
  set.deleted = true;
  QuillomatRule& held = add_rule(model, 10, 1, "brb", 0.0, 9000);
  held.deleted = true;

  // The given time, 5000 ms, lies before the deleted version's 9000 ms, as with a clock that runs
  // behind. Using it unchanged would make the revived set lose the merge.
  const auto set_back = find_set_by_name(model, "set", ms(5000));
  ASSERT_TRUE(set_back);
  EXPECT_GT(set_back->timestamp, ms(9000));
  const auto rule_back = import_rule_for_abbreviation(model, set, "brb", "x", ms(5000));
  ASSERT_TRUE(rule_back);
  EXPECT_GT(rule_back->timestamp, ms(9000));

  QuillomatModel imported(model.host_uuid, model.string_pool);
  imported.sets.emplace(set_back->uuid, *set_back);
  imported.rules.emplace(rule_back->uuid, *rule_back);
  // The new rule's data were stored in the model, not in the returned rule, so they have to be
  // handed over separately.
  imported.expansions = model.expansions;
  const QuillomatModel merged = merge_model(model, imported);
  EXPECT_FALSE(merged.sets.at(uuid_n(1)).deleted);
  EXPECT_FALSE(merged.rules.at(uuid_n(10)).deleted);
}

TEST(ModelImport, FindSetByName) {
  auto model = new_model();
  QuillomatSet& older = add_set(model, 1, "deleted twice", 1.0, 10);
  older.deleted = true;
  QuillomatSet& newer = add_set(model, 2, "deleted twice", 1.0, 20);
  newer.deleted = true;
  newer.enabled = false;
  newer.host_uuid = uuid_n(77);
  QuillomatSet& disabled = add_set(model, 3, "disabled", 1.0, 10);
  disabled.enabled = false;

  // Two deleted sets carry the name; the one with the later time stamp, 20 against 10, is revived.
  const auto revived = find_set_by_name(model, "deleted twice", ms(500));
  ASSERT_TRUE(revived);
  EXPECT_EQ(revived->uuid, uuid_n(2));
  EXPECT_FALSE(revived->deleted);
  // Reviving clears only the deleted mark. A set that was disabled stays disabled.
  EXPECT_FALSE(revived->enabled);
  EXPECT_EQ(revived->host_uuid, model.host_uuid);
  EXPECT_EQ(revived->timestamp, ms(500));
  EXPECT_EQ(revived->base_timestamp, ms(500));

  const auto live = find_set_by_name(model, "disabled", ms(500));
  ASSERT_TRUE(live);
  // A live set comes back with its own time stamp, since nothing was revived. Being disabled
  // doesn't count as deleted.
  EXPECT_EQ(live->timestamp, ms(10));
  // Names are compared with their case.
  EXPECT_FALSE(find_set_by_name(model, "Disabled", ms(500)));
}

}  // namespace
}  // namespace quillomat::internal
