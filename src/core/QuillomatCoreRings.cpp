#include "core/QuillomatCoreRings.h"

#include <atomic>
#include <cstring>

#include <boost/functional/hash.hpp>

namespace quillomat::internal {

std::uint64_t held_request_key(std::initializer_list<std::string_view> inputs) {
  if (inputs.size() == 1) return boost::hash<std::string_view>{}(*inputs.begin());
  return boost::hash_range(inputs.begin(), inputs.end());
}

held_request make_held_request(std::string_view export_name, std::initializer_list<std::string_view> inputs) {
  held_request request;
  request.key = held_request_key(inputs);
  std::string material;
  auto append = [&material](std::string_view text) {
    const std::uint64_t n = text.size();
    material.append(reinterpret_cast<const char*>(&n), sizeof n);
    material.append(text);
  };
  append(export_name);
  for (std::string_view input : inputs) append(input);
  request.digest = sha256(material);
  return request;
}

namespace {

std::atomic<held_clock_function> clock_function{nullptr};

}  // namespace

void set_held_result_clock(held_clock_function clock) { clock_function.store(clock); }

held_clock::time_point held_result_now() {
  const held_clock_function clock = clock_function.load();
  return clock ? clock() : held_clock::now();
}

namespace {

bool same_period(const QuillomatStats& a, const QuillomatStats& b) {
  return a.host_uuid == b.host_uuid && a.rule_uuid == b.rule_uuid && a.rule_timestamp == b.rule_timestamp;
}

}  // namespace

void expansion_stats_cache::add_locked(const QuillomatStats& stats) {
  // The database refuses a row without its host or rule, and a refused row would hold back
  // every other one written with it.
  if (is_nil(stats.host_uuid) || is_nil(stats.rule_uuid)) return;
  for (auto& entry : entries_) {
    if (!same_period(entry, stats)) continue;
    entry.expansion_count += stats.expansion_count;
    if (stats.begin_timestamp < entry.begin_timestamp) entry.begin_timestamp = stats.begin_timestamp;
    if (stats.end_timestamp > entry.end_timestamp) entry.end_timestamp = stats.end_timestamp;
    return;
  }
  entries_.push_back(stats);
}

void expansion_stats_cache::count(const QuillomatStats& stats) {
  std::lock_guard lock(mutex_);
  add_locked(stats);
}

std::vector<QuillomatStats> expansion_stats_cache::take_all() {
  std::lock_guard lock(mutex_);
  return std::exchange(entries_, {});
}

void expansion_stats_cache::restore(const std::vector<QuillomatStats>& entries) {
  std::lock_guard lock(mutex_);
  for (const auto& entry : entries) add_locked(entry);
}

std::vector<QuillomatStats> expansion_stats_cache::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::size_t expansion_stats_cache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void expansion_stats_cache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace quillomat::internal
