/*
 * Checks how models are combined, compared and cut down. Merging picks the newest version of a
 * record by UUID, appends statistics, moves texts into the base's string pool and drops expansion
 * data that no rule uses. The difference functions go the other way and keep what is newer than
 * another model or a database's metadata. Filters reduce a model to chosen sets, rules, hosts or
 * variables together with the records these need. After such a step the expansions and the rule
 * order must fit the rules left over, which is why many tests count both.
 */
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ModelFixture.h"
#include "foundation/DateUtils.h"
#include "foundation/StringUtilsBytes.h"
#include "model/QuillomatModelImport.h"
#include "model/QuillomatModelMerge.h"
#include "model/QuillomatModelOrder.h"
#include "support/LogCapture.h"

namespace quillomat {
namespace {

using internal::filter_model;
using internal::filter_model_for_synced;
using internal::merge_model;
using internal::model_is_empty;
using internal::model_update_difference;
using test::add_rule;
using test::add_set;
using test::ms;
using test::new_model;
using test::uuid_n;

QuillomatStats stats_for(const interned_uuid& host, const interned_uuid& rule, std::uint64_t count) {
  QuillomatStats s;
  s.host_uuid = host;
  s.rule_uuid = rule;
  s.expansion_count = count;
  return s;
}

// Stores the data under their own digest and points the rule to them. The rule must be the
// reference returned by add_rule; with a copy, the model's rule would not refer to the data, and a
// merge would drop them.
void add_expansion(QuillomatModel& model, QuillomatRule& rule, const std::string& data) {
  rule.expansion_sha = sha256(data);
  model.expansions[rule.expansion_sha] = QuillomatExpansion{data};
}

// Only the time stamps decide. A deleted version is treated like any other version: it wins when
// newer and loses when older.
TEST(ModelMerge, NewestVersionWinsAndTiesKeepTheHeldOne) {
  struct version_case {
    const char* name;
    std::int64_t held_time;
    bool held_deleted;
    std::int64_t incoming_time;
    bool incoming_deleted;
    bool incoming_wins;
  };
  const version_case cases[] = {
      {"equal time stamps keep the held rule", 10, false, 10, false, false},
      {"a newer version replaces", 10, false, 11, false, true},
      {"an older version is ignored", 10, false, 9, false, false},
      {"a newer deleted version replaces a live one", 10, false, 11, true, true},
      {"an older deleted version changes nothing", 10, false, 9, true, false},
      {"a newer live version revives a deleted one", 10, true, 11, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto base = new_model();
    QuillomatRule& held = add_rule(base, 10, 1, "held", 0.0, c.held_time);
    held.deleted = c.held_deleted;
    held.description = base.intern("held");
    // This model has a string pool of its own, so an incoming description that wins has to be
    // taken over into the base's pool.
    auto other = new_model();
    QuillomatRule& incoming = add_rule(other, 10, 1, "incoming", 0.0, c.incoming_time);
    incoming.deleted = c.incoming_deleted;
    incoming.description = other.intern("incoming");

    const QuillomatModel result = merge_model(base, other);
    const QuillomatRule& kept = result.rules.at(uuid_n(10));
    // Both references still point into the two source models, which the merge leaves unchanged.
    const QuillomatRule& expected = c.incoming_wins ? incoming : held;
    EXPECT_EQ(kept.abbreviation, expected.abbreviation);
    EXPECT_EQ(kept.description, expected.description);
    EXPECT_EQ(kept.deleted, expected.deleted);
    EXPECT_EQ(kept.timestamp, expected.timestamp);
    // The inputs stay as they were.
    EXPECT_EQ(base.rules.at(uuid_n(10)).abbreviation, "held");
  }
}

TEST(ModelMerge, EarlierModelInTheListWinsATie) {
  auto base = new_model();
  auto first = new_model();
  auto second = new_model();
  add_set(first, 1, "first", 1.0, 10);
  add_set(second, 1, "second", 1.0, 10);
  // Present in one model only, so it is added without any comparison.
  add_set(second, 2, "only in second", 1.0, 10);
  // The list holds pointers, and its order matters: at equal time stamps the version met first
  // stays, so set 1 keeps the name first.
  const QuillomatModel* models[] = {&first, &second};
  const QuillomatModel result = merge_model(base, models);
  EXPECT_EQ(result.sets.at(uuid_n(1)).name, "first");
  EXPECT_EQ(result.sets.size(), 2u);
  // Host, time stamp and pool come from the base, whichever models supply the records.
  EXPECT_EQ(result.host_uuid, base.host_uuid);
  EXPECT_EQ(result.timestamp, base.timestamp);
  EXPECT_EQ(result.string_pool, base.string_pool);
}

TEST(ModelMerge, IntoItselfKeepsRecordsAndDoublesStatistics) {
  auto model = new_model();
  add_set(model, 1, "set");
  add_rule(model, 10, 1, "a");
  model.stats.push_back(stats_for(model.host_uuid, uuid_n(10), 3));
  // Records meet themselves at equal time stamps and are kept once. Statistics have no such
  // comparison and are appended, so a model merged twice counts its expansions twice.
  const QuillomatModel result = merge_model(model, model);
  EXPECT_EQ(result.rules.size(), 1u);
  EXPECT_EQ(result.sets.size(), 1u);
  ASSERT_EQ(result.stats.size(), 2u);
  // The second entry is a full copy with the count 3; the counts are not added up into one entry.
  EXPECT_EQ(result.stats[1].expansion_count, 3u);
  EXPECT_EQ(result.grouped_rules, (uuid_list{uuid_n(10)}));
}

// The base's entry wins over another copy of the same data; what the merge leaves
// unreferenced goes: data the other model brings for no rule, and the data of a replaced
// version that no other rule uses.
TEST(ModelMerge, ExpansionDataKeepTheBaseEntryAndDropUnreferencedOnes) {
  auto base = new_model();
  add_expansion(base, add_rule(base, 10, 1, "a"), "base data");
  add_expansion(base, add_rule(base, 13, 1, "d"), "replaced data");
  add_expansion(base, add_rule(base, 14, 1, "e"), "shared data");
  add_expansion(base, add_rule(base, 15, 1, "f"), "shared data");

  auto other = new_model();
  QuillomatRule& same_data = add_rule(other, 11, 1, "b");
  same_data.expansion_sha = sha256("base data");
  // Different content under the same digest makes it visible which entry survives; the base's
  // does.
  other.expansions[same_data.expansion_sha] = QuillomatExpansion{"other copy"};
  add_expansion(other, add_rule(other, 12, 1, "c"), "new data");
  other.expansions[sha256("nobody uses this")] = QuillomatExpansion{"orphan"};
  add_expansion(other, add_rule(other, 13, 1, "d", 0.0, 2), "newer data");
  // Rules 13 and 14 both move on to the newer data. Nothing refers to the replaced data any more,
  // so they go, but the shared data stay because rule 15 still uses them.
  add_expansion(other, add_rule(other, 14, 1, "e", 0.0, 2), "newer data");

  const QuillomatModel result = merge_model(base, other);
  // Each entry's data, and whether it sits under the digest of that data.
  std::map<std::string, bool> data;
  // Keyed by content, so two entries with equal data would collapse into one here. The flag shows
  // whether the digest belongs to the data.
  for (const auto& [sha, expansion] : result.expansions)
    data[std::string(expansion.data.view())] = sha == sha256(expansion.data.view());
  const std::map<std::string, bool> expected = {
      {"base data", true}, {"new data", true}, {"newer data", true}, {"shared data", true}};
  EXPECT_EQ(data, expected);
  // Rules 10 to 15, each listed once although 13 and 14 came from both sides.
  EXPECT_EQ(result.grouped_rules.size(), 6u);
}

// Taking the records over from a first load gives what copying them gives; a base with
// records, or a model of another pool, goes the copying way and keeps the other intact.
TEST(ModelMerge, TakingRecordsOverMatchesCopyingThem) {
  // Builds the same model again in whichever pool it is given. The pool decides how the merge may
  // work, since texts are views that can be reused only where the pool is the same.
  const auto loaded = [](const string_pool_ptr& pool) {
    QuillomatModel m(uuid_n(99), pool);
    add_set(m, 1, "set");
    add_expansion(m, add_rule(m, 10, 1, "a"), "used");
    m.expansions[sha256("orphan")] = QuillomatExpansion{"orphan"};
    m.stats.push_back(stats_for(uuid_n(99), uuid_n(10), 3));
    return m;
  };
  const QuillomatModel empty(uuid_n(1), make_string_pool());
  const QuillomatModel copied = merge_model(empty, loaded(empty.string_pool));
  QuillomatModel source = loaded(empty.string_pool);
  const QuillomatModel taken = merge_model(empty, std::move(source));
  // Looking at the source after the move is intended: it must be empty, which proves that its
  // records were taken over and not copied.
  EXPECT_TRUE(model_is_empty(source));
  EXPECT_EQ(taken.host_uuid, copied.host_uuid);
  EXPECT_EQ(taken.timestamp, copied.timestamp);
  EXPECT_EQ(taken.sets.size(), 1u);
  EXPECT_EQ(taken.rules.at(uuid_n(10)).abbreviation, "a");
  EXPECT_EQ(taken.expansions.size(), copied.expansions.size());
  // The loaded model brought two entries. The one without a rule is dropped on this way as well.
  EXPECT_EQ(taken.expansions.size(), 1u);
  EXPECT_EQ(taken.stats.size(), 1u);
  EXPECT_EQ(taken.grouped_rules, copied.grouped_rules);

  QuillomatModel held = new_model();
  add_rule(held, 11, 1, "b");
  QuillomatModel again = loaded(held.string_pool);
  const QuillomatModel merged = merge_model(held, std::move(again));
  // The base already holds rule 11, so the other model is left as it was despite the std::move,
  // and still has its rule afterwards.
  EXPECT_EQ(merged.rules.size(), 2u);
  EXPECT_EQ(again.rules.size(), 1u);
  QuillomatModel foreign = loaded(make_string_pool());
  const QuillomatModel other_pool = merge_model(empty, std::move(foreign));
  EXPECT_EQ(foreign.rules.size(), 1u);
  // The records came from another pool, so their texts must have been copied into the result's
  // own; a view kept as it was would dangle once the foreign pool goes.
  EXPECT_TRUE(other_pool.string_pool->owns(other_pool.sets.at(uuid_n(1)).name));
}

// An importer's model has its own pool; the merged result must not point into it.
TEST(ModelMerge, RecordsOfAnotherPoolOutliveThatPool) {
  auto base = new_model();
  add_set(base, 1, "held set");
  // Declared outside the block so that it outlives the imported model.
  QuillomatModel result;
  // A weak pointer watches the pool without keeping it alive.
  std::weak_ptr<string_pool> other_pool;
  {
    auto imported = new_model();
    other_pool = imported.string_pool;
    QuillomatSet& set = add_set(imported, 2, std::string("imported set ") + std::string(40, 'x'));
    // Texts sit not only in plain fields but also in lists and maps. Each of these places has to
    // be moved to the new pool, and one that is forgotten leaves a view into freed memory.
    set.keywords.push_back(imported.intern("keyword"));
    set.macros.emplace("m", imported.intern("macro value"));
    QuillomatRule& rule = add_rule(imported, 10, 2, "abbr");
    rule.description = imported.intern(std::string(100, 'd'));
    QuillomatHost host;
    host.uuid = uuid_n(50);
    host.name = imported.intern("host name");
    imported.hosts.emplace(host.uuid, host);
    QuillomatVariable variable;
    variable.uuid = uuid_n(60);
    variable.scope = imported.intern("scope");
    variable.name = imported.intern("name");
    variable.value = imported.intern("value");
    imported.variables.emplace(variable.uuid, variable);
    QuillomatDataExtension extension;
    extension.uuid = uuid_n(70);
    extension.key = imported.intern("key");
    extension.value = imported.intern("{}");
    imported.extensions.emplace(extension.uuid, extension);
    QuillomatSetSubscription subscription;
    subscription.uuid = uuid_n(80);
    subscription.name = imported.intern("subscription");
    imported.subscriptions.emplace(subscription.uuid, subscription);
    result = merge_model(base, imported);
  }
  // Must hold before the texts are read. If something still kept the pool alive, stale views would
  // read correctly and the checks below would prove nothing.
  ASSERT_TRUE(other_pool.expired());
  // Reading every text after the source pool is gone: AddressSanitizer reports a stale view.
  const QuillomatSet& set = result.sets.at(uuid_n(2));
  EXPECT_EQ(set.name, "imported set " + std::string(40, 'x'));
  EXPECT_EQ(set.rule_type, "abbreviation_rules");
  EXPECT_EQ(set.keywords.at(0), "keyword");
  EXPECT_EQ(set.macros.at("m"), "macro value");
  const QuillomatRule& rule = result.rules.at(uuid_n(10));
  EXPECT_EQ(rule.description, std::string(100, 'd'));
  EXPECT_EQ(rule.expansion_type, "text/plain");
  EXPECT_EQ(result.hosts.at(uuid_n(50)).name, "host name");
  EXPECT_EQ(result.variables.at(uuid_n(60)).value, "value");
  EXPECT_EQ(result.extensions.at(uuid_n(70)).key, "key");
  EXPECT_EQ(result.subscriptions.at(uuid_n(80)).name, "subscription");
  // Owning the text is the direct proof; equal content alone could also come from a view into
  // another pool.
  EXPECT_TRUE(result.string_pool->owns(rule.description));
  EXPECT_EQ(result.sets.at(uuid_n(1)).name, "held set");
}

TEST(ModelDifference, KeepsWhatIsNewerThanTheBases) {
  auto base = new_model();
  add_set(base, 1, "same set", 1.0, 10);
  QuillomatRule& same = add_rule(base, 10, 1, "same", 0.0, 10);
  add_expansion(base, same, "same data");
  add_rule(base, 11, 1, "older here", 0.0, 20);
  base.stats.push_back(stats_for(base.host_uuid, uuid_n(10), 1));

  // A copy made before the two sides diverge. What follows changes the model and the base
  // separately.
  QuillomatModel model(base);
  // The base has this rule at 20, so the version at 15 is outdated and left out.
  model.rules.at(uuid_n(11)).timestamp = ms(15);
  add_rule(model, 12, 1, "newer here", 0.0, 30);
  // Added to the base at 29 against 30 in the model, so the model's version is the newer one and
  // is kept.
  add_rule(base, 12, 1, "newer here", 0.0, 29);
  // The time stamp 1 is older than anything in the base, yet the rule is kept, because the base
  // has no version to compare it with.
  add_rule(model, 13, 1, "not in base", 0.0, 1);

  test::LogCapture log;
  const QuillomatModel diff = model_difference(model, base);
  EXPECT_TRUE(diff.sets.empty());
  EXPECT_EQ(diff.rules.size(), 2u);
  EXPECT_TRUE(diff.rules.contains(uuid_n(12)));
  EXPECT_TRUE(diff.rules.contains(uuid_n(13)));
  // Statistics carry no version and pass through unchanged, even when the base has the same entry.
  EXPECT_EQ(diff.stats.size(), 1u);
  // The only data belong to rule 10, which both sides hold at the same time stamp. With the rule
  // gone, its data go too.
  EXPECT_TRUE(diff.expansions.empty());
  EXPECT_EQ(diff.grouped_rules.size(), 2u);
  // An equal time stamp already counts as outdated: the set is at 10 on both sides.
  EXPECT_TRUE(log.contains("removed the outdated set same set UUID " + to_string(uuid_n(1))));

  const QuillomatModel identical = model_difference(base, base);
  EXPECT_TRUE(identical.rules.empty() && identical.sets.empty() && identical.expansions.empty());
  EXPECT_EQ(identical.stats.size(), 1u);
  // The statistics alone make the result non-empty, so an empty difference can't be taken as the
  // sign of two equal models.
  EXPECT_FALSE(model_is_empty(identical));
}

TEST(ModelDifference, AgainstDatabaseMetadata) {
  auto model = new_model();
  add_set(model, 1, "set", 1.0, 10);
  QuillomatRule& stored = add_rule(model, 10, 1, "stored", 0.0, 10);
  add_expansion(model, stored, "stored data");
  add_rule(model, 11, 1, "newer", 0.0, 20);
  // Fills the rule order by hand, since adding rules doesn't. Without it the check of
  // grouped_rules below would not show that an entry was removed.
  model.grouped_rules = rules_grouped_by_set_uuid_and_ordered_by_rank(model);

  QuillomatModelMetaData metadata;
  metadata.sets.push_back({uuid_n(1), ms(10), ms(10)});
  metadata.rules.push_back({uuid_n(10), ms(10), ms(10)});
  // The database has rule 11 at 19, one millisecond behind the model's 20, so this rule still has
  // to be saved. Rule 10 is equal and drops out.
  metadata.rules.push_back({uuid_n(11), ms(19), ms(19)});

  test::LogCapture log;
  const QuillomatModel diff = model_update_difference(model, metadata);
  // This comparison is silent, unlike model_difference, which logs what it removes.
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(diff.sets.empty());
  ASSERT_EQ(diff.rules.size(), 1u);
  EXPECT_TRUE(diff.rules.contains(uuid_n(11)));
  // Rule 10 owned the only data, and those are already in the database along with it.
  EXPECT_TRUE(diff.expansions.empty());
  // The rule order names only rules the result holds.
  EXPECT_EQ(diff.grouped_rules, (uuid_list{uuid_n(11)}));

  // With no metadata to compare with, nothing is outdated and both rules stay.
  const QuillomatModel none = model_update_difference(model, std::span<const QuillomatModelMetaData* const>());
  EXPECT_EQ(none.rules.size(), 2u);
}

// Models hold 100 ns ticks, databases milliseconds: a version made now and read back from
// its stored form must be the same version, not an older one.
TEST(ModelDifference, AVersionReadBackFromMillisecondsIsNotOlder) {
  auto model = new_model();
  QuillomatSet set = internal::import_make_abbreviation_set(model, "imported");
  model.sets.emplace(set.uuid, set);
  QuillomatRule rule = internal::import_make_text_rule(model, set, "brb", "be right back");
  model.rules.emplace(rule.uuid, rule);
  // Gives the model a record for its own host, so that hosts take part in the comparison as well.
  internal::ensure_local_host(model);

  // Goes through the text of whole milliseconds and back. A time of 1.2345 ms would return as 1
  // ms, so a version with such a time would look newer than its saved copy at every comparison and
  // be saved again and again.
  const auto stored_form = [](time_point t) {
    return from_epoch_milliseconds(std::stoll(to_epoch_milliseconds_str(t)));
  };
  QuillomatModel loaded(model);
  QuillomatModelMetaData metadata;
  // Both the loaded records and the metadata get the time as it is read back, because the two
  // comparisons below use one each.
  for (auto& [uuid, r] : loaded.rules.writable()) {
    r.timestamp = stored_form(r.timestamp);
    metadata.rules.push_back({uuid, r.timestamp, r.base_timestamp});
  }
  for (auto& [uuid, s] : loaded.sets.writable()) {
    s.timestamp = stored_form(s.timestamp);
    metadata.sets.push_back({uuid, s.timestamp, s.base_timestamp});
  }
  for (auto& [uuid, h] : loaded.hosts.writable()) {
    h.timestamp = stored_form(h.timestamp);
    metadata.hosts.push_back({uuid, h.timestamp, h.base_timestamp});
  }

  // Time stamps are cut when a version is made, so the stored form equals the original and nothing
  // is left to save.
  const QuillomatModel unsaved = model_update_difference(model, metadata);
  EXPECT_TRUE(unsaved.rules.empty());
  EXPECT_TRUE(unsaved.sets.empty());
  EXPECT_TRUE(unsaved.hosts.empty());
  const QuillomatModel newer = model_difference(model, loaded);
  EXPECT_TRUE(newer.rules.empty() && newer.sets.empty() && newer.hosts.empty());
}

TEST(ModelIsEmpty, LooksAtRecordsExpansionsAndStatistics) {
  QuillomatModel model;
  EXPECT_TRUE(model_is_empty(model));
  // The rule order is derived from the rules and holds no data of its own, so it doesn't make a
  // model non-empty.
  model.grouped_rules.push_back(uuid_n(1));
  EXPECT_TRUE(model_is_empty(model));
  QuillomatModel with_stats;
  with_stats.stats.push_back(QuillomatStats{});
  EXPECT_FALSE(model_is_empty(with_stats));
  QuillomatModel with_data;
  with_data.expansions[sha256("x")] = QuillomatExpansion{"x"};
  EXPECT_FALSE(model_is_empty(with_data));
}

// Two sets of the local host, one of another host, with rules, subscriptions, variables,
// extensions and statistics.
class FilterTest : public ::testing::Test {
 protected:
  // Builds a small network of references. Set 1 has rules 10 and 11, set 2 has none, and set 3,
  // stored locally, has rule 12 written by host 2000. Subscriptions 20, 21 and 22 belong to sets
  // 1, 2 and 3. The local host is 1000, the same number the model is created with.
  void SetUp() override {
    model = new_model(1000);
    QuillomatHost local;
    local.uuid = uuid_n(1000);
    model.hosts.emplace(local.uuid, local);
    QuillomatHost other;
    other.uuid = uuid_n(2000);
    model.hosts.emplace(other.uuid, other);
    // Only extension 40 names this host, so it shows whether a filter keeps hosts for the sake of
    // extensions.
    QuillomatHost idle;
    idle.uuid = uuid_n(3000);
    model.hosts.emplace(idle.uuid, idle);

    add_set(model, 1, "with rules").storage = internal::storage_kind::synced;
    add_set(model, 2, "empty set");
    add_set(model, 3, "local set").storage = internal::storage_kind::local;
    add_expansion(model, add_rule(model, 10, 1, "a"), "data a");
    add_rule(model, 11, 1, "b");
    // A rule of another host in a set made by the local host: filtering by host 2000 must bring in
    // the set although that host didn't write it.
    QuillomatRule& foreign = add_rule(model, 12, 3, "c");
    foreign.host_uuid = uuid_n(2000);
    add_expansion(model, foreign, "data c");
    // No rule refers to these data, so they survive only where the whole model is handed back.
    model.expansions[sha256("unreferenced")] = QuillomatExpansion{"u"};

    add_subscription(20, 1, internal::storage_kind::synced);
    add_subscription(21, 2, internal::storage_kind::unset);
    add_subscription(22, 3, internal::storage_kind::local);
    add_variable(30, internal::storage_kind::synced);
    add_variable(31, internal::storage_kind::local);
    QuillomatDataExtension extension;
    extension.uuid = uuid_n(40);
    extension.host_uuid = uuid_n(3000);
    // Refers to rule 10 but belongs to host 3000, which separates filtering by reference from
    // filtering by host.
    extension.reference_uuid = uuid_n(10);
    model.extensions.emplace(extension.uuid, extension);
    model.stats.push_back(stats_for(uuid_n(1000), uuid_n(10), 1));
    model.stats.push_back(stats_for(uuid_n(2000), uuid_n(12), 2));
  }

  void add_subscription(int uuid, int set, internal::storage_kind storage) {
    QuillomatSetSubscription s;
    s.uuid = uuid_n(uuid);
    s.set_uuid = uuid_n(set);
    s.host_uuid = model.host_uuid;
    s.storage = storage;
    model.subscriptions.emplace(s.uuid, s);
  }
  void add_variable(int uuid, internal::storage_kind storage) {
    QuillomatVariable v;
    v.uuid = uuid_n(uuid);
    v.host_uuid = model.host_uuid;
    v.storage = storage;
    model.variables.emplace(v.uuid, v);
  }

  template <typename Map>
  static std::vector<int> keys(const Map& map) {
    std::vector<int> out;
    // Reads back the number that uuid_n wrote into the last bytes, highest byte first. For 1000
    // they are 3 and 232, and 3 * 256 + 232 = 1000. Two bytes suffice for numbers up to 65535.
    for (const auto& [uuid, record] : map) out.push_back(uuid.get().data[15] | uuid.get().data[14] << 8);
    // Sorted so that the expected lists don't depend on the map's iteration order.
    std::sort(out.begin(), out.end());
    return out;
  }

  QuillomatModel model;
};

TEST_F(FilterTest, EmptyFilterOrOwnHostGivesTheWholeModel) {
  // The second filter names the local host and also set 1. The host decides, and the set doesn't
  // narrow the result.
  for (const uuid_set& filter : {uuid_set{}, uuid_set{uuid_n(1000), uuid_n(1)}}) {
    const QuillomatModel result = filter_model(model, filter);
    EXPECT_EQ(result.rules.size(), 3u);
    EXPECT_EQ(result.hosts.size(), 3u);
    // Three entries include the unreferenced one, so in this case nothing is cleaned up.
    EXPECT_EQ(result.expansions.size(), 3u);
    EXPECT_EQ(result.stats.size(), 2u);
  }
}

TEST_F(FilterTest, BySetRuleOrHost) {
  struct filter_case {
    const char* name;
    uuid_set filter;
    std::vector<int> rules, sets, subscriptions, variables, extensions, hosts;
    std::size_t stats;
    std::size_t expansions;
  };
  // A set brings its rules, subscriptions and their data but no statistics, although rule 10 has
  // an entry. Naming rule 12 or its host does bring the statistics, along with set 3 and
  // subscription 22. Hosts are those that the kept records name, so rule 12 gives 2000 and its set
  // gives 1000. Extension 40 doesn't follow rule 10; only its host selects it. A set left without
  // rules keeps no subscription.
  const filter_case cases[] = {
      {"a set with rules", {uuid_n(1)}, {10, 11}, {1}, {20}, {}, {}, {1000}, 0, 1},
      {"a set without rules keeps no subscription", {uuid_n(2)}, {}, {2}, {}, {}, {}, {1000}, 0, 0},
      {"one rule: its set, subscriptions and statistics", {uuid_n(12)}, {12}, {3}, {22}, {}, {}, {1000, 2000}, 1, 1},
      {"another host", {uuid_n(2000)}, {12}, {3}, {22}, {}, {}, {1000, 2000}, 1, 1},
      {"a host of an extension only", {uuid_n(3000)}, {}, {}, {}, {}, {40}, {3000}, 0, 0},
      {"a variable", {uuid_n(31)}, {}, {}, {}, {31}, {}, {1000}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QuillomatModel result = filter_model(model, c.filter);
    EXPECT_EQ(keys(result.rules), c.rules);
    EXPECT_EQ(keys(result.sets), c.sets);
    EXPECT_EQ(keys(result.subscriptions), c.subscriptions);
    EXPECT_EQ(keys(result.variables), c.variables);
    EXPECT_EQ(keys(result.extensions), c.extensions);
    EXPECT_EQ(keys(result.hosts), c.hosts);
    EXPECT_EQ(result.stats.size(), c.stats);
    EXPECT_EQ(result.expansions.size(), c.expansions);
    // The order must have one entry per kept rule, or it would name rules that the result no
    // longer has.
    EXPECT_EQ(result.grouped_rules.size(), c.rules.size());
    // The filtered model shares the pool, so its texts can stay the same views.
    EXPECT_EQ(result.string_pool, model.string_pool);
  }
}

TEST_F(FilterTest, ForSyncedDatabases) {
  // With no set named, rules and sets stay out, but subscriptions, variables and extensions still
  // go along unless their storage is local. Subscription 21 is unset and counts as synced; 22 and
  // variable 31 are local and are left out. Host 2000 is missing because only rule 12 and its
  // statistics name it.
  const QuillomatModel empty = filter_model_for_synced(model, {});
  EXPECT_TRUE(empty.rules.empty());
  EXPECT_TRUE(empty.sets.empty());
  EXPECT_EQ(keys(empty.subscriptions), (std::vector<int>{20, 21}));
  EXPECT_EQ(keys(empty.variables), (std::vector<int>{30}));
  EXPECT_EQ(keys(empty.extensions), (std::vector<int>{40}));
  EXPECT_EQ(keys(empty.hosts), (std::vector<int>{1000, 3000}));
  EXPECT_TRUE(empty.stats.empty());
  EXPECT_TRUE(empty.expansions.empty());

  // The local set stays out even when named; its rules do not.
  const QuillomatModel named = filter_model_for_synced(model, {uuid_n(3), uuid_n(1)});
  EXPECT_EQ(keys(named.sets), (std::vector<int>{1}));
  EXPECT_EQ(keys(named.rules), (std::vector<int>{10, 11, 12}));
  // Statistics follow the rules: both entries belong to rules 10 and 12, which are now included.
  EXPECT_EQ(named.stats.size(), 2u);
  EXPECT_EQ(keys(named.hosts), (std::vector<int>{1000, 2000, 3000}));
  // The data of rules 10 and 12; the unreferenced entry is dropped here.
  EXPECT_EQ(named.expansions.size(), 2u);
  EXPECT_EQ(named.grouped_rules.size(), 3u);
}

TEST(TeamDirectory, AddsEverySetOnce) {
  auto model = new_model();
  add_set(model, 1, "a");
  // Deleted sets are added to the directory too.
  add_set(model, 2, "b").deleted = true;
  QuillomatDirectory directory;
  directory.kind = internal::directory_kind::team_synced;
  directory.sets.insert(uuid_n(1));
  // The result counts the sets newly added. Set 1 is already listed, so only set 2 counts, and a
  // second call finds nothing to add.
  EXPECT_EQ(internal::add_team_directory_sets(directory, model.sets), 1u);
  EXPECT_EQ(internal::add_team_directory_sets(directory, model.sets), 0u);
  EXPECT_EQ(directory.sets.size(), 2u);
}

}  // namespace
}  // namespace quillomat
