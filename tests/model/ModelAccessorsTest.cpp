/*
 * Checks the small functions that answer questions about a model: effective modes, expansion
 * types, quick search, deletion, storage and hosts. Many of them look up the set of a rule by
 * UUID, so the tests keep an orphan rule whose set 99 does not exist and pin down what it gets.
 * Tests change sets through references into the model and then ask the model, which sees the
 * change at once. The last test also depends on environment variables, which are replaced for one
 * block at a time.
 */
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "ModelFixture.h"
#include "foundation/MemoryUtils.h"
#include "model/QuillomatModel.h"

namespace quillomat::internal {
namespace {

using test::add_rule;
using test::add_set;
using test::new_model;
using test::uuid_n;

TEST(ModelAccessors, EffectiveModesFallBackToSetThenDefault) {
  auto model = new_model();
  // This reference and those to the rules are used after more records have been added, so the
  // containers of the model must not move their elements when they grow.
  QuillomatSet& set = add_set(model, 1, "set");
  set.letter_case = case_mode::apply;
  set.expand = expand_mode::at_word_break;
  QuillomatRule& own = add_rule(model, 10, 1, "own");
  own.letter_case = case_mode::ignore;
  own.expand = expand_mode::on_match;
  const QuillomatRule& inherits = add_rule(model, 11, 1, "inherits");
  const QuillomatRule& orphan = add_rule(model, 12, 99, "orphan");

  EXPECT_EQ(effective_case_mode(model, own), case_mode::ignore);
  EXPECT_EQ(effective_expand_mode(model, own), expand_mode::on_match);
  // The rule gives no mode of its own, so that of set 1 applies. The orphan below has no set to
  // ask and gets the fixed defaults, match and on_match.
  EXPECT_EQ(effective_case_mode(model, inherits), case_mode::apply);
  EXPECT_EQ(effective_case_mode(set, inherits), case_mode::apply);
  EXPECT_EQ(effective_expand_mode(model, inherits), expand_mode::at_word_break);
  EXPECT_EQ(effective_case_mode(model, orphan), case_mode::match);
  EXPECT_EQ(effective_expand_mode(model, orphan), expand_mode::on_match);
  EXPECT_EQ(effective_expand_mode_by_rule_uuid(model, uuid_n(11)), expand_mode::at_word_break);
  // An unknown rule gives unset, not the default on_match an orphan gets, so a caller can tell a
  // missing rule from a rule without a set.
  EXPECT_EQ(effective_expand_mode_by_rule_uuid(model, uuid_n(77)), expand_mode::unset);

  // The largest double puts a rule without a set last when ranks are sorted in ascending order.
  EXPECT_EQ(rule_rank_by_uuid(model, orphan).first, std::numeric_limits<double>::max());
  EXPECT_EQ(rule_rank_by_uuid(model, own).first, 1.0);
}

TEST(ModelAccessors, ExpansionTypes) {
  struct type_case {
    const char* type;
    bool text;
    bool binary;
  };
  // Text and image types match by a prefix that includes the slash, so "text/" counts and "text"
  // does not. The PDF type must match in full, so one more letter makes it fail. The two answers
  // are not opposites: "image" and the empty type are neither text nor binary.
  const type_case cases[] = {
      {"text/", true, false},        {"text", false, false},          {"text/html", true, false},
      {"image", false, false},       {"image/", false, true},         {"image/png", false, true},
      {"application/pdf", false, true}, {"application/pdfx", false, false}, {"", false, false},
  };
  for (const auto& c : cases) {
    QuillomatRule rule;
    rule.expansion_type = c.type;
    EXPECT_EQ(expansion_type_is_text(rule), c.text) << c.type;
    EXPECT_EQ(expansion_type_is_binary(rule), c.binary) << c.type;
  }
  QuillomatRule rule;
  EXPECT_EQ(rule_abbreviation_type(rule), "text/plain");
  rule.is_regex = true;
  EXPECT_EQ(rule_abbreviation_type(rule), "text/regex");
}

TEST(ModelAccessors, QuicksearchDeletedAndStorage) {
  auto model = new_model();
  QuillomatSet& set = add_set(model, 1, "set");
  const QuillomatRule& rule = add_rule(model, 10, 1, "a");
  const QuillomatRule& orphan = add_rule(model, 11, 99, "b");
  struct qs_case {
    quicksearch_mode mode;
    bool abbreviation;
    bool expansion;
  };
  // The modes do what their words say; not given means both.
  for (auto c : {qs_case{quicksearch_mode::unset, true, true}, {quicksearch_mode::include_none, false, false},
                 {quicksearch_mode::include_abbreviation, true, false},
                 {quicksearch_mode::include_expansion, false, true},
                 {quicksearch_mode::include_abbreviation_expansion, true, true}}) {
    // Written through the reference into the model, so the lookups below find the new mode by way
    // of the rule.
    set.quicksearch = c.mode;
    EXPECT_EQ(set_quicksearch_includes_abbreviation(model, rule), c.abbreviation) << static_cast<int>(c.mode);
    EXPECT_EQ(set_quicksearch_includes_expansion(model, rule), c.expansion) << static_cast<int>(c.mode);
    // A rule whose set is missing keeps both.
    EXPECT_TRUE(set_quicksearch_includes_abbreviation(model, orphan));
    EXPECT_TRUE(set_quicksearch_includes_expansion(model, orphan));
  }
  EXPECT_FALSE(rule_or_set_deleted(model, rule));
  set.deleted = true;
  // The rule itself is not marked; the mark on its set is enough. The orphan has no set to take a
  // mark from and stays undeleted.
  EXPECT_TRUE(rule_or_set_deleted(model, rule));
  EXPECT_FALSE(rule_or_set_deleted(model, orphan));
  EXPECT_TRUE(set_storage_is_not_local(set));
  set.storage = storage_kind::local;
  EXPECT_FALSE(set_storage_is_not_local(set));
}

TEST(ModelAccessors, AssignMissingHostUuids) {
  auto model = new_model();
  add_set(model, 1, "set").host_uuid = nil_uuid();
  add_rule(model, 10, 1, "a");
  // The result tells whether anything was filled in. Only the set had a nil host, so the rule
  // keeps the host of the model.
  EXPECT_TRUE(assign_missing_host_uuids(model, uuid_n(5)));
  EXPECT_EQ(model.sets.at(uuid_n(1)).host_uuid, uuid_n(5));
  EXPECT_EQ(model.rules.at(uuid_n(10)).host_uuid, model.host_uuid);
  // Nothing is nil any more, so the second call reports no change, and host 6 replaces nothing.
  EXPECT_FALSE(assign_missing_host_uuids(model, uuid_n(6)));
}

TEST(ModelAccessors, CopiesShareThePool) {
  auto model = new_model();
  add_set(model, 1, "set");
  QuillomatModel copy(model);
  // The copy has its own records but the same pool, so both models rely on one store of strings.
  EXPECT_EQ(copy.string_pool, model.string_pool);
  EXPECT_EQ(copy.sets.size(), 1u);
  QuillomatModel empty;
  EXPECT_FALSE(empty.string_pool);
  EXPECT_TRUE(is_zero(empty.timestamp));
  EXPECT_FALSE(is_zero(model.timestamp));
}

// Sets an environment variable for the scope and restores it afterwards.
class scoped_env {
 public:
  // The old value is read in the initialiser list, before the body overwrites it. The name is kept
  // as a bare pointer, so it must outlive the object, as string literals do.
  scoped_env(const char* name, const char* value) : name_(name), old_(get_environment_variable(name)) {
    set_environment_variable(name, value);
  }
  // Also runs when a failed ASSERT leaves the test early, so later tests in the same process do
  // not see the changed environment.
  ~scoped_env() { set_environment_variable(name_, old_.c_str()); }

