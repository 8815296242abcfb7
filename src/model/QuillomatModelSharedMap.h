#pragma once
// A hash map split into shards that copies of the map share until one of them writes: copying
// a model of 184k rules copies 64 pointers, and a save that changes three rules copies the
// three shards they live in. Only a writing call (non-const find/at/begin, emplace, erase, ...)
// on a map whose shard another copy also holds copies that shard; reads never do.
//
// A map is written by one thread at a time, as any standard container: a shard is taken over
// in place only when this map is its only holder, and no other copy can appear meanwhile
// without reading this map.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <boost/unordered/unordered_flat_map.hpp>

namespace quillomat {

template <typename Key, typename Value, typename Hash>
class shared_shard_map {
 public:
  using shard_type = boost::unordered_flat_map<Key, Value, Hash>;
  using key_type = Key;
  using mapped_type = Value;
  using value_type = std::pair<const Key, Value>;
  using size_type = std::size_t;
  using hasher = Hash;
  static constexpr std::size_t shard_count = 64;

 private:
  using shard_ptr = std::shared_ptr<shard_type>;
  using shard_array = std::array<shard_ptr, shard_count>;

  template <bool Const>
  class basic_iterator {
    using inner = std::conditional_t<Const, typename shard_type::const_iterator, typename shard_type::iterator>;
    using shards = std::conditional_t<Const, const shard_array, shard_array>;

   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = shared_shard_map::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = std::conditional_t<Const, const value_type&, value_type&>;
    using pointer = std::conditional_t<Const, const value_type*, value_type*>;

    basic_iterator() = default;
    // The iterator of a map converts to the map's const_iterator.
    template <bool C = Const, typename = std::enable_if_t<C>>
    basic_iterator(const basic_iterator<false>& other)  // NOLINT(google-explicit-constructor)
        : shards_(other.shards_), index_(other.index_), it_(other.it_) {}

    reference operator*() const { return *it_; }
    pointer operator->() const { return &*it_; }
    basic_iterator& operator++() {
      ++it_;
      if (it_ == (*shards_)[index_]->end()) skip_to_filled(index_ + 1);
      return *this;
    }
    basic_iterator operator++(int) {
      basic_iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const basic_iterator& a, const basic_iterator& b) {
      return a.index_ == b.index_ && (a.index_ == shard_count || a.it_ == b.it_);
    }

   private:
    friend class shared_shard_map;
    friend class basic_iterator<!Const>;
    basic_iterator(shards* s, std::size_t index, inner it) : shards_(s), index_(index), it_(it) {}
    // The first element of the first non-empty shard from `from` on, else the end.
    void skip_to_filled(std::size_t from) {
      for (index_ = from; index_ < shard_count; ++index_) {
        auto* shard = (*shards_)[index_].get();
        if (shard != nullptr && !shard->empty()) {
          it_ = shard->begin();
          return;
        }
      }
      it_ = inner{};
    }

    shards* shards_ = nullptr;
    std::size_t index_ = shard_count;
    inner it_{};
  };

 public:
  using iterator = basic_iterator<false>;
  using const_iterator = basic_iterator<true>;

  shared_shard_map() = default;
  shared_shard_map(const shared_shard_map&) = default;
  shared_shard_map(shared_shard_map&& other) noexcept : shards_(std::move(other.shards_)), size_(other.size_) {
    other.size_ = 0;
  }
  shared_shard_map& operator=(const shared_shard_map&) = default;
  shared_shard_map& operator=(shared_shard_map&& other) noexcept {
    shards_ = std::move(other.shards_);
    size_ = other.size_;
    other.size_ = 0;
    return *this;
  }

  size_type size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  void clear() noexcept {
    for (auto& shard : shards_) shard.reset();
    size_ = 0;
  }
  // Spreads the room over the shards this map alone holds or has not made yet.
  void reserve(size_type n) {
    const size_type per_shard = n / shard_count + 1;
    for (auto& shard : shards_) {
      if (!shard) {
        shard = std::make_shared<shard_type>();
        shard->reserve(per_shard);
      } else if (shard.use_count() == 1) {
        shard->reserve(per_shard);
      }
    }
  }

  const_iterator begin() const { return first(&shards_); }
  const_iterator end() const { return {}; }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  // Reads never take a shard over, so the map iterates as const only; a loop that writes its
  // elements goes through writable(), which makes every shard this map's own.
  struct writable_range {
    iterator b;
    iterator begin() const { return b; }
    iterator end() const { return {}; }
  };
  writable_range writable() {
    for (std::size_t i = 0; i < shard_count; ++i)
      if (shards_[i]) own_shard(i);
    return {first(&shards_)};
  }

  // Calls write(element) for each element select(element) holds for; only the shards holding
  // one are taken over. The number written.
  template <typename Select, typename Write>
  size_type update_if(Select select, Write write) {
    size_type written = 0;
    for (std::size_t i = 0; i < shard_count; ++i) {
      if (!shards_[i]) continue;
      bool any = false;
      for (const value_type& element : std::as_const(*shards_[i])) {
        if (select(element)) {
          any = true;
          break;
        }
      }
      if (!any) continue;
      for (value_type& element : own_shard(i)) {
        if (select(std::as_const(element))) {
          write(element);
          ++written;
        }
      }
    }
    return written;
  }

