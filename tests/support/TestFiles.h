#pragma once
// The files of a test: a fresh base folder per test, files read back whole, and SQLite's own
// check of a database file.

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace quillomat::test {

// A new, empty folder below the temporary folder, named for the process and the running test,
// so that parallel runs never share one and nothing of an earlier run is left in it.
std::filesystem::path fresh_test_directory(std::string_view prefix = "quillomat");

// Removes the folder with everything below it, giving back first the rights a test took from
// its folders. Quiet when it is gone already; links are removed, never followed.
void remove_test_directory(const std::filesystem::path& dir);

// A fresh base folder per test in base_. TearDown shuts the core down before the folder goes,
// since a running core keeps files open in it. Fixtures that add to SetUp or TearDown call
// these first.
class BaseDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path base_;
};

// The whole file as bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// SQLite's integrity check of a database file, opened for writing as any other program would,
// so that SQLite rolls back what a killed writer left unfinished: "ok" for a sound file, else
// the problems found; "cannot open" when it cannot be opened.
std::string integrity_check(const std::filesystem::path& file);

}  // namespace quillomat::test
