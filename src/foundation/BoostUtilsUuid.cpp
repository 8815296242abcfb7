/*
 * Makes, reads and prints UUIDs, either as interned handles or as plain values. Text goes through
 * one non-throwing parser, and input that fails it becomes the nil UUID, so callers get no
 * separate error signal. Random values come from one engine shared by the whole process behind a
 * mutex.
 */
#include "foundation/BoostUtilsUuid.h"

#include <array>
#include <cstring>
#include <cstdint>
#include <mutex>
#include <random>

#include <boost/regex.hpp>
#include <boost/uuid/name_generator_sha1.hpp>

namespace quillomat {

namespace {

constexpr std::string_view namespace_text = "4df837fa-f05e-11f0-bc7e-479a1374da8e";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UUID library's string syntax: optional braces, 32 digits, hyphens after digits
// 8, 12, 16 and 20 either everywhere or nowhere. Parses without throwing.
bool parse_uuid(std::string_view text, boost::uuids::uuid& out) {
  std::size_t i = 0;
  const bool braced = !text.empty() && text[0] == '{';
  if (braced) ++i;
  bool hyphens = false;
  // `digit` counts hex digits and `i` counts characters, so they drift apart once a brace or
  // hyphen is passed. In the braced form the first hyphen is looked for at i = 9.
  for (int digit = 0; digit < 32; digit += 2) {
    if (digit == 8 || digit == 12 || digit == 16 || digit == 20) {
      if (digit == 8) {
        // The character after digit 8 settles the form. If it is no hyphen, a later one fails as a
        // hex digit.
        hyphens = i < text.size() && text[i] == '-';
      }
      if (hyphens) {
        if (i >= text.size() || text[i] != '-') return false;
        ++i;
      }
    }
    if (i + 2 > text.size()) return false;
    const int hi = hex_value(text[i]);
    const int lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    // Digits 8 and 9 fill byte 4; "a7" gives 10 << 4 | 7 = 167. A later failure leaves `out`
    // partly written, so callers must discard it.
    out.data[digit / 2] = static_cast<std::uint8_t>(hi << 4 | lo);
    i += 2;
  }
  if (braced) {
    if (i >= text.size() || text[i] != '}') return false;
    ++i;
  }
  return i == text.size();
}

interned_uuid intern(const boost::uuids::uuid& value) { return interned_uuid(value); }

// Hands the engine its state words as they are, without seed-sequence mixing.
struct direct_seed_sequence {
  using result_type = std::uint32_t;
  const std::array<std::uint32_t, std::mt19937::state_size>* words;
  template <class It>
  void generate(It first, It last) {
    std::size_t k = 0;
    for (; first != last; ++first, ++k) *first = (*words)[k % words->size()];
  }
};

}  // namespace

void ensure_uuid_table() { interned_uuid::init(); }

interned_uuid nil_uuid() {
  static const interned_uuid nil{boost::uuids::uuid{}};
  return nil;
}

plain_uuid random_plain_uuid() {
  struct engine_state {
    std::mutex mutex;
    std::mt19937 engine;
    engine_state() {
      // The 624 state words straight from the device, without seed-sequence mixing.
      std::random_device device;
      std::array<std::uint32_t, std::mt19937::state_size> words;
      for (auto& w : words) w = device();
      direct_seed_sequence seq{&words};
      engine.seed(seq);
    }
  };
  // Built by the first call only, which pays for reading all the seed words.
  static engine_state state;
  boost::uuids::uuid value;
  {
    // Drawing changes the engine's state, so concurrent callers must take turns.
    std::lock_guard lock(state.mutex);
    for (int i = 0; i < 4; ++i) {
      const std::uint32_t draw = static_cast<std::uint32_t>(state.engine());
      // Low byte first, by shifts, so the result does not depend on the host's byte order:
      // 0x11223344 is stored as 44 33 22 11.
      for (int b = 0; b < 4; ++b) value.data[i * 4 + b] = static_cast<std::uint8_t>(draw >> (8 * b));
    }
  }
  // The high nibble of byte 6 becomes version 4 (0xAB turns into 0x4B), and the top bits of byte 8
  // become the variant 10 (0xFF turns into 0xBF).
  value.data[6] = static_cast<std::uint8_t>((value.data[6] & 0x0F) | 0x40);
  value.data[8] = static_cast<std::uint8_t>((value.data[8] & 0x3F) | 0x80);
  return value;
}

interned_uuid random_uuid() { return intern(random_plain_uuid().value); }

interned_uuid name_based_uuid(std::string_view key) {
  // Parsed once. Changing the namespace text would change the UUID of every key.
  static const interned_uuid ns = uuid_from_str(namespace_text);
  boost::uuids::name_generator_sha1 generator(ns.get());
  return intern(generator(key.data(), key.size()));
}

interned_uuid uuid_from_bytes(std::string_view bytes) {
  if (bytes.size() != 16) return nil_uuid();
  boost::uuids::uuid value;
  std::memcpy(value.data, bytes.data(), 16);
  return intern(value);
}

interned_uuid uuid_from_str(std::string_view text) {
  if (text.empty()) return nil_uuid();
  boost::uuids::uuid value;
  if (!parse_uuid(text, value)) return nil_uuid();
  return intern(value);
}

plain_uuid plain_uuid_from_str(std::string_view text) {
  boost::uuids::uuid value{};
  // Returns a fresh nil, since `value` may hold the bytes read before the failure.
  if (text.empty() || !parse_uuid(text, value)) return {};
  return value;
}

bool is_uuid_str(std::string_view text) {
  static const boost::regex pattern(
      R"(^[0-9a-fA-F]{8}\b-[0-9a-fA-F]{4}\b-[0-9a-fA-F]{4}\b-[0-9a-fA-F]{4}\b-[0-9a-fA-F]{12}$)",
      boost::regex::perl);
  return boost::regex_match(text.begin(), text.end(), pattern);
}

// The explicit conversion selects the other overload; passing `u` itself would recurse forever.
std::string to_string(const interned_uuid& u) { return to_string(plain_uuid(u)); }

std::string to_string(const plain_uuid& u) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  const auto& value = u.get();
  for (int i = 0; i < 16; ++i) {
    out.push_back(digits[value.data[i] >> 4]);
    out.push_back(digits[value.data[i] & 0x0F]);
    // Bytes 3, 5, 7 and 9 end digits 8, 12, 16 and 20, which gives 32 + 4 = 36 characters.
    if (i == 3 || i == 5 || i == 7 || i == 9) out.push_back('-');
  }
  return out;
}

}  // namespace quillomat