  const_iterator find(const Key& key) const {
    const std::size_t i = shard_of(key);
    const shard_type* shard = shards_[i].get();
    if (shard == nullptr) return end();
    const auto it = shard->find(key);
    if (it == shard->end()) return end();
    return const_iterator(&shards_, i, it);
  }
  // Takes the shard over only when the key is there.
  iterator find(const Key& key) {
    const std::size_t i = shard_of(key);
    if (!shards_[i] || !shards_[i]->contains(key)) return iterator{};
    shard_type& shard = own_shard(i);
    return iterator(&shards_, i, shard.find(key));
  }
  bool contains(const Key& key) const {
    const shard_type* shard = shards_[shard_of(key)].get();
    return shard != nullptr && shard->contains(key);
  }
  size_type count(const Key& key) const { return contains(key) ? 1 : 0; }
  const Value& at(const Key& key) const {
    const auto it = find(key);
    if (it == end()) throw std::out_of_range("shared_shard_map::at: key not found");
    return it->second;
  }
  Value& at(const Key& key) {
    const auto it = find(key);
    if (it == end()) throw std::out_of_range("shared_shard_map::at: key not found");
    return it->second;
  }
  Value& operator[](const Key& key) { return try_emplace(key).first->second; }

  template <typename K, typename... Args>
  std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
    const std::size_t i = shard_of(key);
    auto [it, inserted] = own_shard(i).try_emplace(std::forward<K>(key), std::forward<Args>(args)...);
    if (inserted) ++size_;
    return {iterator(&shards_, i, it), inserted};
  }
  // (key, value arguments...) or a whole value_type.
  template <typename First, typename... Args>
  std::pair<iterator, bool> emplace(First&& first, Args&&... args) {
    if constexpr (sizeof...(Args) == 0 && !std::is_convertible_v<First, const Key&>) {
      value_type value(std::forward<First>(first));
      return try_emplace(value.first, std::move(value.second));
    } else {
      return try_emplace(std::forward<First>(first), std::forward<Args>(args)...);
    }
  }
  std::pair<iterator, bool> insert(const value_type& value) { return try_emplace(value.first, value.second); }
  std::pair<iterator, bool> insert(value_type&& value) { return try_emplace(value.first, std::move(value.second)); }
  template <typename V>
  std::pair<iterator, bool> insert_or_assign(const Key& key, V&& value) {
    const std::size_t i = shard_of(key);
    auto [it, inserted] = own_shard(i).insert_or_assign(key, std::forward<V>(value));
    if (inserted) ++size_;
    return {iterator(&shards_, i, it), inserted};
  }

  size_type erase(const Key& key) {
    const std::size_t i = shard_of(key);
    if (!shards_[i] || !shards_[i]->contains(key)) return 0;
    own_shard(i).erase(key);
    --size_;
    return 1;
  }
  // The iterator must come from this map's writing calls; returns the element after it.
  iterator erase(iterator position) {
    iterator next = position;
    ++next;
    // Erasing in a flat map leaves the other elements in place, so `next` stays valid.
    shards_[position.index_]->erase(position.it_);
    --size_;
    return next;
  }
  iterator erase(const_iterator position) { return erase(find(position->first)); }

  // Erases the elements the predicate holds for; shards without one stay shared.
  template <typename Predicate>
  friend size_type erase_if(shared_shard_map& map, Predicate predicate) {
    size_type erased = 0;
    for (std::size_t i = 0; i < shard_count; ++i) {
      const shard_type* shard = map.shards_[i].get();
      if (shard == nullptr) continue;
      bool any = false;
      for (const value_type& element : *shard) {
        if (predicate(element)) {
          any = true;
          break;
        }
      }
      if (any) erased += boost::unordered::erase_if(map.own_shard(i), predicate);
    }
    map.size_ -= erased;
    return erased;
  }

  friend bool operator==(const shared_shard_map& a, const shared_shard_map& b) {
    if (a.size_ != b.size_) return false;
    for (std::size_t i = 0; i < shard_count; ++i) {
      if (a.shards_[i] == b.shards_[i]) continue;
      const bool a_empty = !a.shards_[i] || a.shards_[i]->empty();
      const bool b_empty = !b.shards_[i] || b.shards_[i]->empty();
      if (a_empty || b_empty) {
        if (a_empty != b_empty) return false;
        continue;
      }
      if (*a.shards_[i] != *b.shards_[i]) return false;
    }
    return true;
  }

  // How many shards this map shares with other copies (for tests and statistics).
  std::size_t shared_shards() const noexcept {
    std::size_t n = 0;
    for (const auto& shard : shards_)
      if (shard && shard.use_count() > 1) ++n;
    return n;
  }

 private:
  static std::size_t shard_of(const Key& key) {
    // The shard takes the top bits of a mixed hash, which the flat map inside does not use
    // alone to place an element.
    const std::uint64_t h = static_cast<std::uint64_t>(Hash{}(key)) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h >> 58);
  }
  shard_type& own_shard(std::size_t i) {
    shard_ptr& shard = shards_[i];
    if (!shard) {
      shard = std::make_shared<shard_type>();
    } else if (shard.use_count() > 1) {
      shard = std::make_shared<shard_type>(*shard);
    } else {
      // The count is read relaxed: order this map's writes after the reads of the copy that
      // another thread let go of last. ThreadSanitizer does not model fences (and warns).
#if !defined(__SANITIZE_THREAD__)
      std::atomic_thread_fence(std::memory_order_acquire);
#endif
    }
    return *shard;
  }
  template <typename Shards>
  static basic_iterator<std::is_const_v<Shards>> first(Shards* shards) {
    basic_iterator<std::is_const_v<Shards>> it;
    it.shards_ = shards;
    it.skip_to_filled(0);
    return it;
  }

  shard_array shards_{};
  size_type size_ = 0;
};

}  // namespace quillomat
