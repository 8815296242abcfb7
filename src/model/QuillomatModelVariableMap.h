#pragma once
// The variable map: (scope, name) -> value, all owned texts. The evaluation context keeps its
// variables in it and the model's variable store takes the changed ones from it, so it lives
// here, below both.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

namespace quillomat {

using variable_key = std::pair<std::string, std::string>;
// For lookups without building owned texts.
using variable_key_view = std::pair<std::string_view, std::string_view>;

// Hash combine (seed 0) of the range hashes of the scope's and the name's bytes.
inline std::size_t variable_key_hash_value(std::string_view scope, std::string_view name) noexcept {
  std::size_t seed = 0;
  boost::hash_combine(seed, boost::hash_range(scope.begin(), scope.end()));
  boost::hash_combine(seed, boost::hash_range(name.begin(), name.end()));
  return seed;
}

struct variable_key_hash {
  using is_transparent = void;
  std::size_t operator()(const variable_key& key) const noexcept {
    return variable_key_hash_value(key.first, key.second);
  }
  std::size_t operator()(const variable_key_view& key) const noexcept {
    return variable_key_hash_value(key.first, key.second);
  }
};

struct variable_key_equal {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const noexcept {
    return std::string_view(a.first) == std::string_view(b.first) &&
           std::string_view(a.second) == std::string_view(b.second);
  }
};

using variable_map =
    boost::unordered_flat_map<variable_key, std::string, variable_key_hash, variable_key_equal>;
// The same as views into texts that someone else owns.
using variable_view_map =
    boost::unordered_flat_map<variable_key_view, std::string_view, variable_key_hash, variable_key_equal>;

}  // namespace quillomat
