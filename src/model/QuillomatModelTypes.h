#pragma once
// Container types shared by the model and the subsystems that read it: record maps keyed by
// interned UUID, UUID sets and the map from content hash to UUID.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <boost/container/small_vector.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "foundation/BoostUtilsUuid.h"
#include "model/QuillomatModelSharedMap.h"

namespace quillomat {

// Hashes an interned UUID by its handle (the address of the interned value), so a lookup
// compares one machine word; the flat map mixes the result itself.
struct interned_uuid_hash {
  std::size_t operator()(const interned_uuid& u) const noexcept {
    const auto x = reinterpret_cast<std::uintptr_t>(&u.get());
    return static_cast<std::size_t>(x + (x >> 3));
  }
};

// Copies share the shards that neither writes: a model copied to change a few records costs
// what those records' shards hold.
template <typename Record>
using record_map = shared_shard_map<interned_uuid, Record, interned_uuid_hash>;

using uuid_set = boost::unordered_flat_set<interned_uuid, interned_uuid_hash>;

// Content hash -> identifier, filled from a model and drawn from by the record readers.
using identifier_map = boost::unordered_flat_map<std::uint64_t, interned_uuid>;

// Texts held as views into a model's string pool.
using string_list = boost::container::small_vector<std::string_view, 4>;

inline constexpr double max_load_factor = 0.875;

}  // namespace quillomat
