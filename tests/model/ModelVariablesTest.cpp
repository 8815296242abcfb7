/*
 * Checks two operations on a model's variables: collapsing them into one value per scope and name,
 * and writing changed values into them. The table cases build their model from plain rows through
 * model_with, run the operation and compare the outcome with literal expectations. Stored rows
 * belong to host 1 and the upserts write as host 2, so the host of a variable afterwards shows
 * whether it was touched. The last test joins both operations, since a stored value has to win the
 * next collapse.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/QuillomatModelVariables.h"
#include "support/LogCapture.h"
#include "ModelFixture.h"

namespace quillomat {
namespace {

using test::ms;
using test::uuid_n;

// One row of a test model. The defaults describe a live variable at time 10, so a case spells out
// only what it is about. The flags are positional: a disabled row that is not deleted needs both,
// as in 10, false, false.
struct stored_variable {
  int uuid;
  const char* scope;
  const char* name;
  const char* value;
  std::int64_t timestamp = 10;
  bool deleted = false;
  bool enabled = true;
};

QuillomatModel model_with(const std::vector<stored_variable>& variables) {
  QuillomatModel model = test::new_model();
  for (const auto& v : variables) {
    QuillomatVariable variable;
    variable.uuid = uuid_n(v.uuid);
    variable.timestamp = ms(v.timestamp);
    // Equal at first, so a later difference shows that an upsert moved one and kept the other: a
    // row at 10 written at 100 ends with time stamp 100 and base 10.
    variable.base_timestamp = variable.timestamp;
    variable.host_uuid = uuid_n(1);
    // Interned in the model that is returned, so the texts belong to the pool of the model that
    // uses them.
    variable.scope = model.intern(v.scope);
    variable.name = model.intern(v.name);
    variable.value = model.intern(v.value);
    variable.storage = internal::storage_kind::synced;
    variable.deleted = v.deleted;
    variable.enabled = v.enabled;
    model.variables.emplace(variable.uuid, variable);
  }
  return model;
}

TEST(ModelVariables, ValuesByScopeAndName) {
  struct values_case {
    const char* name;
    std::vector<stored_variable> stored;
    variable_map expected;
  };
  // In both three-row cases the winner stands in the middle, so picking the first or the last row
  // fails in either order. In the last case "ab" + "c" and "a" + "bc" both join to "abc", so a key
  // made by plain joining would merge two variables into one.
  const values_case cases[] = {
      {"empty", {}, {}},
      {"deleted and disabled included",
       {{1, "expansion", "a", "1", 10, true}, {2, "placeholders", "a", "2", 10, false, false}},
       {{{"expansion", "a"}, "1"}, {{"placeholders", "a"}, "2"}}},
      {"newest time stamp wins",
       {{1, "expansion", "a", "old", 10}, {2, "expansion", "a", "new", 20}, {3, "expansion", "a", "older", 5}},
       {{{"expansion", "a"}, "new"}}},
      {"equal time stamps: the larger UUID wins",
       {{7, "expansion", "a", "seven", 10}, {9, "expansion", "a", "nine", 10}, {8, "expansion", "a", "eight", 10}},
       {{{"expansion", "a"}, "nine"}}},
      {"keys compare scope and name",
       {{1, "ab", "c", "x", 10}, {2, "a", "bc", "y", 10}},
       {{{"ab", "c"}, "x"}, {{"a", "bc"}, "y"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The choice must not depend on the order the variables were stored in.
    std::vector<stored_variable> stored = c.stored;
    // Round 0 takes the rows as listed, round 1 reversed. The reversal needs the copy because the
    // case table is const.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(internal::variables_by_scope_and_name(model_with(stored)), c.expected);
      std::reverse(stored.begin(), stored.end());
    }
  }
}

// What one variable must look like after an upsert. The uuid also selects the checks: with 0 the
// variable must have unset storage and a random UUID, otherwise synced storage and exactly that
// UUID.
struct expected_variable {
  const char* scope;
  const char* name;
  const char* value;
  std::int64_t timestamp;
  std::int64_t base_timestamp;
  int host;
  bool deleted = false;
  int uuid = 0;  // 0: a new, random UUID
};

TEST(ModelVariables, Upsert) {
  struct upsert_case {
    const char* name;
    std::vector<stored_variable> stored;
    variable_map changed;
    std::int64_t time;
    // The length of this list is compared with the model's, so an extra variable fails the case
    // although only the listed ones are looked up.
    std::vector<expected_variable> expected;  // every variable afterwards
    std::vector<const char*> logged;          // texts the debug log holds
    std::vector<const char*> not_logged;
  };
  // The new time stamp is the given time or one more than the stored one, whichever is later:
  // writing at 100 gives 100 over a stored 10, 101 over 100 and 501 over 500. The base keeps the
  // stored time, and a new variable gets the given time for both. The log texts are matched as
  // substrings, and "no new QuillomatVariable" contains "new QuillomatVariable", so the case that
  // expects the short text also forbids the long one.
  const upsert_case cases[] = {
      {"nothing changed",
       {{1, "expansion", "a", "1"}},
       {},
       100,
       {{"expansion", "a", "1", 10, 10, 1, false, 1}},
       {},
       {"QuillomatVariable"}},
      {"clipboard values are not stored",
       {},
       {{{"clipboard", "general"}, "text"}, {{"predefined", "date"}, "x"}},
       100,
       {},
       {},
       {"new QuillomatVariable", "no new QuillomatVariable"}},
      {"same value still makes a new version",
       {{1, "expansion", "a", "1"}},
       {{{"expansion", "a"}, "1"}},
       100,
       {{"expansion", "a", "1", 100, 10, 2, false, 1}},
       {"update QuillomatVariable 00000000-0000-4000-8000-000000000001 1970-01-01T00:00:00.100Z expansion::a",
        "no new QuillomatVariable"},
       {}},
      {"a deleted variable stays deleted",
       {{1, "expansion", "a", "1", 10, true}},
       {{{"expansion", "a"}, "2"}},
       100,
       {{"expansion", "a", "2", 100, 10, 2, true, 1}},
       {},
       {}},
      {"every stored variable of the key is updated",
       {{1, "expansion", "a", "1", 10}, {3, "expansion", "a", "3", 30}, {4, "expansion", "b", "4", 40}},
       {{{"expansion", "a"}, "new"}},
       100,
       {{"expansion", "a", "new", 100, 10, 2, false, 1},
        {"expansion", "a", "new", 100, 30, 2, false, 3},
        {"expansion", "b", "4", 40, 40, 1, false, 4}},
       {},
       {}},
      {"unknown keys become new variables",
       {{1, "expansion", "a", "1"}},
       {{{"expansion", "a"}, "2"},
        {{"placeholders", "name"}, "Ann"},
        {{"00000000-0000-4000-8000-0000000000ab", "label"}, "v"},
        {{"clipboard", "general"}, "c"}},
       100,
       {{"expansion", "a", "2", 100, 10, 2, false, 1},
        {"placeholders", "name", "Ann", 100, 100, 2},
        {"00000000-0000-4000-8000-0000000000ab", "label", "v", 100, 100, 2}},
       {"new QuillomatVariable", "1970-01-01T00:00:00.100Z placeholders::name"},
       {"clipboard::general", "no new QuillomatVariable"}},
      // The new version must be newer than the one it replaces, or the next merge undoes it.
      {"a time not after the stored one",
       {{1, "expansion", "a", "1", 500}, {2, "expansion", "b", "1", 100}},
       {{{"expansion", "a"}, "2"}, {{"expansion", "b"}, "2"}},
       100,
       {{"expansion", "a", "2", 501, 500, 2, false, 1}, {"expansion", "b", "2", 101, 100, 2, false, 2}},
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuillomatModel model = model_with(c.stored);
    // Made after the model and just before the call, so it holds what the upsert logged for this
    // case.
    test::LogCapture log;
    upsert_persistent_variables(model, c.changed, ms(c.time), uuid_n(2));
    ASSERT_EQ(model.variables.size(), c.expected.size());
    for (const auto& e : c.expected) {
      SCOPED_TRACE(std::string(e.scope) + "::" + e.name + " " + e.value);
      const QuillomatVariable* found = nullptr;
      // A new variable is found by its key alone. A known one must match its UUID too, because
      // several variables may share a key, as 1 and 3 do in one case.
      for (const auto& [uuid, v] : model.variables) {
        if (v.scope == e.scope && v.name == e.name && (e.uuid == 0 || v.uuid == uuid_n(e.uuid))) found = &v;
      }
      // Has to be fatal, since the checks below dereference the pointer.
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->value, e.value);
      EXPECT_EQ(found->timestamp, ms(e.timestamp));
      EXPECT_EQ(found->base_timestamp, ms(e.base_timestamp));
      EXPECT_EQ(found->host_uuid, uuid_n(e.host));
      EXPECT_EQ(found->deleted, e.deleted);
      EXPECT_TRUE(found->enabled);
      // The value has to live in the model's own pool and not in the map of changes, which the
      // model may outlive. An empty value need not be pooled.
      EXPECT_TRUE(model.string_pool->owns(found->value) || found->value.empty());
      if (e.uuid == 0) {
        EXPECT_EQ(found->storage, internal::storage_kind::unset);
        EXPECT_EQ(found->uuid.get().version(), boost::uuids::uuid::version_random_number_based);
      } else {
        EXPECT_EQ(found->storage, internal::storage_kind::synced);
      }
    }
    for (const char* text : c.logged) EXPECT_TRUE(log.contains(text)) << text;
    for (const char* text : c.not_logged) EXPECT_FALSE(log.contains(text)) << text;
  }
}

// What a template sees after a store is the value just stored, whatever the map order.
TEST(ModelVariables, StoredValueIsWhatTheNextEvaluationSees) {
  QuillomatModel model = model_with({{1, "expansion", "a", "x", 10}, {2, "expansion", "a", "y", 20}});
  // Time 30 is later than both stored times, 10 and 20, so "z" must come out whichever of the two
  // variables the collapse picks.
  upsert_persistent_variables(model, {{{"expansion", "a"}, "z"}}, ms(30), uuid_n(2));
  EXPECT_EQ(internal::variables_by_scope_and_name(model), (variable_map{{{"expansion", "a"}, "z"}}));
}

}  // namespace
}  // namespace quillomat
