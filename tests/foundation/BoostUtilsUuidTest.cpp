/*
 * Checks how interned UUID handles are made from text, bytes, random numbers and names, and how
 * they compare and print. Equal UUIDs must lead to the same stored object, whichever way they were
 * made, and input that can't be read gives the nil handle instead of an exception. The last part
 * covers the end of the process, when a static object still reads its handles.
 */
#include "foundation/BoostUtilsUuid.h"

#include <algorithm>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

namespace quillomat {
namespace {

const std::string ns_text = "4df837fa-f05e-11f0-bc7e-479a1374da8e";

TEST(UuidFromStr, AcceptedSpellingsShareOneHandle) {
  const interned_uuid expected = uuid_from_str(ns_text);
  ASSERT_FALSE(is_nil(expected));
  // Case, a pair of braces and the absence of all hyphens make no difference, and the printed form
  // is lower case with hyphens and no braces.
  for (const char* text : {"4DF837FA-F05E-11F0-BC7E-479A1374DA8E", "{4df837fa-f05e-11f0-bc7e-479a1374da8e}",
                           "4df837faf05e11f0bc7e479a1374da8e", "{4df837faf05e11f0bc7e479a1374da8e}",
                           "4Df837fA-f05e-11F0-bc7e-479a1374da8E"}) {
    const interned_uuid u = uuid_from_str(text);
    EXPECT_EQ(u, expected) << text;
    // Comparing addresses, not values, proves that the spellings share one table entry.
    EXPECT_EQ(&u.get(), &expected.get()) << text;
    EXPECT_EQ(to_string(u), ns_text) << text;
  }
}

TEST(UuidFromStr, MalformedTextsGiveNil) {
  // Hyphens must be all there or all absent, braces must come as a pair, and no character may
  // precede or follow.
  for (const char* text : {"", "4df837fa-f05e11f0-bc7e-479a1374da8e", "4df837faf05e-11f0bc7e479a1374da8e",
                           "(4df837fa-f05e-11f0-bc7e-479a1374da8e)", "{4df837fa-f05e-11f0-bc7e-479a1374da8e",
                           "4df837fa-f05e-11f0-bc7e-479a1374da8e}", "4df837fa-f05e-11f0-bc7e-479a1374da8e0",
                           "4df837fa-f05e-11f0-bc7e-479a1374da8", "4df837fa-f05e-11f0-bc7e-479a1374da8g",
                           " 4df837fa-f05e-11f0-bc7e-479a1374da8e", "4df837fa-f05e-11f0-bc7e-479a1374da8e\n",
                           "{", "-", "4df837fa-"}) {
    EXPECT_TRUE(is_nil(uuid_from_str(text))) << '"' << text << '"';
    // The result for bad text equals a default handle, so a caller can't tell it from a text that
    // spells the nil UUID.
    EXPECT_EQ(uuid_from_str(text), interned_uuid()) << text;
  }
}

// Narrower than uuid_from_str, which also takes braces and plain digits. The all-zero text passes,
// so this check can tell a written nil UUID from malformed text.
TEST(IsUuidStr, OnlyTheStrictHyphenatedForm) {
  struct row {
    const char* text;
    bool expected;
  };
  for (const row& r : {row{"4df837fa-f05e-11f0-bc7e-479a1374da8e", true},
                       row{"4DF837FA-F05E-11F0-BC7E-479A1374DA8E", true},
                       row{"4Df837fA-f05e-11F0-bc7e-479a1374da8E", true},
                       row{"00000000-0000-0000-0000-000000000000", true},
                       row{"{4df837fa-f05e-11f0-bc7e-479a1374da8e}", false},
                       row{"4df837faf05e11f0bc7e479a1374da8e", false},
                       row{" 4df837fa-f05e-11f0-bc7e-479a1374da8e", false},
                       row{"4df837fa-f05e-11f0-bc7e-479a1374da8e\n", false},
                       row{"x4df837fa-f05e-11f0-bc7e-479a1374da8e", false},
                       row{"4df837fa-f05e-11f0-bc7e-479a1374da8", false}, row{"", false}}) {
    EXPECT_EQ(is_uuid_str(r.text), r.expected) << '"' << r.text << '"';
  }
}

TEST(UuidFromBytes, SixteenBytesOnly) {
  const std::string a(16, '\x5a');
  const std::string b(a);  // a different buffer with equal bytes
  EXPECT_EQ(uuid_from_bytes(a), uuid_from_bytes(b));
  EXPECT_EQ(to_bytes(uuid_from_bytes(a)), a);
  // Any other length gives nil; nothing is padded or cut to 16 bytes.
  for (std::size_t n : {0u, 15u, 17u}) {
    EXPECT_EQ(uuid_from_bytes(std::string(n, '\x5a')), interned_uuid()) << n;
  }
}

TEST(RandomUuid, VersionAndVariantDigits) {
  std::unordered_set<interned_uuid> seen;
  for (int i = 0; i < 500; ++i) {
    const interned_uuid u = random_uuid();
    const std::string text = to_string(u);
    ASSERT_TRUE(is_uuid_str(text));
    // Two groups and two hyphens precede the third group: 8 + 1 + 4 + 1 = 14, the place of the
    // version digit.
    EXPECT_EQ(text[14], '4') << text;
    // Position 19 is the first digit of the fourth group. Its two top bits are fixed to 10 by the
    // variant, which leaves 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 500u);
}

TEST(RandomUuid, ConcurrentDrawsStayDistinctAndInterned) {
  constexpr int threads = 8, per_thread = 200;
  // Sized before the threads start, and each thread appends to its own inner vector, so the lists
  // need no lock.
  std::vector<std::vector<interned_uuid>> drawn(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) drawn[t].push_back(random_uuid());
    });
  }
  for (auto& th : pool) th.join();
  std::unordered_set<interned_uuid> all;
  for (const auto& list : drawn) {
    for (const auto& u : list) {
      all.insert(u);
      // Looking the text up again must find the entry that another thread added.
      EXPECT_EQ(uuid_from_str(to_string(u)), u);
    }
  }
  EXPECT_EQ(all.size(), static_cast<std::size_t>(threads * per_thread));
}

