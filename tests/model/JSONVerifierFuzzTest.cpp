// Random JSON values through every verifier and reader: none may throw, the verifiers give
// whole lines, and a record that its verifier accepts is read and written back.

#include <random>
#include <string>
#include <vector>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "foundation/BoostUtilsJson.h"
#include "foundation/Logger.h"
#include "model/QuillomatJSONChecks.h"
#include "model/QuillomatJSONExtensions.h"
#include "model/QuillomatJSONHosts.h"
#include "model/QuillomatJSONSettings.h"
#include "model/QuillomatJSONStats.h"
#include "model/QuillomatJSONVariables.h"
#include "ModelFixture.h"
#include "support/LogCapture.h"

namespace quillomat {
namespace {

// Objects draw their member names from this short list, so they often hit names the verifiers and
// readers look for. The empty name is there as an edge case.
const std::vector<std::string> keys = {
    "uuid",      "host_uuid",       "timestamp",       "base_timestamp", "name",           "user_name",
    "location",  "user_id",         "license_id",      "key",            "value",          "enabled",
    "deleted",   "reference_uuid",  "reference_kind",  "rule_uuid",      "rule_timestamp", "begin_timestamp",
    "end_timestamp", "expansion_count", "scope",       "options",        "",               "other"};

// Mostly near misses: UUIDs with capitals, with both braces, with one brace, without dashes or cut
// short, and time stamps with an impossible day, an offset or a far-off year. The last text is 99
// letters and a character of two bytes, 101 bytes in all, so a cut after 100 bytes would split
// that character.
const std::vector<std::string> texts = {
    "",
    "0a6e2f43-0c3a-4c1b-9d61-3a3e0f6c1b2a",
    "0A6E2F43-0C3A-4C1B-9D61-3A3E0F6C1B2A",
    "{0a6e2f43-0c3a-4c1b-9d61-3a3e0f6c1b2a}",
    "0a6e2f430c3a4c1b9d613a3e0f6c1b2a",
    "{0a6e2f43-0c3a-4c1b-9d61-3a3e0f6c1b2a",
    "0a6e2f43-0c3a-4c1b-9d61-3a3e0f6c1b2a}",
    "0a6e2f43-0c3a-4c1b-9d61",
    "00000000-0000-0000-0000-000000000000",
    "2024-05-06T07:08:09.123Z",
    "2024-05-06T07:08:09Z",
    "2024-02-30T00:00:00Z",
    "1900-01-01T00:00:00Z",
    "9999-12-31T23:59:59.999999999Z",
    "2024-05-06T07:08:09+02:00",
    "expansion",
    "placeholders",
    "QuillomatSet",
    "local",
    "synced",
    "https://example.com/x",
    "aGVsbG8=",
    "h\xC3\xA9llo \xF0\x9F\x98\x80",
    std::string(300, '%'),
    std::string(99, 'a') + "\xC3\xA9",
};

// Makes random JSON from a seeded engine. The same seed gives the same values with one standard
// library, but uniform_int_distribution is not fixed by the standard, so another library may give
// other values. Methods draw from the shared engine, so adding or moving a draw changes everything
// that follows.
class random_json {
 public:
  explicit random_json(std::uint32_t seed) : engine_(seed) {}

  boost::json::value value(int depth) {
    // Depth ends the recursion: at 0 only cases 0 to 6 can come up, and none of them nests. Above
    // 0, pick(9) also gives 7 for an array and 8, which lands in default, for an object.
    switch (pick(depth > 0 ? 9 : 7)) {
      case 0: return nullptr;
      case 1: return pick(2) == 0;
      // The engine gives 0 to 4294967295. Taking off 2^31 moves that to -2147483648 to 2147483647,
      // so negative numbers are about as likely as positive ones.
      case 2: return static_cast<std::int64_t>(engine_()) - (1LL << 31);
      // The largest three uint64 values. They do not fit into int64, so code that looks only at
      // is_int64 misses them.
      case 3: return std::uint64_t{18446744073709551615u} - pick(3);
      case 4: {
        // The pick below must match the number of entries here. The last double is 2^64, one more
        // than the largest uint64, and 7.0 is a whole number that is still stored as a double.
        const double doubles[] = {0.0, -0.0, 7.0, 1.5, -1.0, 1e300, 18446744073709551616.0};
        return doubles[pick(7)];
      }
      case 5:
      // Shares its result with case 5, which gives strings twice the weight of the other kinds.
      case 6: return boost::json::string(texts[pick(texts.size())]);
      case 7: {
        boost::json::array array;
        // Zero to three elements; the count is drawn once, before the loop.
        for (std::size_t n = pick(4); n > 0; --n) array.push_back(value(depth - 1));
        return array;
      }
      default: return object(depth - 1);
    }
  }

