/*
 * Checks the upkeep of a loaded model: replacing synced directories from new lists, building the
 * abbreviation a rule really reacts to, dropping preloaded expansion data above a size limit, and
 * logging model statistics. The helpers build directories and digests from small numbers, so that
 * a table row can name a record by its number. The expansion tests depend on the link between a
 * rule, the digest it refers to and its database path, because that link decides whether data may
 * be dropped. The logging test compares complete lines, with sizes and ratios worked out from the
 * texts interned before.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/StringUtilsBytes.h"
#include "model/QuillomatModelHousekeeping.h"
#include "support/LogCapture.h"
#include "ModelFixture.h"

namespace quillomat::internal {
namespace {

using test::uuid_n;

// The path follows from the label, for example /sync/p2 for the label p2.
QuillomatDirectory directory(int uuid, directory_kind kind, const char* label) {
  QuillomatDirectory d;
  d.uuid = uuid_n(uuid);
  d.kind = kind;
  d.label = label;
  d.synced_dir = std::string("/sync/") + label;
  return d;
}

// Keys come from the records themselves, so key and uuid always agree. With emplace, the first of
// two directories sharing a UUID would stay.
directory_map map_of(std::vector<QuillomatDirectory> directories) {
  directory_map map;
  for (auto& d : directories) map.emplace(d.uuid, d);
  return map;
}

constexpr auto local = directory_kind::local;
constexpr auto personal = directory_kind::personal_synced;
constexpr auto team = directory_kind::team_synced;

TEST(ModelHousekeeping, UpdateSyncedDirectories) {
  const directory_map current = map_of({directory(1, local, "local"), directory(2, personal, "p2"),
                                        directory(3, personal, "p3"), directory(4, team, "t4")});
  struct directories_case {
    const char* name;
    // Keyed by the text of the kind. A missing key and a key with an empty map differ: the first
    // leaves the directories of that kind alone, the second removes them.
    directories_by_kind by_kind;
    std::vector<std::tuple<int, directory_kind, const char*>> expected;  // (uuid, kind, label)
  };
  // The UUID conflicts are the hard part. With only a personal list naming UUID 4, the held team
  // directory 4 stays, because its kind has no key, while personal 2 and 3 go because the list
  // lacks them. Once the team key is present too, even with an empty map, UUID 4 is released and
  // can become personal. UUID 1 belongs to the local directory and cannot be claimed, and a UUID
  // in both lists ends up personal.
  const directories_case cases[] = {
      {"no key leaves everything", {}, {{1, local, "local"}, {2, personal, "p2"}, {3, personal, "p3"}, {4, team, "t4"}}},
      {"an empty team list removes the team directories",
       {{"team_synced_directories", {}}},
       {{1, local, "local"}, {2, personal, "p2"}, {3, personal, "p3"}}},
      {"a personal list replaces the personal directories",
       {{"personal_synced_directories", map_of({directory(3, personal, "p3 renamed"), directory(5, personal, "p5")})}},
       {{1, local, "local"}, {3, personal, "p3 renamed"}, {5, personal, "p5"}, {4, team, "t4"}}},
      {"team to personal under the same UUID",
       {{"personal_synced_directories", map_of({directory(2, personal, "p2"), directory(4, personal, "now mine")})},
        {"team_synced_directories", {}}},
       {{1, local, "local"}, {2, personal, "p2"}, {4, personal, "now mine"}}},
      {"personal to team under the same UUID",
       {{"personal_synced_directories", {}}, {"team_synced_directories", map_of({directory(2, team, "now shared")})}},
       {{1, local, "local"}, {2, team, "now shared"}}},
      {"a kind whose key is absent keeps its directory",
       {{"personal_synced_directories", map_of({directory(4, personal, "claimed")})}},
       {{1, local, "local"}, {4, team, "t4"}}},
      {"the local directory is never replaced",
       {{"personal_synced_directories", map_of({directory(1, personal, "impostor")})}},
       {{1, local, "local"}, {4, team, "t4"}}},
      {"a UUID in both lists stays personal",
       {{"personal_synced_directories", map_of({directory(6, personal, "both p")})},
        {"team_synced_directories", map_of({directory(6, team, "both t")})}},
       {{1, local, "local"}, {6, personal, "both p"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const directory_map result = update_synced_directories(current, c.by_kind);
    // Equal sizes plus a successful lookup for each expected UUID rule out extra directories. The
    // assertion also stops the test before the lookups if the counts differ.
    ASSERT_EQ(result.size(), c.expected.size());
    for (const auto& [uuid, kind, label] : c.expected) {
      const auto found = result.find(uuid_n(uuid));
      ASSERT_NE(found, result.end()) << uuid;
      EXPECT_EQ(found->second.kind, kind) << uuid;
      EXPECT_EQ(found->second.label, label) << uuid;
    }
  }
  EXPECT_EQ(current.size(), 4u);
}

TEST(ModelHousekeeping, MakeEffectiveAbbreviation) {
  // Macros are replaced in regex abbreviations only: n<d><d> becomes n[0-9][0-9] as a regex, but
  // n<d> stays as typed otherwise.
  const macro_map macros = {{"<d>", "[0-9]"}, {"<w>", "\\w+"}};
  struct abbreviation_case {
    const char* abbreviation;
    const char* prefix;
    const char* suffix;
    bool is_regex;
    bool case_match;
    const char* expected;
  };
  // Without case_match a plain abbreviation is lowered, including letters outside ASCII, while a
  // regex keeps its capitals because lowering could change its meaning. In the row with two
  // escaped bytes, those bytes come out as one space; its literal is split because b is a hex
  // digit and would otherwise be read as part of the escape.
  const abbreviation_case cases[] = {
      {"ABC", "x", "", false, false, "xabc"},
      {"ABC", "x", "Y", false, true, "xABCY"},
      {"ÄBC", "", "", false, false, "äbc"},
      {"n<d><d>", "", "", true, false, "n[0-9][0-9]"},
      {"N<w>", ";", "", true, false, ";N\\w+"},
      {"n<d>", "", "", false, true, "n<d>"},
      {"a\xCB\xBD" "b", "", "", false, true, "a b"},
      {"", "", "", false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.abbreviation);
    EXPECT_EQ(make_effective_abbreviation(c.abbreviation, c.prefix, c.suffix, c.is_regex, c.case_match, macros),
              c.expected);
  }
}

TEST(ModelHousekeeping, RuleEffectiveAbbreviation) {
  QuillomatModel model = test::new_model();
  QuillomatSet& set = test::add_set(model, 1, "s");
  set.common_prefix = model.intern(";");
  set.common_suffix = model.intern("!");
  // The set's mode applies to rules that leave their own unset, so the first rule gives ;hi! while
  // the second, with its own match, gives ;Hi!.
  set.letter_case = case_mode::ignore;
  QuillomatRule& ignoring = test::add_rule(model, 10, 1, "Hi");
  QuillomatRule& matching = test::add_rule(model, 11, 1, "Hi");
  matching.letter_case = case_mode::match;
  // Set 99 is not in the model, so there is no prefix, suffix or inherited case mode to apply.
  QuillomatRule& orphan = test::add_rule(model, 12, 99, "Hi");
  EXPECT_EQ(rule_effective_abbreviation(model, ignoring), ";hi!");
  EXPECT_EQ(rule_effective_abbreviation(model, matching), ";Hi!");
  EXPECT_EQ(rule_effective_abbreviation(model, orphan), "Hi");
  // The mode apply lowers the abbreviation just as ignore does, and a rule's own mode works
  // without a set.
  orphan.letter_case = case_mode::apply;
  EXPECT_EQ(rule_effective_abbreviation(model, orphan), "hi");
}

// Only the first byte is set from n, so numbers from 0 to 255 give distinct digests.
sha256_digest digest(int n) {
  sha256_digest d;
  d.bytes[0] = static_cast<std::uint8_t>(n);
  return d;
}

TEST(ModelHousekeeping, DropPreloadedExpansions) {
  struct frame {
    int digest;
    std::size_t size;
    const char* database_path;  // of the rule using it; null: no rule uses it
  };
  struct drop_case {
    const char* name;
    int level;
    std::vector<frame> frames;
    std::vector<int> kept;
  };
  const drop_case cases[] = {
      {"level 0 keeps 256 bytes and drops 257", 0, {{1, 256, "/db"}, {2, 257, "/db"}}, {1}},
      {"level 1", 1, {{1, 1024, "/db"}, {2, 1025, "/db"}}, {1}},
      {"level 3", 3, {{1, 1048576, "/db"}, {2, 1048577, "/db"}}, {1}},
      {"another level drops every non-empty frame", 7, {{1, 0, "/db"}, {2, 1, "/db"}, {3, 300, "/db"}}, {1}},
      {"data not saved anywhere stay", 0, {{1, 300, ""}, {2, 300, "/db"}}, {1}},
      {"data no rule uses go", 0, {{1, 300, nullptr}, {2, 10, nullptr}}, {2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuillomatModel model = test::new_model();
    int rule = 100;
    for (const auto& f : c.frames) {
      model.expansions.emplace(digest(f.digest), QuillomatExpansion{std::string(f.size, 'z')});
      // A frame without a path gets data but no rule, which makes the data unreferenced.
      if (f.database_path == nullptr) continue;
      QuillomatRule& r = test::add_rule(model, rule++, 1, "a");
      r.expansion_sha = digest(f.digest);
      r.database_path = model.intern(f.database_path);
    }
    // The cast lets a row use level 7, which has no enumerator. Its limit is 0, so a frame of size
    // 0 stays and one of size 1 goes.
    drop_preloaded_expansions_above(model, static_cast<expansion_preload_option>(c.level));
    std::vector<int> kept;
    // Walks the frames rather than the expansions map, so the kept numbers come out in table order
    // whatever order the map has.
    for (const auto& f : c.frames) {
      if (model.expansions.contains(digest(f.digest))) kept.push_back(f.digest);
    }
    EXPECT_EQ(kept, c.kept);
  }
}

// One rule loaded from a database and one imported share the data: the imported rule has
// nowhere else to take them from.
TEST(ModelHousekeeping, SharedDataStayWhileOneRuleCannotFetchThem) {
  QuillomatModel model = test::new_model();
  model.expansions.emplace(digest(1), QuillomatExpansion{std::string(5000, 'z')});
  QuillomatRule& loaded = test::add_rule(model, 10, 1, "a");
  loaded.expansion_sha = digest(1);
  loaded.database_path = model.intern("/db");
  // This rule has no database path. The 5000 bytes are above the level_1 limit of 1024, so only
  // this rule keeps them in the model.
  test::add_rule(model, 11, 1, "b").expansion_sha = digest(1);
  drop_preloaded_expansions_above(model, expansion_preload_option::level_1);
  EXPECT_TRUE(model.expansions.contains(digest(1)));
  // With that rule gone, the remaining user can fetch the data from /db again, and the same call
  // now drops them.
  model.rules.erase(uuid_n(11));
  drop_preloaded_expansions_above(model, expansion_preload_option::level_1);
  EXPECT_FALSE(model.expansions.contains(digest(1)));
}

TEST(ModelHousekeeping, LogModelStats) {
  {
    QuillomatModel model = test::new_model();
    model.timestamp = test::ms(1500);
    // This capture ends with the block, before the second one starts, so the two expected logs
    // stay apart.
    test::LogCapture log;
    log_model_stats(model);
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "info model 1970-01-01T00:00:01.500Z with 0 hosts, 0 sets, 0 rules, 0 subscriptions, 0 "
                               "variables, 0 stats, 0 loaded expansions (size 0) 0 strings (size 0, sdr 0.00)"});
  }
  QuillomatModel model = test::new_model();
  model.timestamp = test::ms(0);
  test::add_set(model, 1, "abc");
  test::add_rule(model, 2, 1, "x");
  // Repeats a text already in the pool. The three distinct texts have 3 + 18 + 10 = 31 characters,
  // and one request in four was a repeat, hence 1 - 3/4 = 0.25. The expansion size below is 5 + 3
  // = 8.
  model.intern("abc");
  model.stats.push_back({});
  model.expansions.emplace(digest(1), QuillomatExpansion{"12345"});
  model.expansions.emplace(digest(2), QuillomatExpansion{"678"});
  // Requests: "abc", "abbreviation_rules", "text/plain", "abc": 4, of which 3 distinct.
  test::LogCapture log;
  log_model_stats(model);
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "info model 1970-01-01T00:00:00.000Z with 0 hosts, 1 sets, 1 rules, 0 subscriptions, 0 "
                             "variables, 1 stats, 2 loaded expansions (size 8) 3 strings (size 31, sdr 0.25)"});
}

}  // namespace
}  // namespace quillomat::internal