TEST(NameBasedUuid, KnownKeys) {
  struct row {
    std::string key;
    const char* expected;
  };
  // The expected texts are fixed so that a change to the hashing, which would give existing keys
  // new UUIDs, fails here. The empty key is valid and does not give nil.
  for (const row& r : {row{"abc", "8bd624a4-5779-5f0c-ab36-5c79a05207a1"},
                       row{"", "896084fc-db19-598e-afa9-7bca5478f1e9"}}) {
    EXPECT_EQ(to_string(name_based_uuid(r.key)), r.expected) << r.key;
    EXPECT_EQ(name_based_uuid(r.key), name_based_uuid(r.key));
  }
  // The key's bytes are hashed unchanged: case and embedded NUL count.
  EXPECT_NE(name_based_uuid("abc"), name_based_uuid("ABC"));
  // If the key ended at its NUL, both sides would hash "a" and be equal.
  EXPECT_NE(name_based_uuid(std::string("a\0b", 3)), name_based_uuid("a"));
}

TEST(UuidOrdering, BytesCompareUnsigned) {
  // As signed chars 0x80 is -128 and 0x7f is 127, so a signed comparison would put high before
  // low.
  std::string low(16, '\0'), high(16, '\0');
  low[0] = '\x7f';
  high[0] = '\x80';
  std::vector<interned_uuid> list{uuid_from_bytes(high), uuid_from_bytes(low), nil_uuid()};
  std::sort(list.begin(), list.end(), uuid_less{});
  EXPECT_EQ(list[0], nil_uuid());
  EXPECT_EQ(list[1], uuid_from_bytes(low));
  EXPECT_EQ(list[2], uuid_from_bytes(high));
  // The byte order is the order of the text forms.
  EXPECT_LT(to_string(list[1]), to_string(list[2]));
}

TEST(InternedUuid, HandlesAreOnePointerAndNilIsDefault) {
  // Handles are meant to be as cheap to store and copy as a pointer; another member would break
  // this at compile time.
  static_assert(sizeof(interned_uuid) == sizeof(void*));
  EXPECT_TRUE(is_nil(interned_uuid()));
  EXPECT_EQ(interned_uuid(), nil_uuid());
  EXPECT_EQ(to_string(interned_uuid()), "00000000-0000-0000-0000-000000000000");
}

}  // namespace
}  // namespace quillomat

namespace quillomat {
namespace {

// A static built before any UUID exists that still reads its handles while it is destroyed
// at exit: the table must outlive it. Under AddressSanitizer a table destroyed first shows up
// as a use after free when the test process exits.
struct handle_holder_at_exit {
  std::vector<interned_uuid> held;
  // Statics are destroyed in the reverse of the order in which their construction finished. A
  // table completed within this call is therefore older than the holder and goes after it.
  handle_holder_at_exit() { ensure_uuid_table(); }
  ~handle_holder_at_exit() {
    for (const auto& u : held) {
      // The destructor runs after the test results are reported, so only ending the process
      // abnormally can still show a failure. 36 is 32 digits and 4 hyphens.
      if (to_string(u).size() != 36) std::abort();
    }
  }
};

// A local static is built on the first call, not at program start.
handle_holder_at_exit& holder_at_exit() {
  static handle_holder_at_exit holder;
  return holder;
}

TEST(InternedUuid, TableOutlivesStaticsThatHoldHandles) {
  auto& holder = holder_at_exit();
  holder.held.push_back(random_uuid());
  holder.held.push_back(uuid_from_str(ns_text));
  EXPECT_EQ(to_string(holder.held.back()), ns_text);
}

}  // namespace
}  // namespace quillomat