  // The depth goes to the members unchanged, since value lowers it when it nests. From object(2),
  // a member may hold an object whose members may hold another, whose members are plain values.
  boost::json::object object(int depth) {
    boost::json::object object;
    // Up to nine draws. A name drawn twice overwrites the earlier value, so the object may end up
    // smaller than n.
    for (std::size_t n = pick(10); n > 0; --n) object[keys[pick(keys.size())]] = value(depth);
    return object;
  }

  // Both bounds of the distribution are inclusive, hence n - 1, which gives 0 to n - 1. n must not
  // be 0, as the subtraction would wrap round.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine_); }

 private:
  std::mt19937 engine_;
};


// Runs the single property checks on one name, whatever its value is, so that a UUID check also
// meets numbers, arrays and missing members. Only the form of the result is tested, not whether an
// error is right.
void run_checks(const boost::json::object& o, const std::string& name, seen_uuid_map& seen) {
  using namespace internal;
  const std::string_view n = name;
  static constexpr std::string_view words[] = {"local", "synced"};
  // The braced list is built in full before the first pass, so all checks have run by the time the
  // first result is looked at.
  for (const std::string& errors : {
           expect_properties(o, "", {n}), expect_boolean_properties(o, "", {n}),
           expect_optional_boolean_properties(o, "", {n}), expect_integer_properties(o, "", {n}),
           expect_optional_integer_properties(o, "", {n}), expect_optional_number_properties(o, "", {n}),
           expect_object_properties(o, "", {n}), expect_optional_object_properties(o, "", {n}),
           expect_string_properties(o, "", {n}), expect_optional_string_properties(o, "", {n}),
           expect_non_empty_string_properties(o, "", {n}), expect_base64_properties(o, "", {n}),
           expect_quoted_printable_properties(o, "", {n}), expect_timestamp_properties(o, "", {n}),
           expect_optional_timestamp_properties(o, "", {n}), expect_url_properties(o, "", {n}),
           expect_optional_url_properties(o, "", {n}), expect_uuid_properties(o, "", {n}),
           expect_optional_uuid_properties(o, "", {n}), expect_optional_sha_properties(o, "", {n}),
           expect_optional_unique_uuid_properties(seen, o, "", {n}),
           expect_string_property_with_values(o, "", n, words, true),
           expect_string_property_with_values(o, "", n, {}, false),
           expect_string_array_property_with_values(o, "", n, words),
           expect_scope_property(o, "", n, words),
       }) {
    test::expect_lines(errors);
  }
  // This check takes the array itself and not the object with a name, so the member has to be
  // there and be an array before get_array may be called.
  if (const boost::json::value* v = o.if_contains(n); v && v->is_array()) {
    test::expect_lines(expect_integer_array_property(v->get_array(), "/a", 2));
  }
}

TEST(JSONVerifierFuzz, RandomValues) {
  const test::QuietLog quiet;
  random_json random(20240506);
  // Kept across rounds and emptied in about one round of four, so the checks that use it meet both
  // an empty map and one with UUIDs from earlier values.
  seen_uuid_map seen;
  for (int i = 0; i < 2000; ++i) {
    // About one value in eight may be of any kind. The others are objects, which get past the
    // first type check and reach the members.
    const boost::json::value value = random.pick(8) == 0 ? random.value(3) : boost::json::value(random.object(2));
    SCOPED_TRACE(boost::json::serialize(value));
    if (random.pick(4) == 0) seen.clear();
    string_pool pool;
    identifier_map uuids;
    // The whole block is one macro argument. Braces do not protect commas from the preprocessor,
    // so a comma outside parentheses, as in a declaration of two variables, would split it.
    ASSERT_NO_THROW({
      seen_uuid_map fresh;
      const std::string host_errors = verify_host_json_value(value, "/hosts/0", fresh);
      test::expect_lines(host_errors);
      const auto host = host_from_json_value(value, pool, uuids);
      if (host_errors.empty()) {
        // Holds in one direction only: what the verifier accepts must read, but the reader may
        // take more than that. A failure here leaves the whole test, not just this round.
        ASSERT_TRUE(host);
      }
      if (host) host_to_json_value(*host, make_json_arena());

      fresh.clear();
      const std::string variable_errors = verify_variable_json_value(value, "/variables/0", fresh);
      test::expect_lines(variable_errors);
      const auto variable = variable_from_json_value(value, pool, uuids);
      if (variable_errors.empty()) {
        ASSERT_TRUE(variable);
      }
      if (variable) variable_to_json_value(*variable, make_json_arena());

      test::expect_lines(verify_extension_json_value(value, "/extensions/0", seen));
      if (const auto extension = extension_from_json_value(value, pool, uuids, {})) {
        // Extensions and statistics are not held to the rule that an accepted record must read.
        // They only must not throw, and whatever was read must be writable.
        extension_to_json_value(*extension, make_json_arena());
      }
      test::expect_lines(verify_stats_json_value(value, "/expansion_stats/0", seen));
      if (const auto stats = stats_from_json_value(value)) internal::stats_to_json_value(*stats, make_json_arena());
      test::expect_lines(verify_variable_scope_json_value(value, "/expansion"));
      internal::settings_to_json_value(settings_from_json_value(value), make_json_arena());

      if (const boost::json::object* object = value.if_object()) {
        // Goes through every name in the list, not just those in the object, so the checks also
        // see absent members.
        for (const std::string& key : keys) run_checks(*object, key, seen);
      }
    });
  }
}

// Sound records with one or two members replaced: a record its verifier accepts must read.
TEST(JSONVerifierFuzz, MutatedRecords) {
  const test::QuietLog quiet;
  random_json random(7);
  // A purely random object seldom has all the members a verifier asks for, so the accepted case is
  // hard to reach that way. Starting from complete records makes it common.
  const boost::json::object host = {{"uuid", "0a6e2f43-0c3a-4c1b-9d61-3a3e0f6c1b2a"},
                                    {"timestamp", "2024-05-06T07:08:09.123Z"},
                                    {"name", "n"},
                                    {"user_name", "u"},
                                    {"location", "l"}};
  const boost::json::object variable = {{"timestamp", "2024-05-06T07:08:09.123Z"},
                                        {"scope", "expansion"},
                                        {"name", "n"},
                                        {"value", "v"},
                                        {"options", boost::json::array{"local"}}};
  const boost::json::object stats = {{"host_uuid", "0a6e2f43-0c3a-4c1b-9d61-3a3e0f6c1b2a"},
                                     {"rule_uuid", "0a6e2f43-0c3a-4c1b-9d61-3a3e0f6c1b2b"},
                                     {"rule_timestamp", "2024-05-06T07:08:09.123Z"},
                                     {"begin_timestamp", "2024-05-06T07:08:09.123Z"},
                                     {"end_timestamp", "2024-05-06T07:08:09.123Z"},
                                     {"expansion_count", 1}};
  for (int i = 0; i < 1500; ++i) {
    // New copies in each round, so that changes do not pile up and the records stay close to sound
    // ones.
    boost::json::object h = host, v = variable, st = stats;
    // One or two writes to each record. A name the record lacks is added instead of replaced, and
    // value(1) may be an array or object of plain values.
    for (std::size_t n = 1 + random.pick(2); n > 0; --n) {
      h[keys[random.pick(keys.size())]] = random.value(1);
      v[keys[random.pick(keys.size())]] = random.value(1);
      st[keys[random.pick(keys.size())]] = random.value(1);
    }
    string_pool pool;
    identifier_map uuids;
    seen_uuid_map seen;
    SCOPED_TRACE(boost::json::serialize(h) + " " + boost::json::serialize(v) + " " + boost::json::serialize(st));
    if (verify_host_json_value(h, "", seen).empty()) {
      const auto read = host_from_json_value(h, pool, uuids);
      ASSERT_TRUE(read);
      EXPECT_NO_THROW(host_to_json_value(*read, make_json_arena()));
    }
    // The UUID of the host record is also one of the random texts, so a changed variable may carry
    // it too. Without the clear it would meet an identifier noted for the host.
    seen.clear();
    if (verify_variable_json_value(v, "", seen).empty()) {
      const auto read = variable_from_json_value(v, pool, uuids);
      ASSERT_TRUE(read);
      EXPECT_NO_THROW(variable_to_json_value(*read, make_json_arena()));
    }
    if (verify_stats_json_value(st, "", seen).empty()) {
      // Negative counts pass as integers but are no count: the reader refuses them.
      const boost::json::value& count = st.at("expansion_count");
      const auto read = stats_from_json_value(st);
      // With a count of 1 the record must read, with -5 it must not. A uint64 count is never
      // negative, so it must read as well.
      EXPECT_EQ(read.has_value(), !(count.is_int64() && count.get_int64() < 0));
      if (read) {
        EXPECT_NO_THROW(internal::stats_to_json_value(*read, make_json_arena()));
      }
    }
  }
}

}  // namespace
}  // namespace quillomat
