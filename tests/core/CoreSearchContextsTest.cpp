/*
 * Checks how a search's own model is refreshed from the core model and how numeric result kinds
 * turn into names. Both refresh tests build a core model, hand it to a local core context as a
 * shared const pointer, fill the search's model by hand and then look at what the refresh left in
 * it. The rules the search holds before the call decide what it holds afterwards.
 */
#include <gtest/gtest.h>

#include "core/QuillomatCoreSearchContexts.h"
#include "model/ModelFixture.h"

namespace quillomat {
namespace {

using test::add_rule;
using test::add_set;
using test::uuid_n;

// A search showing rules 10 and 11 keeps showing them, as the core model now has them; a
// rule the core model dropped goes, and one the search never showed does not come in.
TEST(RefreshSearchContextModel, FollowsTheCoreModelForTheRulesShown) {
  QuillomatCoreContext core;
  core.host_uuid = uuid_n(1000);
  QuillomatModel model(core.host_uuid, core.string_pool);
  add_set(model, 1, "greetings");
  add_rule(model, 10, 1, "hi", 0.0, 5);
  // Rule 12 exists in the core model alone; the rule count of 1 below proves that it does not come
  // in.
  add_rule(model, 12, 1, "yo");
  core.model = std::make_shared<const QuillomatModel>(std::move(model));

  QuillomatSearchContext search;
  search.model = test::new_model();
  add_set(search.model, 1, "greetings");
  // Same UUID as the core's rule but stamp 1 against 5, so the timestamp check below tells a
  // replaced record from a kept one.
  add_rule(search.model, 10, 1, "hi", 0.0, 1);  // an older version
  add_rule(search.model, 11, 1, "gone");       // no longer in the core model

  internal::refresh_search_context_model(core, search);
  ASSERT_EQ(search.model.rules.size(), 1u);
  const QuillomatRule* hi = internal::find_rule(search.model, uuid_n(10));
  ASSERT_NE(hi, nullptr);
  EXPECT_EQ(hi->timestamp, test::ms(5));
  EXPECT_NE(internal::find_set(search.model, uuid_n(1)), nullptr);
  EXPECT_EQ(search.model.grouped_rules.size(), 1u);
}

TEST(RefreshSearchContextModel, ShowingNoRuleGivesAnEmptyModelOfTheCore) {
  QuillomatCoreContext core;
  core.host_uuid = uuid_n(1000);
  QuillomatModel model(core.host_uuid, core.string_pool);
  add_set(model, 1, "greetings");
  add_rule(model, 10, 1, "hi");
  core.model = std::make_shared<const QuillomatModel>(std::move(model));

  QuillomatSearchContext search;
  search.model = test::new_model(2000);
  add_set(search.model, 1, "greetings");

  internal::refresh_search_context_model(core, search);
  EXPECT_TRUE(search.model.rules.empty());
  // The set goes too, although the core model has it, since no shown rule belongs to it.
  EXPECT_TRUE(search.model.sets.empty());
  EXPECT_EQ(search.model.host_uuid, core.host_uuid);
  EXPECT_EQ(search.model.string_pool, core.string_pool);
}

TEST(SearchResultKindName, EveryKindAndOutOfRange) {
  const std::string_view expected[] = {"", "QuillomatHost", "QuillomatSet", "QuillomatRule",
                                       "QuillomatVariable", "CalculationResult", "", ""};
  for (std::uint8_t kind = 0; kind < std::size(expected); ++kind)
    EXPECT_EQ(internal::search_result_kind_name(kind), expected[kind]) << int(kind);
  // The largest value a std::uint8_t can hold, far past the named kinds 1 to 5.
  EXPECT_EQ(internal::search_result_kind_name(255), "");
}

}  // namespace
}  // namespace quillomat
