#pragma once
// Interned UUIDs: every record, context and host identifier. Equal UUIDs share one handle,
// so equality and hashing are one pointer operation.

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include <boost/flyweight.hpp>
#include <boost/flyweight/hashed_factory.hpp>
#include <boost/flyweight/no_tracking.hpp>
#include <boost/functional/hash.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>  // streams handles (and test messages) in text form

namespace quillomat {

using interned_uuid =
    boost::flyweights::flyweight<boost::uuids::uuid, boost::flyweights::no_tracking,
                                 boost::flyweights::hashed_factory<boost::hash<boost::uuids::uuid>,
                                                                   std::equal_to<boost::uuids::uuid>>>;

// Builds the interning table now. Any static that holds handles calls this in its constructor,
// so the table is built before it and therefore destroyed after it.
void ensure_uuid_table();

// A new random version-4 UUID.
interned_uuid random_uuid();
// The version-5 UUID of the key in the namespace 4df837fa-f05e-11f0-bc7e-479a1374da8e.
interned_uuid name_based_uuid(std::string_view key);
// Exactly 16 bytes in stored order, else nil.
interned_uuid uuid_from_bytes(std::string_view bytes);
// The 36-character form (either case), 32 digits, either in braces; else nil.
interned_uuid uuid_from_str(std::string_view text);
// True for the strict 36-character form only.
bool is_uuid_str(std::string_view text);
// The nil UUID (16 zero bytes).
interned_uuid nil_uuid();
inline bool is_nil(const interned_uuid& u) { return u.get().is_nil(); }

// 36 lower-case characters 8-4-4-4-12.
std::string to_string(const interned_uuid& u);
// The 16 stored bytes, for database columns.
inline std::string_view to_bytes(const interned_uuid& u) {
  return {reinterpret_cast<const char*>(u.get().data), 16};
}

// A UUID held by value. For identifiers made per request (evaluation contexts): the interning
// table never gives an entry back, so interning one per expansion would grow the process for
// as long as it runs. Costs 16 bytes where a handle costs a pointer; compares by value.
struct plain_uuid {
  boost::uuids::uuid value{};
  plain_uuid() = default;
  plain_uuid(const boost::uuids::uuid& v) : value(v) {}
  plain_uuid(const interned_uuid& u) : value(u.get()) {}
  const boost::uuids::uuid& get() const { return value; }
  friend bool operator==(const plain_uuid& a, const plain_uuid& b) { return a.value == b.value; }
  friend std::ostream& operator<<(std::ostream& out, const plain_uuid& u) { return out << u.value; }
};

// A new random version-4 UUID, not interned.
plain_uuid random_plain_uuid();
// As uuid_from_str, not interned.
plain_uuid plain_uuid_from_str(std::string_view text);
inline bool is_nil(const plain_uuid& u) { return u.value.is_nil(); }
std::string to_string(const plain_uuid& u);

// Orders by the 16 bytes as unsigned numbers (the order of the text forms).
struct uuid_less {
  bool operator()(const interned_uuid& a, const interned_uuid& b) const { return a.get() < b.get(); }
};

}  // namespace quillomat
