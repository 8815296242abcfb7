#pragma once
// The small rings of the core context: the newest evaluation contexts and quick searches,
// the held results of the two-call protocol, and the cached expansion statistics. Host
// threads call in at any time, so each ring has its own small lock.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/circular_buffer.hpp>

#include "foundation/BoostUtilsUuid.h"
#include "foundation/StringUtilsBytes.h"
#include "match/QuillomatSearchContext.h"
#include "model/QuillomatModel.h"
#include "model/QuillomatModelLangContext.h"
#include "model/QuillomatModelRecords.h"

namespace quillomat::internal {

// Keeps the newest `capacity` items handed to it; the oldest goes first when full.
template <typename T>
class shared_ring {
 public:
  explicit shared_ring(std::size_t capacity) : items_(capacity) {}

  // A UUID names one item: the newer one replaces an older one of the same UUID.
  void add(std::shared_ptr<T> item) { add_weighted(std::move(item), 0, 0); }
  // As add; then the oldest others go while the weights of all together are above
  // max_weight, so that a few heavy items cannot hold the process's memory. The weight of an
  // item is taken once, when it comes.
  template <typename Weight>
  void add(std::shared_ptr<T> item, Weight weight, std::size_t max_weight) {
    const std::size_t w = weight(*item);
    add_weighted(std::move(item), w, max_weight);
  }
  template <typename Uuid>
  std::shared_ptr<T> find(const Uuid& uuid) const {
    std::lock_guard lock(mutex_);
    for (const auto& held : items_)
      if (held.item->uuid == uuid) return held.item;
    return nullptr;
  }
  std::vector<std::shared_ptr<T>> items() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<T>> all;
    all.reserve(items_.size());
    for (const auto& held : items_) all.push_back(held.item);
    return all;
  }
  // Puts fresh where old is; nothing when old has left the ring meanwhile.
  void replace(const std::shared_ptr<T>& old, std::shared_ptr<T> fresh) {
    std::lock_guard lock(mutex_);
    for (auto& held : items_)
      if (held.item == old) {
        held.item = std::move(fresh);
        return;
      }
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
    total_weight_ = 0;
  }

 private:
  struct held_item {
    std::shared_ptr<T> item;
    std::size_t weight = 0;
  };

  void add_weighted(std::shared_ptr<T> item, std::size_t weight, std::size_t max_weight) {
    std::lock_guard lock(mutex_);
    for (auto it = items_.begin(); it != items_.end();) {
      if (it->item->uuid == item->uuid) {
        total_weight_ -= it->weight;
        it = items_.erase(it);
      } else {
        ++it;
      }
    }
    if (items_.full()) {
      total_weight_ -= items_.front().weight;
      items_.pop_front();
    }
    items_.push_back({std::move(item), weight});
    total_weight_ += weight;
    while (items_.size() > 1 && total_weight_ > max_weight) {
      total_weight_ -= items_.front().weight;
      items_.pop_front();
    }
  }

  mutable std::mutex mutex_;
  boost::circular_buffer<held_item> items_;
  std::size_t total_weight_ = 0;
};

// What identifies one request of a holding export. The key is what the ring compares first;
// the digest of the export's name and inputs makes a hash collision harmless.
struct held_request {
  std::uint64_t key = 0;
  sha256_digest digest{};
};

// The key over the request's input texts, in the order the export names them, and the digest
// over the export name and the inputs, each with its length so that texts cannot run into
// each other.
held_request make_held_request(std::string_view export_name, std::initializer_list<std::string_view> inputs);
// The key alone: the digest is needed only once a ring holds that key or a result is stored.
std::uint64_t held_request_key(std::initializer_list<std::string_view> inputs);

using held_clock = std::chrono::steady_clock;
// How long a held result waits for its second call.
inline constexpr held_clock::duration held_result_lifetime = std::chrono::seconds(5);

// The clock of held results; tests put in their own. Null restores the steady clock.
using held_clock_function = held_clock::time_point (*)();
void set_held_result_clock(held_clock_function clock);
held_clock::time_point held_result_now();

// Up to four held results. A result is handed over only for an equal request, on the model
// generation it was computed on, and within its lifetime; anything else is never seen again.
template <typename Value>
class held_result_ring {
 public:
  static constexpr std::size_t capacity = 4;
  held_result_ring() : entries_(capacity) {}

  std::optional<Value> take(const held_request& request, std::uint64_t generation, held_clock::time_point now) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->request.key != request.key || it->request.digest != request.digest) continue;
      const bool current = it->generation == generation && now - it->stored_at <= held_result_lifetime &&
                           now >= it->stored_at;
      std::optional<Value> value;
      if (current) value = std::move(it->value);
      entries_.erase(it);
      return value;
    }
    return std::nullopt;
  }

  void store(const held_request& request, Value value, std::uint64_t generation, held_clock::time_point now) {
    std::lock_guard lock(mutex_);
    for (auto& entry : entries_) {
      if (entry.request.key == request.key && entry.request.digest == request.digest) {
        entry = entry_type{request, std::move(value), generation, now};
        return;
      }
    }
    entries_.push_back(entry_type{request, std::move(value), generation, now});
  }

  bool holds_key(std::uint64_t key) const {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_)
      if (entry.request.key == key) return true;
    return false;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  struct entry_type {
    held_request request;
    Value value;
    std::uint64_t generation = 0;
    held_clock::time_point stored_at{};
  };
  mutable std::mutex mutex_;
  boost::circular_buffer<entry_type> entries_;
};

// A held command or model-save result: the text as one zstd frame, or a large text as it is,
// which the second call takes without compressing and decompressing it.
struct held_command_output {
  std::string frame;
  bool compressed = true;
};

// Results from this size on are held as they are.
inline constexpr std::size_t held_plain_text_bytes = std::size_t{4} << 20;

// A held template evaluation: the output text and the evaluation context it used.
struct held_evaluation_output {
  plain_uuid context_uuid;
  std::string text;
};

// Expansions counted since the last write, one entry per rule version.
class expansion_stats_cache {
 public:
  // Adds the count of one entry (the host, rule, rule time stamp and the period's end); an
  // entry without its host or rule is not kept.
  void count(const QuillomatStats& stats);
  // Everything cached, removed from the cache.
  std::vector<QuillomatStats> take_all();
  // Puts back entries whose write failed, merged with what was counted meanwhile.
  void restore(const std::vector<QuillomatStats>& entries);
  std::vector<QuillomatStats> entries() const;
  std::size_t size() const;
  void clear();

 private:
  void add_locked(const QuillomatStats& stats);
  mutable std::mutex mutex_;
  std::vector<QuillomatStats> entries_;
};

}  // namespace quillomat::internal
