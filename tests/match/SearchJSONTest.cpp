/*
 * Checks both directions of the search JSON: options are read from a parsed value into a struct,
 * and a result is written out as text. The reader passes over unknown words but gives up on a
 * wrong JSON type, while the writer picks its members by the kind of the result.
 */
#include <limits>
#include <string>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "foundation/BoostUtilsJson.h"
#include "foundation/DateUtils.h"
#include "match/QuillomatSearchJSON.h"
#include "support/LogCapture.h"

namespace quillomat {
namespace {

TEST(SearchOptionsJSON, Reading) {
  string_pool pool;
  auto options = search_options_from_json_value(boost::json::parse(R"({"kind": "quick"})"), pool);
  ASSERT_TRUE(options);
  EXPECT_EQ(options->kind, 1);
  EXPECT_EQ(options->case_sensitive + options->include_deleted + options->fuzzy_expansion, 0);
  // An unknown word and a non-string element are skipped, so the two known flags still get set. A
  // missing kind reads as 0.
  options = search_options_from_json_value(
      boost::json::parse(R"({"options": ["fuzzy_expansion", "include_deleted", "other", 3]})"), pool);
  ASSERT_TRUE(options);
  EXPECT_EQ(options->kind, 0);
  EXPECT_EQ(options->fuzzy_expansion, 1);
  EXPECT_EQ(options->include_deleted, 1);
  EXPECT_EQ(options->fuzzy_abbreviation + options->case_sensitive + options->ignore_keywords, 0);
  // Words match by exact case, so "Quick" is no error but falls back to 0.
  options = search_options_from_json_value(boost::json::parse(R"({"kind": "Quick"})"), pool);
  ASSERT_TRUE(options);
  EXPECT_EQ(options->kind, 0);
  for (const char* bad : {"[]", R"({"kind": 1})", R"({"options": "case_sensitive"})"}) {
    SCOPED_TRACE(bad);
    // A new capture per round keeps a message logged for an earlier input from satisfying the
    // check.
    test::LogCapture log;
    EXPECT_FALSE(search_options_from_json_value(boost::json::parse(bad), pool));
    EXPECT_TRUE(log.contains("converting QuillomatSearchOptions from JSON failed with error: "));
  }
}

TEST(SearchResultJSON, MembersByKind) {
  QuillomatSearchResult hit;
  hit.uuid = uuid_from_str("00000000-0000-4000-8000-000000000001");
  hit.set_uuid = uuid_from_str("00000000-0000-4000-8000-000000000002");
  hit.timestamp = from_utc_iso_time_stamp_str("2024-01-01T00:00:00Z");
  hit.title = "t";
  hit.text = "x";
  hit.set_name = "s";
  hit.description = "d";
  hit.expansion = "e";
  hit.expansion_type = "text/plain";
  hit.score = 0.5;
  // Captures hit by reference, so each call sees the kind and score set just before it.
  auto write = [&] { return boost::json::serialize(internal::search_result_to_json_value(hit, make_json_arena())); };
  hit.kind = search_result_kind::rule;
  EXPECT_EQ(write(), R"({"kind":"QuillomatRule","title":"t","score":5E-1,"uuid":"00000000-0000-4000-8000-000000000001",)"
                     R"("timestamp":"2024-01-01T00:00:00.000Z","set_uuid":"00000000-0000-4000-8000-000000000002",)"
                     R"("set_name":"s","description":"d","expansion":"e","expansion_type":"text/plain"})");
  // uuid and timestamp are still set on hit but are left out for this kind.
  hit.kind = search_result_kind::calculation_result;
  EXPECT_EQ(write(), R"({"kind":"CalculationResult","title":"t","score":5E-1,"text":"x"})");
  hit.kind = search_result_kind::none;
  // JSON has no NaN; it comes out as 0E0.
  hit.score = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(write(), R"({"kind":"","title":"t","score":0E0,"uuid":"00000000-0000-4000-8000-000000000001",)"
                     R"("timestamp":"2024-01-01T00:00:00.000Z","text":"x"})");
  hit.kind = search_result_kind::variable;
  // Infinity is written as the largest finite double, which survives the parse back.
  hit.score = std::numeric_limits<double>::infinity();
  const auto value = boost::json::parse(write());
  EXPECT_EQ(value.at("kind").as_string(), "QuillomatVariable");
  EXPECT_EQ(value.at("score").as_double(), std::numeric_limits<double>::max());
}

}  // namespace
}  // namespace quillomat
