/*
 * Checks the hashes that recognize a record by its content and the way UUIDs are handed out from
 * them. One group of tests changes single fields and compares hashes, which shows the fields that
 * make up a record's identity. The other group collects the UUIDs of a model by record hash, then
 * takes them out again for incoming records. A hash must ignore fields that an update may change,
 * or an updated record would get a new UUID and appear beside the old one.
 */
#include <gtest/gtest.h>

#include "ModelFixture.h"
#include "foundation/StringUtilsBytes.h"
#include "model/QuillomatModelIdentity.h"

namespace quillomat {
namespace {

using test::add_rule;
using test::add_set;
using test::new_model;
using test::uuid_n;

TEST(ModelIdentity, RuleHashCoversItsIdentifyingFieldsOnly) {
  auto model = new_model();
  // A copy, not a reference, so the changes below never reach the record in the model.
  QuillomatRule base = add_rule(model, 10, 1, "brb");
  base.expansion_sha = sha256("be right back");

  struct change_case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(QuillomatRule&);
    bool same_hash;
  };
  const change_case cases[] = {
      {"description", [](QuillomatRule& r) { r.description = "other"; }, true},
      {"rank", [](QuillomatRule& r) { r.rank = 99.0; }, true},
      {"uuid and time stamps", [](QuillomatRule& r) { r.uuid = uuid_n(11); r.timestamp = test::ms(99); }, true},
      {"deleted and disabled", [](QuillomatRule& r) { r.deleted = true; r.enabled = false; }, true},
      {"host", [](QuillomatRule& r) { r.host_uuid = uuid_n(3); }, true},
      {"another set", [](QuillomatRule& r) { r.set_uuid = uuid_n(2); }, false},
      {"abbreviation", [](QuillomatRule& r) { r.abbreviation = "brb!"; }, false},
      {"regex", [](QuillomatRule& r) { r.is_regex = true; }, false},
      {"expansion", [](QuillomatRule& r) { r.expansion_sha = sha256("be right back!"); }, false},
      {"expansion type", [](QuillomatRule& r) { r.expansion_type = "text/html"; }, false},
  };
  for (const auto& c : cases) {
    // Starts from the base again for each row, so one change can't hide or cancel another.
    QuillomatRule changed = base;
    c.change(changed);
    EXPECT_EQ(hash_value(changed) == hash_value(base), c.same_hash) << c.name;
  }
}

TEST(ModelIdentity, OtherKindsAndTypeNames) {
  QuillomatVariable held;
  held.scope = "scope";
  held.name = "name";
  held.value = "old";
  QuillomatVariable updated = held;
  // The value is no part of a variable's identity; scope and name are. An updated variable can
  // thus be matched with the held one.
  updated.value = "new";
  EXPECT_EQ(hash_value(updated), hash_value(held));

  // The same texts in another kind give another hash.
  QuillomatHost host;
  host.name = "x";
  QuillomatSet set;
  set.name = "x";
  EXPECT_NE(hash_value(host), hash_value(set));
  QuillomatSet other = set;
  other.external_id = "ext";
  EXPECT_NE(hash_value(other), hash_value(set));

  QuillomatSetSubscription subscription;
  subscription.name = "s";
  const auto plain = hash_value(subscription);
  subscription.subscription_url = boost::urls::url("https://example.com/set");
  EXPECT_NE(hash_value(subscription), plain);

  QuillomatDataExtension extension;
  extension.key = "k";
  const auto keyed = hash_value(extension);
  // Neither the value nor the referenced record counts for an extension, but the user does, so two
  // users may hold the same key.
  extension.value = "{\"a\":1}";
  extension.reference_uuid = uuid_n(4);
  EXPECT_EQ(hash_value(extension), keyed);
  extension.user_id = "someone";
  EXPECT_NE(hash_value(extension), keyed);
}

TEST(ModelIdentity, UuidsAreHandedOutOnce) {
  auto model = new_model();
  add_set(model, 1, "set");
  QuillomatRule& rule = add_rule(model, 10, 1, "brb");
  QuillomatVariable variable;
  variable.uuid = uuid_n(20);
  variable.scope = model.intern("s");
  variable.name = model.intern("n");
  model.variables.emplace(variable.uuid, variable);

  identifier_map uuids = internal::uuids_by_record_hash(model);
  // One entry each for the set, the rule and the variable, whose hashes all differ.
  EXPECT_EQ(uuids.size(), 3u);

  // A document carrying the rule twice without "uuid": the first gets the held UUID.
  const auto hash = hash_value(rule);
  // Taking a UUID removes its entry. The second request with the same hash finds nothing and gets
  // a new UUID, so two records of one document can't share one.
  EXPECT_EQ(internal::take_or_create_uuid(uuids, hash), uuid_n(10));
  const interned_uuid second = internal::take_or_create_uuid(uuids, hash);
  EXPECT_NE(second, uuid_n(10));
  EXPECT_FALSE(is_nil(second));

  QuillomatVariable incoming = variable;
  incoming.value = model.intern("changed");
  // The changed value leaves the hash as it was, so the incoming variable takes over UUID 20.
  EXPECT_EQ(internal::take_or_create_uuid(uuids, hash_value(incoming)), uuid_n(20));
}

TEST(ModelIdentity, FirstRecordWithAHashKeepsTheEntry) {
  auto model = new_model();
  add_set(model, 1, "same");
  add_set(model, 2, "same");
  // UUIDs are outside the hash, so two sets that differ in nothing else compete for a single
  // entry.
  const identifier_map sets = internal::collect_uuids_by_record_hash(model.sets);
  ASSERT_EQ(sets.size(), 1u);
  // The map's iteration order decides which; it is one of the two.
  const interned_uuid kept = sets.begin()->second;
  EXPECT_TRUE(kept == uuid_n(1) || kept == uuid_n(2));
  // The entry of the first record met stays; a later record with the same hash does not overwrite
  // it.
  EXPECT_EQ(kept, model.sets.begin()->first);
}

TEST(ModelIdentity, EmptyModelGivesRandomUuids) {
  QuillomatModel model;
  identifier_map uuids = internal::uuids_by_record_hash(model);
  EXPECT_TRUE(uuids.empty());
  // The map is empty, so 42 matches nothing. A created UUID isn't stored under the hash either, or
  // the second call would return the first one's.
  const interned_uuid a = internal::take_or_create_uuid(uuids, 42);
  const interned_uuid b = internal::take_or_create_uuid(uuids, 42);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.get().version(), boost::uuids::uuid::version_random_number_based);
}

}  // namespace
}  // namespace quillomat
