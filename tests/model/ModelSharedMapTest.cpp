/*
 * Tests that copies of a shared_shard_map behave as independent maps while sharing shards until
 * one is written. The first test applies each random operation to a shared map and to a std::map
 * beside it, then compares contents and equality. The second counts the shared shards to see which
 * calls end the sharing.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "model/QuillomatModelSharedMap.h"

namespace quillomat {
namespace {

// The key is its own hash, so the keys chosen by the tests directly set the hash values the map
// works with.
struct identity_hash {
  std::size_t operator()(std::uint64_t k) const noexcept { return static_cast<std::size_t>(k); }
};
using test_map = shared_shard_map<std::uint64_t, std::string, identity_hash>;
using reference_map = std::map<std::uint64_t, std::string>;

// Walks the map instead of looking keys up, so an entry reached twice shows as a failed emplace,
// and a size() that disagrees with the walk is noticed.
reference_map contents(const test_map& map) {
  reference_map out;
  for (const auto& [key, value] : map) EXPECT_TRUE(out.emplace(key, value).second) << "key twice: " << key;
  EXPECT_EQ(out.size(), map.size());
  return out;
}

// Random writes through every writing call on a family of copies, each beside a std::map
// that is copied when the shared map is: no copy ever sees another's writes.
TEST(SharedShardMap, CopiesNeverSeeEachOthersWrites) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937_64 random(seed);
    std::vector<test_map> maps(1);
    std::vector<reference_map> expected(1);
    for (int step = 0; step < 3000; ++step) {
      const std::size_t m = random() % maps.size();
      test_map& map = maps[m];
      reference_map& want = expected[m];
      // Few keys, so that writes hit held ones and shards are shared often.
      const std::uint64_t key = random() % 200 * 0x10000001ull;
      const std::string value = std::to_string(random() % 1000);
      switch (random() % 11) {
        case 0:
          if (maps.size() < 6) {
            // Growing the vectors can move their elements and leave map and want dangling. Neither
            // is used again in this step, and the next step takes them anew.
            maps.push_back(map);
            expected.push_back(want);
          }
          break;
        case 1: {
          const bool inserted = map.emplace(key, value).second;
          EXPECT_EQ(inserted, want.emplace(key, value).second);
          break;
        }
        case 2:
          map.insert_or_assign(key, value);
          want.insert_or_assign(key, value);
          break;
        case 3:
          EXPECT_EQ(map.erase(key), want.erase(key));
          break;
        case 4:
          if (auto it = map.find(key); it != map.end()) {
            // Writing through a found iterator must change this map alone, even if the shard was
            // shared before the find.
            it->second = value;
            want.at(key) = value;
          } else {
            EXPECT_FALSE(want.contains(key));
          }
          break;
        case 5:
          // For a missing key both maps first insert an empty string, so the result is just value.
          map[key] += value;
          want[key] += value;
          break;
        case 6: {
          const std::uint64_t bound = random() % 1000;
          const auto odd = [&](const auto& e) { return e.second.size() % 2 == 1 && e.first % 1000 < bound; };
          std::size_t erased = 0;
          // The reference is erased by hand with a count, which the return value of erase_if has
          // to match.
          for (auto it = want.begin(); it != want.end();)
            it = odd(*it) ? (++erased, want.erase(it)) : std::next(it);
          EXPECT_EQ(erase_if(map, odd), erased);
          break;
        }
        case 7:
          map.update_if([&](const auto& e) { return e.first % 3 == key % 3; }, [&](auto& e) { e.second = value; });
          for (auto& [k, v] : want)
            if (k % 3 == key % 3) v = value;
          break;
        case 8:
          for (auto it = map.writable().begin(); it != map.end();) {
            if (it->first % 5 == key % 5) {
              // The reference goes first, because it->first is read from the entry that the next
              // line erases.
              want.erase(it->first);
              it = map.erase(it);
            } else {
              it->second += "+";
              want.at(it->first) += "+";
              ++it;
            }
          }
          break;
        case 9:
          if (random() % 20 == 0) {
            map.clear();
            want.clear();
          } else {
            // from may equal m, so self-assignment is covered too.
            const std::size_t from = random() % maps.size();
            maps[m] = maps[from];
            expected[m] = expected[from];
          }
          break;
        default:
          EXPECT_EQ(map.contains(key), want.contains(key));
          if (want.contains(key)) {
            EXPECT_EQ(map.at(key), want.at(key));
          }
          break;
      }
    }
    for (std::size_t i = 0; i < maps.size(); ++i) {
      EXPECT_EQ(contents(maps[i]), expected[i]) << "map " << i;
      // Each pair is compared, also a map with itself, so == has to follow the contents whether or
      // not shards are shared.
      for (std::size_t j = 0; j < maps.size(); ++j) EXPECT_EQ(maps[i] == maps[j], expected[i] == expected[j]);
    }
  }
}

TEST(SharedShardMap, AWriteCopiesOnlyTheShardItTouches) {
  test_map map;
  // Multiplying by an odd number modulo 2^64 keeps the 10000 keys distinct while spreading them
  // over the hash bits.
  for (std::uint64_t k = 0; k < 10000; ++k) map.emplace(k * 0x9E3779B97F4A7C15ull, "v");
  test_map copy = map;
  EXPECT_EQ(copy.shared_shards(), test_map::shard_count);
  // The key for 7 is already held, so only its shard is copied and the shared count drops by one.
  copy.insert_or_assign(7 * 0x9E3779B97F4A7C15ull, "w");
  EXPECT_EQ(copy.shared_shards(), test_map::shard_count - 1);
  // Reads and misses take nothing over.
  EXPECT_EQ(std::as_const(copy).find(8 * 0x9E3779B97F4A7C15ull)->second, "v");
  EXPECT_EQ(copy.find(0x12345), copy.end());
  EXPECT_EQ(copy.erase(0x12345), 0u);
  // A predicate that matches nothing changes no entry, so the call returns 0 and must not end any
  // sharing.
  EXPECT_EQ(copy.update_if([](const auto&) { return false; }, [](auto&) {}), 0u);
  EXPECT_EQ(copy.shared_shards(), test_map::shard_count - 1);
  EXPECT_EQ(map.at(7 * 0x9E3779B97F4A7C15ull), "v");
  EXPECT_EQ(copy.at(7 * 0x9E3779B97F4A7C15ull), "w");
  EXPECT_THROW(std::as_const(map).at(0x12345), std::out_of_range);
}

}  // namespace
}  // namespace quillomat
