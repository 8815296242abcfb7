/*
 * Gives a test its own base folder and clears it away, reads files back as bytes and runs SQLite's
 * integrity check. BaseDirectoryTest ties the folder to the life of a test, and the same removal
 * function serves before the folder is made and after the test.
 */
#include "support/TestFiles.h"

#include <unistd.h>

#include <fstream>
#include <iterator>

#include <sqlite3.h>

#include "quillomat/quillomat.h"

namespace quillomat::test {

namespace fs = std::filesystem;

fs::path fresh_test_directory(std::string_view prefix) {
  std::string name = std::string(prefix) + "-" + std::to_string(::getpid());
  // Null while no test runs, for example in the set-up of a suite; the name then has the prefix
  // and process id alone.
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
    std::string test = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterised names hold "/": one folder, not a folder below another.
    for (char& c : test)
      if (c == '/') c = '_';
    name += "-" + test;
  }
  const fs::path dir = fs::temp_directory_path() / name;
  // Process ids are reused, so an earlier run may have left a folder of this name.
  remove_test_directory(dir);
  fs::create_directories(dir);
  return dir;
}

void remove_test_directory(const fs::path& dir) {
  std::error_code ec, ignored;
  // symlink_status looks at the link itself, so the rights behind a linked folder stay as they
  // are.
  if (fs::symlink_status(dir, ignored).type() == fs::file_type::directory) {
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
    // Each folder is opened again before the iterator descends into it.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->symlink_status(ignored).type() == fs::file_type::directory)
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(dir, ignored);
}

void BaseDirectoryTest::SetUp() { base_ = fresh_test_directory(); }

void BaseDirectoryTest::TearDown() {
  shut_down_quillomat();
  remove_test_directory(base_);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string integrity_check(const fs::path& file) {
  sqlite3* raw = nullptr;
  // Without the create flag a missing file is an error and not a new, empty database.
  if (sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and it has to be closed too.
    sqlite3_close(raw);
    return "cannot open";
  }
  std::string result;
  sqlite3_exec(
      raw, "PRAGMA integrity_check",
      [](void* arg, int, char** texts, char**) {
        *static_cast<std::string*>(arg) += texts[0] ? texts[0] : "NULL";
        return 0;
      },
      &result, nullptr);
  sqlite3_close(raw);
  return result;
}

}  // namespace quillomat::test
