#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "db/QuillomatDBZip.h"
#include "support/LogCapture.h"
#include "support/TestFiles.h"
#include "support/ZipSupport.h"

namespace quillomat {
namespace {

namespace fs = std::filesystem;

class ZipFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = test::fresh_test_directory();
  }
  void TearDown() override { test::remove_test_directory(folder_); }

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

std::string from_hex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return bytes;
}

std::uint32_t get_u16(const std::string& bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]) | static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
}

void put_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

// zipfile() copies from wherever the records of an archive in memory point; each of these
// points outside the bytes, states an entry too large to allocate, holds an extra record longer
// than its field, or has an empty name or one with a NUL byte (zipfile() reads the name's last byte from a copy that ends at the NUL, in a
// file as well).
TEST_F(ZipFiles, ArchivesInMemoryWithRecordsOutsideTheirBytesGiveNothing) {
  const std::string archive = test::make_zip(sample);
  const std::size_t end_record = archive.rfind("PK\x05\x06");
  const std::size_t directory = archive.find("PK\x01\x02");
  ASSERT_NE(end_record, std::string::npos);
  ASSERT_NE(directory, std::string::npos);
  struct Case {
    const char* label;
    std::size_t at;
    std::uint32_t value;
  };
  const Case cases[] = {
      {"directory beyond the end", end_record + 16, static_cast<std::uint32_t>(archive.size() - 10)},
      {"compressed size beyond the end", directory + 20, 0x7FFFFFFF},
      {"uncompressed size beyond the limit", directory + 24, max_zip_entry_size + 1},
      {"local header beyond the end", directory + 42, static_cast<std::uint32_t>(archive.size() - 4)},
      // The name's bytes become the extra field, so the records stay where they are.
      {"entry without a name", directory + 28, (get_u16(archive, directory + 28) + get_u16(archive, directory + 30)) << 16},
      {"extra record longer than its field", directory + 46 + get_u16(archive, directory + 28), 0xFFFF5455},
  };
  ASSERT_GT(get_u16(archive, directory + 30), 4u);  // the entries carry a time stamp record
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string broken = archive;
    put_u32(broken, c.at, c.value);
    test::LogCapture log;
    EXPECT_TRUE(internal::list_zip_data_entries(broken).empty());
    EXPECT_TRUE(internal::list_zip_file_entries(write("broken.zip", broken)).empty());
    EXPECT_EQ(log.count(spdlog::level::err), 2u);
    EXPECT_TRUE(log.contains("failed with error: a record of the archive lies outside it"));
  }
  std::string nul_name = archive;
  nul_name[directory + 46] = '\0';
  EXPECT_TRUE(internal::list_zip_data_entries(nul_name).empty());
  EXPECT_TRUE(internal::list_zip_file_entries(write("nul.zip", nul_name)).empty());
  // Found by fuzzing: a local header whose stated data runs past the end of the archive.
  const std::string found = from_hex(
      "504b030414000000080004779f5de717ee980fa00000807703504b0102140314000000080004779f5da0da8b6f0d0fa0"
      "0000807703504b0102140314000000080004779f5de717ee9814000000b80b0000030000000000000000000000800100"
      "000000626967504b0506000000000100010031000000350000000000");
  EXPECT_TRUE(internal::list_zip_data_entries(found).empty());
  expect_sample(internal::list_zip_data_entries(archive));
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