 private:
  const char* name_;
  std::string old_;
};

TEST(ModelAccessors, EnsureLocalHost) {
  {
    // An empty USER counts as not given, so the name comes from USERNAME.
    scoped_env user("USER", "");
    scoped_env username("USERNAME", "fallback-user");
    auto model = new_model();
    ensure_local_host(model);
    ASSERT_EQ(model.hosts.size(), 1u);
    const QuillomatHost& host = model.hosts.at(model.host_uuid);
    EXPECT_EQ(host.user_id, "fallback-user");
    EXPECT_EQ(host.timestamp, host.base_timestamp);
    // The time stamp is cut to whole milliseconds. Time stamps are written to JSON with three
    // decimals, so finer ticks would be lost on the way out and back.
    EXPECT_EQ(to_ticks(host.timestamp) % ticks_per_millisecond, 0);
    EXPECT_TRUE(host.enabled);
    EXPECT_FALSE(host.deleted);
  }
  {
    // A host record that is already there is left alone, even a deleted one: it is not revived,
    // and its empty user_id is not filled from USER.
    scoped_env user("USER", "first-user");
    auto model = new_model();
    QuillomatHost held;
    held.uuid = model.host_uuid;
    held.deleted = true;
    model.hosts.emplace(held.uuid, held);
    ensure_local_host(model);
    EXPECT_TRUE(model.hosts.at(model.host_uuid).deleted);
    EXPECT_EQ(model.hosts.at(model.host_uuid).user_id, "");
  }
  {
    // A model without a host (core not initialised) gets no nil host record.
    QuillomatModel model(nil_uuid(), make_string_pool());
    ensure_local_host(model);
    EXPECT_TRUE(model.hosts.empty());
  }
}

}  // namespace
}  // namespace quillomat::internal
