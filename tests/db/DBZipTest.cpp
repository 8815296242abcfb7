#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "db/QuillomatDBZip.h"
#include "support/LogCapture.h"
#include "support/ZipSupport.h"

namespace quillomat {
namespace {

namespace fs = std::filesystem;

class ZipFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("quillomat-zip-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  fs::path folder_;
};

const std::vector<test::ZipSpec> sample = {
    {"docs/", 040755, ""},
    {"docs/readme.txt", 0100644, "hello, zip\n"},
    {"empty.txt", 0100600, ""},
    {"bin.dat", 0100644, std::string("\0\x01\xff'\"x", 6)},
    {"big.txt", 0100644, std::string(100000, 'q')},
};

void expect_sample(const zip_entry_list& entries) {
  ASSERT_EQ(entries.size(), sample.size());
  for (std::size_t i = 0; i < sample.size(); ++i) {
    SCOPED_TRACE(sample[i].name);
    EXPECT_EQ(entries[i].name, sample[i].name);
    EXPECT_EQ(entries[i].mode, sample[i].mode);
    EXPECT_EQ(entries[i].mtime, 1700000000u);
    EXPECT_EQ(entries[i].sz, sample[i].data.size());
    EXPECT_EQ(entries[i].data, sample[i].data);
  }
}

TEST_F(ZipFiles, FileAndBytesGiveTheSameEntriesWithFoldersEmpty) {
  const std::string archive = test::make_zip(sample);
  expect_sample(internal::list_zip_data_entries(archive));
  expect_sample(internal::list_zip_file_entries(write("sample.zip", archive)));
}

TEST_F(ZipFiles, PathsWithQuotesAndSqlAreOnlyPaths) {
  const std::string archive = test::make_zip(sample);
  for (const std::string name : {"it's.zip", "a\"b.zip", "x'); DROP TABLE t; --.zip", "ünï code.zip"}) {
    SCOPED_TRACE(name);
    expect_sample(internal::list_zip_file_entries(write(name, archive)));
  }
}

TEST_F(ZipFiles, FailuresGiveTheMessageAndNothing) {
  const std::string archive = test::make_zip(sample);
  struct Case {
    const char* label;
    std::string bytes;
  };
  const Case cases[] = {
      {"not a zip", "this is plain text, no archive at all\n"},
      {"truncated", archive.substr(0, archive.size() / 2)},
      {"corrupt data", [&] {
         std::string broken = archive;
         // Inside the compressed data of the large entry: the inflate fails.
         const std::size_t at = broken.find("big.txt") + 40;
         for (std::size_t i = at; i < at + 64 && i < broken.size(); ++i) broken[i] = static_cast<char>(~broken[i]);
         return broken;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::LogCapture log;
    EXPECT_TRUE(internal::list_zip_file_entries(write("bad.zip", c.bytes)).empty());
    EXPECT_TRUE(internal::list_zip_data_entries(c.bytes).empty());
    EXPECT_TRUE(log.contains("sqlite3_exec SELECT name, mode, mtime, sz, data FROM zipfile(?1) failed with error"));
  }
  test::LogCapture log;
  EXPECT_TRUE(internal::list_zip_file_entries(folder_ / "missing.zip").empty());
  EXPECT_TRUE(log.contains("failed with error"));
}

TEST_F(ZipFiles, QueryErrorsAndEmptyArchives) {
  test::LogCapture log;
  EXPECT_TRUE(get_zip_file_entries("SELECT nonsense FROM", {zip_query_argument::kind::text, "x"}).empty());
  EXPECT_TRUE(get_zip_file_entries("", {zip_query_argument::kind::text, "x"}).empty());
  EXPECT_EQ(log.count(spdlog::level::err), 2u);
  // A value outside 32 bits in a numeric column is an error, not a wrapped number.
  EXPECT_TRUE(get_zip_file_entries("SELECT 'a' AS name, 4294967296 AS mode, 0 AS mtime, 0 AS sz, NULL AS data "
                                   "WHERE ?1 IS NOT NULL",
                                   {zip_query_argument::kind::text, "x"})
                  .empty());
  EXPECT_TRUE(internal::list_zip_data_entries(test::make_zip({})).empty());
}

}  // namespace
}  // namespace quillomat
