#pragma once
// The string pool of a model: every text a record holds as a view lives here. A text is
// stored once; its views stay valid as long as the pool. The pool has no lock: its users
// serialise their changes of one model.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

namespace quillomat {

template <typename String, typename View>
class basic_string_pool {
 public:
  using string_type = String;
  using view_type = View;
  using char_type = typename View::value_type;

  basic_string_pool() = default;
  basic_string_pool(const basic_string_pool&) = delete;
  basic_string_pool& operator=(const basic_string_pool&) = delete;

  // The pool's copy of the text, stored on the first request.
  View intern(View text) {
    ++requests_;
    auto found = texts_.find(text);
    if (found != texts_.end()) return *found;
    const View stored = store(text);
    texts_.insert(stored);
    return stored;
  }
  View intern(const String& text) { return intern(View(text)); }
  View intern(const char_type* text) { return intern(View(text)); }

  // True when the view points into this pool's storage (and so needs no copy).
  bool owns(View text) const {
    auto found = texts_.find(text);
    return found != texts_.end() && found->data() == text.data();
  }

  // True when the pool holds the text already (interning it adds nothing).
  bool holds(View text) const { return text.empty() || texts_.contains(text); }

  // Interning requests so far, hits included.
  std::uint64_t request_count() const { return requests_; }
  // Distinct texts held.
  std::size_t size() const { return texts_.size(); }
  // Bytes of text held (without the block slack).
  std::size_t text_bytes() const { return text_bytes_; }

 private:
  static constexpr std::size_t block_size = 64 * 1024;

  // Long texts (whole expansions) are hashed on every search that interns them: 16 bytes a
  // step with a 128-bit multiply (the wyhash scheme) instead of a byte-wise combine. Its
  // output is well mixed, so the table needs no extra mixing step.
  struct view_hash {
    using is_avalanching = void;
    std::size_t operator()(View v) const noexcept {
      return static_cast<std::size_t>(hash_bytes(reinterpret_cast<const unsigned char*>(v.data()), v.size() * sizeof(char_type)));
    }
  };

  static std::uint64_t mum(std::uint64_t a, std::uint64_t b) noexcept {
    const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
  }
  static std::uint64_t load64(const unsigned char* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  }
  static std::uint64_t load32(const unsigned char* p) noexcept {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  static std::uint64_t hash_bytes(const unsigned char* p, std::size_t n) noexcept {
    constexpr std::uint64_t k0 = 0xa0761d6478bd642full, k1 = 0xe7037ed1a0b428dbull, k2 = 0x8ebc6af09c88c6e3ull;
    std::uint64_t seed = k0 ^ mum(k0 ^ n, k1);
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    if (n <= 16) {
      if (n >= 4) {
        const std::size_t mid = (n >> 3) << 2;
        a = (load32(p) << 32) | load32(p + mid);
        b = (load32(p + n - 4) << 32) | load32(p + n - 4 - mid);
      } else if (n > 0) {
        a = (std::uint64_t{p[0]} << 16) | (std::uint64_t{p[n >> 1]} << 8) | p[n - 1];
      }
    } else {
      std::size_t left = n;
      const unsigned char* q = p;
      if (left > 48) {
        std::uint64_t s1 = seed;
        std::uint64_t s2 = seed;
        do {
          seed = mum(load64(q) ^ k1, load64(q + 8) ^ seed);
          s1 = mum(load64(q + 16) ^ k2, load64(q + 24) ^ s1);
          s2 = mum(load64(q + 32) ^ k0, load64(q + 40) ^ s2);
          q += 48;
          left -= 48;
        } while (left > 48);
        seed ^= s1 ^ s2;
      }
      while (left > 16) {
        seed = mum(load64(q) ^ k1, load64(q + 8) ^ seed);
        q += 16;
        left -= 16;
      }
      a = load64(p + n - 16);
      b = load64(p + n - 8);
    }
    return mum(k1 ^ n, mum(a ^ k1, b ^ seed));
  }

  View store(View text) {
    const std::size_t n = text.size();
    if (n == 0) return View(empty_, 0);
    text_bytes_ += n;
    if (n > block_size / 4) {
      // A long text gets its own block, so short ones keep filling the current one.
      blocks_.push_back(std::make_unique<char_type[]>(n));
      std::memcpy(blocks_.back().get(), text.data(), n * sizeof(char_type));
      return View(blocks_.back().get(), n);
    }
    if (blocks_.empty() || used_ + n > block_size || current_ == nullptr) {
      blocks_.push_back(std::make_unique<char_type[]>(block_size));
      current_ = blocks_.back().get();
      used_ = 0;
    }
    char_type* at = current_ + used_;
    std::memcpy(at, text.data(), n * sizeof(char_type));
    used_ += n;
    return View(at, n);
  }

  // Blocks never move or shrink, so views into them stay valid.
  std::vector<std::unique_ptr<char_type[]>> blocks_;
  char_type* current_ = nullptr;
  std::size_t used_ = 0;
  boost::unordered_flat_set<View, view_hash> texts_;
  std::uint64_t requests_ = 0;
  std::size_t text_bytes_ = 0;
  char_type empty_[1] = {};
};

using string_pool = basic_string_pool<std::string, std::string_view>;
using string_pool_ptr = std::shared_ptr<string_pool>;

inline string_pool_ptr make_string_pool() { return std::make_shared<string_pool>(); }

}  // namespace quillomat
