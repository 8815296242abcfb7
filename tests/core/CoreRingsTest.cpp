/*
 * Checks the in-memory stores of the core: a ring that hands out a held result once, a ring of
 * shared objects found by uuid, and a cache that sums expansion counts. The held-result tests
 * first build a request from an export name and its input texts, store a result under it, then
 * take it back with a generation and a time. Both values are passed in by the caller, so expiry is
 * tested without sleeping or reading a clock. The cache test follows one write cycle: count, take
 * everything, count again, restore.
 */
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/QuillomatCoreRings.h"
#include "model/ModelFixture.h"

namespace quillomat::internal {
namespace {

using namespace std::chrono_literals;
using test::uuid_n;

// One hour past the clock's epoch, so a time slightly before t0, as in the clock_gone_back case,
// is still a positive time.
const held_clock::time_point t0{std::chrono::hours(1)};

TEST(HeldRequest, KeyAndDigestFollowExportAndInputs) {
  const held_request a = make_held_request("handle_command", {"x"});
  EXPECT_EQ(a.key, make_held_request("handle_command", {"x"}).key);
  EXPECT_EQ(a.digest, make_held_request("handle_command", {"x"}).digest);
  // Another export with the same input has the same key but not the same digest.
  EXPECT_EQ(a.key, make_held_request("save_quillomat_model", {"x"}).key);
  EXPECT_NE(a.digest, make_held_request("save_quillomat_model", {"x"}).digest);
  // Texts cannot run into each other.
  EXPECT_NE(make_held_request("e", {"ab", "c"}).digest, make_held_request("e", {"a", "bc"}).digest);
  // The order of the inputs counts as well: swapping two texts changes the key.
  EXPECT_NE(make_held_request("e", {"a", "b"}).key, make_held_request("e", {"b", "a"}).key);
}

struct ring_case {
  const char* name;
  // GoogleTest finds this friend by argument-dependent lookup and prints the case name on failure
  // instead of the raw bytes of the struct.
  friend void PrintTo(const ring_case& c, std::ostream* os) { *os << c.name; }
  std::uint64_t take_generation;
  // Offset from the moment of storing; negative means the take happens at an earlier time than the
  // store.
  held_clock::duration take_after;
  bool handed;
};

class HeldResultRingTake : public ::testing::TestWithParam<ring_case> {};

TEST_P(HeldResultRingTake, OnlyOnTheSameGenerationAndWithinTheLifetime) {
  const ring_case& c = GetParam();
  held_result_ring<std::string> ring;
  const held_request request = make_held_request("x", {"in"});
  ring.store(request, "result", 7, t0);
  const auto taken = ring.take(request, c.take_generation, t0 + c.take_after);
  EXPECT_EQ(taken.has_value(), c.handed);
  if (taken) {
    EXPECT_EQ(*taken, "result");
  }
  // Taken or stale, the entry is gone.
  EXPECT_EQ(ring.size(), 0u);
  // Generation 7 at t0 matches what was stored, so only a leftover entry could make this take
  // succeed.
  EXPECT_FALSE(ring.take(request, 7, t0));
}

// Each failing case breaks one condition alone. The lifetime includes its end: 5s is still handed
// out, 5001ms is not.
INSTANTIATE_TEST_SUITE_P(Cases, HeldResultRingTake,
                         ::testing::Values(ring_case{"same_generation_at_once", 7, 0s, true},
                                           ring_case{"same_generation_at_five_seconds", 7, 5s, true},
                                           ring_case{"after_five_seconds", 7, 5001ms, false},
                                           ring_case{"newer_generation", 8, 0s, false},
                                           ring_case{"clock_gone_back", 7, -1s, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HeldResultRing, OnlyAnEqualRequestIsHanded) {
  held_result_ring<std::string> ring;
  const held_request request = make_held_request("x", {"in"});
  ring.store(request, "result", 1, t0);
  held_request forged = request;
  // The key ignores the export name, so "x" and "y" with the same input share a key and only the
  // digest tells them apart.
  forged.digest = make_held_request("y", {"in"}).digest;  // a key collision
  EXPECT_FALSE(ring.take(forged, 1, t0));
  EXPECT_FALSE(ring.take(make_held_request("x", {"other"}), 1, t0));
  // A request that doesn't match leaves the entry in place, unlike a matching but stale take,
  // which removes it.
  EXPECT_EQ(ring.size(), 1u);
  EXPECT_EQ(ring.take(request, 1, t0), "result");
}

TEST(HeldResultRing, AFifthResultPushesOutTheOldestAndAnEqualOneReplacesInPlace) {
  held_result_ring<std::string> ring;
  const auto request = [](int i) { return make_held_request("x", {std::to_string(i)}); };
  for (int i = 1; i <= 4; ++i) ring.store(request(i), "r" + std::to_string(i), 1, t0);
  // The ring is full with 1 to 4 here. Storing 2 again keeps the size at 4, and the later store of
  // 5 drops 1.
  ring.store(request(2), "r2 again", 1, t0);
  EXPECT_EQ(ring.size(), 4u);
  ring.store(request(5), "r5", 1, t0);
  EXPECT_EQ(ring.size(), 4u);
  EXPECT_FALSE(ring.take(request(1), 1, t0));
  // Takes run out of storing order (2, 5, 3, 4), so removing one entry must leave the others
  // reachable.
  EXPECT_EQ(ring.take(request(2), 1, t0), "r2 again");
  EXPECT_EQ(ring.take(request(5), 1, t0), "r5");
  EXPECT_EQ(ring.take(request(3), 1, t0), "r3");
  EXPECT_EQ(ring.take(request(4), 1, t0), "r4");
}

TEST(SharedRing, KeepsTheNewestAndFindsByUuid) {
  shared_ring<QuillomatSearchContext> ring(4);
  for (int i = 1; i <= 6; ++i) {
    auto search = std::make_shared<QuillomatSearchContext>();
    search->uuid = uuid_n(i);
    ring.add(search);
  }
  EXPECT_EQ(ring.size(), 4u);
  // With room for 4, six adds leave 3 to 6: 2 is the last one dropped and 3 the oldest one kept.
  EXPECT_EQ(ring.find(uuid_n(2)), nullptr);
  ASSERT_NE(ring.find(uuid_n(3)), nullptr);
  EXPECT_EQ(ring.find(uuid_n(6))->uuid, uuid_n(6));
  // A reader keeps what it found after the ring lets it go.
  auto held = ring.find(uuid_n(6));
  ring.clear();
  EXPECT_EQ(held->uuid, uuid_n(6));
  EXPECT_EQ(ring.find(uuid_n(6)), nullptr);
}

TEST(ExpansionStatsCache, CountsPerRuleVersionAndRestoresAfterAFailedWrite) {
  expansion_stats_cache cache;
  const auto stats = [](int rule, std::int64_t rule_ms, std::int64_t begin_ms, std::int64_t end_ms) {
    QuillomatStats s;
    s.host_uuid = uuid_n(1);
    s.rule_uuid = uuid_n(rule);
    s.rule_timestamp = test::ms(rule_ms);
    s.begin_timestamp = test::ms(begin_ms);
    s.end_timestamp = test::ms(end_ms);
    s.expansion_count = 1;
    return s;
  };
  cache.count(stats(10, 1, 100, 100));
  cache.count(stats(10, 1, 200, 200));
  // The rule timestamp is part of an entry's identity, so three counts give two entries.
  cache.count(stats(10, 2, 300, 300));  // a newer version of the rule
  ASSERT_EQ(cache.size(), 2u);
  auto taken = cache.take_all();
  EXPECT_EQ(cache.size(), 0u);
  ASSERT_EQ(taken.size(), 2u);
  // Index 0 is expected to be version 1 of the rule: its counts add up to 2, spanning the earliest
  // begin, 100, to the latest end, 200.
  EXPECT_EQ(taken[0].expansion_count, 2u);
  EXPECT_EQ(taken[0].begin_timestamp, test::ms(100));
  EXPECT_EQ(taken[0].end_timestamp, test::ms(200));
  // Counted while the write ran, then the write failed: nothing is lost.
  cache.count(stats(10, 1, 400, 400));
  // Restoring merges into what was counted meanwhile: 2 + 1 = 3, begin stays at 100 and end
  // becomes 400. Version 2 comes back as its own entry.
  cache.restore(taken);
  const auto entries = cache.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].expansion_count, 3u);
  EXPECT_EQ(entries[0].begin_timestamp, test::ms(100));
  EXPECT_EQ(entries[0].end_timestamp, test::ms(400));

  // An expansion counted while the core had no host: the database would refuse the row and
  // with it every other row of the write, so the cache never keeps it.
  QuillomatStats hostless = stats(11, 1, 500, 500);
  hostless.host_uuid = nil_uuid();
  cache.count(hostless);
  // Restore has to apply the same filter as count, or a refused row would return through this
  // path.
  cache.restore({hostless});
  QuillomatStats ruleless = stats(11, 1, 500, 500);
  ruleless.rule_uuid = nil_uuid();
  cache.count(ruleless);
  EXPECT_EQ(cache.size(), 2u);
}

}  // namespace
}  // namespace quillomat::internal
