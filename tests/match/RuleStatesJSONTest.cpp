// The rule JSON's "states" as the expansion model gives them: one entry per application cache.

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "foundation/BoostUtilsJson.h"
#include "match/ExpansionFixture.h"
#include "match/QuillomatRuleStatesJSON.h"

namespace quillomat::test {
namespace {

TEST(RuleStatesJSON, EachCacheGivesTheRulesStateAndTheRuleInItsPlace) {
  QuillomatModel model = new_model();
  matcher_set(model, 1);  // "*"
  matcher_rule(model, 10, 1, "btw", "x", 0.0).expand = expand_mode::on_match;
  matcher_rule(model, 11, 1, "btw2", "x", 1.0).expand = expand_mode::on_match;
  QuillomatSet& word = matcher_set(model, 2);
  word.applications = {{"word", true}};
  matcher_rule(model, 20, 2, "wrd", "word only");
  finish(model);
  const auto em = make_expansion_model(model);
  const auto states_of = [&](int rule) {
    const boost::json::value value = rule_to_json_value(model, model.rules.at(uuid_n(rule)), *em, make_json_arena());
    return boost::json::serialize(value.at("states"));
  };
  const std::string u10 = to_string(uuid_n(10));
  const std::string u11 = to_string(uuid_n(11));
  const std::string u20 = to_string(uuid_n(20));
  // The default cache ("") holds every set's rules, "*" the global sets', "word" both.
  EXPECT_EQ(states_of(11), R"({"":{"state":"overridden","reference_uuid":")" + u10 +
                               R"("},"*":{"state":"overridden","reference_uuid":")" + u10 +
                               R"("},"word":{"state":"overridden","reference_uuid":")" + u10 + R"("}})");
  EXPECT_EQ(states_of(20), R"({"":{"state":"active","reference_uuid":")" + u20 +
                               R"("},"*":{"state":"orphaned","reference_uuid":")" + u20 +
                               R"("},"word":{"state":"active","reference_uuid":")" + u20 + R"("}})");
  // The whole model written with the states carries the same entry in each rule.
  const boost::json::value document = model_to_json_value(model, *em, make_json_arena());
  std::size_t rules = 0;
  for (const boost::json::value& set : document.at("sets").as_array()) {
    for (const boost::json::value& rule : set.at("rules").as_array()) {
      const interned_uuid uuid = uuid_from_str(rule.at("uuid").as_string());
      EXPECT_EQ(rule.at("states"), rule_to_json_value(model, model.rules.at(uuid), *em, make_json_arena()).at("states"));
      ++rules;
    }
  }
  EXPECT_EQ(rules, 3u);
}

}  // namespace
}  // namespace quillomat::test
