#pragma once
// Small builders of records and models for the model tests.

#include <string>
#include <string_view>

#include <boost/uuid/uuid_io.hpp>  // lets test failures print UUIDs
#include <gtest/gtest.h>

#include "foundation/BoostUtilsUuid.h"
#include "foundation/DateUtilsTimePoint.h"
#include "model/QuillomatModel.h"

namespace quillomat::test {

// A verifier's errors: nothing, or whole lines, none of them empty.
inline void expect_lines(const std::string& errors) {
  if (errors.empty()) return;
  EXPECT_EQ(errors.back(), '\n') << errors;
  EXPECT_EQ(errors.find("\n\n"), std::string::npos) << errors;
}

// A fixed UUID whose last byte is n, so tests can choose the byte order.
inline interned_uuid uuid_n(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012x", n);
  return uuid_from_str(text);
}

inline time_point ms(std::int64_t milliseconds) { return from_ticks(milliseconds * ticks_per_millisecond); }

inline QuillomatModel new_model(int host = 1000) { return QuillomatModel(uuid_n(host), make_string_pool()); }

inline QuillomatSet& add_set(QuillomatModel& model, int uuid, std::string_view name, double rank = 1.0,
                             std::int64_t timestamp = 1) {
  QuillomatSet set;
  set.uuid = uuid_n(uuid);
  set.timestamp = ms(timestamp);
  set.base_timestamp = set.timestamp;
  set.host_uuid = model.host_uuid;
  set.name = model.intern(name);
  set.rule_type = model.intern("abbreviation_rules");
  set.rank = rank;
  return model.sets.insert_or_assign(set.uuid, set).first->second;
}

inline QuillomatRule& add_rule(QuillomatModel& model, int uuid, int set_uuid, std::string_view abbreviation,
                               double rank = 0.0, std::int64_t timestamp = 1) {
  QuillomatRule rule;
  rule.uuid = uuid_n(uuid);
  rule.timestamp = ms(timestamp);
  rule.base_timestamp = rule.timestamp;
  rule.host_uuid = model.host_uuid;
  rule.set_uuid = uuid_n(set_uuid);
  rule.abbreviation = std::string(abbreviation);
  rule.expansion_type = model.intern("text/plain");
  rule.rank = rank;
  return model.rules.insert_or_assign(rule.uuid, rule).first->second;
}

}  // namespace quillomat::test
