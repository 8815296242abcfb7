// Drives libquillomat.so through its exported C functions only.
#include <dlfcn.h>

#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "quillomat/quillomat.h"

extern "C" {
// Checks the exported C functions by linking to them, by looking them up with dlopen, and through
// the c_ functions declared here with C linkage. No test starts the core, and the import test
// depends on that, since it expects the answer of an uninitialised core.
int c_api_version(void);
int c_buffer_sizes_sum(void);
int c_uuid_from_key(const char* key, char out[40]);
}

namespace {

// Taking the array by reference keeps its size of 40, so a text without a terminating NUL is read
// to the end of the buffer and no further.
std::string fixed_text(const char (&buf)[40]) { return std::string(buf, strnlen(buf, sizeof buf)); }

TEST(CApi, ConstantsFromACTranslationUnit) {
  EXPECT_EQ(c_api_version(), 4101);
  // The sum is 376; the summands are the three buffer sizes that the next test reads one by one.
  EXPECT_EQ(c_buffer_sizes_sum(), 40 + 80 + 256);
}

TEST(CApi, ConstantsThroughDlopen) {
  // RTLD_NOW resolves the library's symbols at once, so an unresolved function fails here with the
  // text from dlerror().
  void* lib = dlopen(QUILLOMAT_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  struct entry {
    const char* name;
    int expected;
  };
  for (const entry& e : {entry{"get_quillomat_api_version", 4101}, entry{"get_uuid_buffer_size", 40},
                         entry{"get_sha_buffer_size", 80}, entry{"get_mime_type_buffer_size", 256}}) {
    auto fn = reinterpret_cast<int (*)()>(dlsym(lib, e.name));
    ASSERT_NE(fn, nullptr) << e.name;
    EXPECT_EQ(fn(), e.expected) << e.name;
  }
  // Internal C++ symbols stay hidden.
  EXPECT_EQ(dlsym(lib, "_ZN9quillomat11random_uuidEv"), nullptr);
  dlclose(lib);
}

// The library registers its importers when it is loaded: before initialisation they answer
// the core's message rather than "not available".
TEST(CApi, ImportExportsReachTheImportersOnceLoaded) {
  const std::string expected = "QuillomatCore not initialized";
  char buf[64];
  // The return value counts the terminating NUL: the message has 29 characters, so 30 is expected,
  // which fits into the 64 bytes.
  EXPECT_EQ(import_preflight_file("/tmp/x.csv", buf, sizeof buf), expected.size() + 1);
  EXPECT_EQ(std::string(buf), expected);
  for (auto* import : {&import_atext_file, &import_csv_file, &import_espanso_file, &import_qset_file}) {
    // Cleared before each call, so that the message of the previous one cannot pass for a new
    // answer.
    std::memset(buf, 0, sizeof buf);
    EXPECT_EQ(import("/tmp/x", "", buf, sizeof buf), expected.size() + 1);
    EXPECT_EQ(std::string(buf), expected);
  }
  std::memset(buf, 0, sizeof buf);
  EXPECT_EQ(export_qset_file("/tmp/x.qset", "[]", "", buf, sizeof buf), expected.size() + 1);
  EXPECT_EQ(std::string(buf), expected);
}

TEST(CApi, CreateUuidFromKeyIsTheNameBasedUuid) {
  struct row {
    const char* key;
    const char* expected;
  };
  for (const row& r : {row{"abc", "8bd624a4-5779-5f0c-ab36-5c79a05207a1"},
                       row{"", "896084fc-db19-598e-afa9-7bca5478f1e9"},
                       row{nullptr, "896084fc-db19-598e-afa9-7bca5478f1e9"}}) {
    // Not initialised, so the NUL bytes checked behind the 36 characters must have been written by
    // the call.
    char out[40];
    ASSERT_EQ(c_uuid_from_key(r.key, out), 0);
    EXPECT_EQ(fixed_text(out), r.expected);
    // The bounded copy fills the rest of the 40 bytes with NUL.
    for (std::size_t i = 36; i < sizeof out; ++i) EXPECT_EQ(out[i], '\0') << i;
  }
  // A null output pointer is accepted and still answers 0.
  EXPECT_EQ(create_uuid_from_key("abc", nullptr), 0);
}

TEST(CApi, CreateUuidGivesDistinctVersion4Uuids) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    char out[40];
    // Filled with a visible character, so a missing terminator shows: the text would then be 40
    // characters long and not 36.
    std::memset(out, 'x', sizeof out);
    ASSERT_EQ(create_uuid(out), 0);
    const std::string text = fixed_text(out);
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4');
    // The character at index 19 carries the variant bits 10xx, which leaves 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_EQ(create_uuid(nullptr), 0);
}

}  // namespace

namespace {

TEST(CApiDeathTest, ForcedCrashAbortsWithItsMessage) {
  // In this style the death test runs in a newly started copy of the test program, not directly in
  // a fork of this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(force_quillomat_crash(), "QuillomatCore forced crash requested");
}

}  // namespace
