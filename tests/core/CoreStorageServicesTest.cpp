/*
 * Checks the per-user temp folder, the SQL debug dumps and two path helpers against the real file
 * system. The fixture gives each of its tests a new base folder and points TMPDIR there, so the
 * code under test resolves its folder inside it. Environment variables and the core context belong
 * to the whole process, which is why the teardown puts both back before it deletes the folder.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/QuillomatCoreContext.h"
#include "db/QuillomatDBCoreServices.h"
#include "foundation/BoostUtilsUuid.h"
#include "platform/Environment.h"
#include "platform/TempDirectory.h"
#include "support/TestFiles.h"

namespace quillomat {
namespace {

// Points TMPDIR at a folder of its own for the test and restores it afterwards.
class TempEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random UUID keeps test runs at the same time out of each other's folders.
    base_ = std::filesystem::temp_directory_path() / ("quillomat-core-test-" + to_string(random_uuid()));
    std::filesystem::create_directories(base_);
    // Must run before the variables are overwritten; the order of names here is the order TearDown
    // uses to index saved_.
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) saved_.push_back(platform::get_env(name));
    platform::set_env("TMPDIR", base_.c_str());
    platform::set_env("TMP", "");
    platform::set_env("TEMP", "");
    // The path the platform code is expected to choose: user ID 501 gives "Quillomat-501".
    folder_ = base_ / ("Quillomat-" + std::to_string(::getuid()));
  }
  void TearDown() override {
    const char* names[] = {"TMPDIR", "TMP", "TEMP"};
    for (std::size_t i = 0; i < 3; ++i) platform::set_env(names[i], saved_[i] ? saved_[i]->c_str() : "");
    internal::core_context().local_directory.path.clear();
    // Readers take the local root from the published snapshot, so clearing the path in the context
    // has to be followed by publishing it.
    internal::publish_snapshot(internal::core_context());
    std::error_code ec;
    // The error_code overload does not throw when the cleanup fails.
    std::filesystem::remove_all(base_, ec);
  }
  static std::vector<std::filesystem::path> files(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path());
    return out;
  }
  std::filesystem::path base_;
  std::filesystem::path folder_;
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(TempEnvironment, UserTempFolderIsPrivate) {
  // The folder does not exist yet, so this call has to create it, with mode 0700.
  const auto folder = platform::user_temp_directory();
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, folder_);
  struct stat info {};
  // lstat looks at the entry itself, where stat would follow a link.
  ASSERT_EQ(::lstat(folder->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Open to others: refused.
  ::chmod(folder->c_str(), 0755);
  EXPECT_FALSE(platform::user_temp_directory());
  // A link in its place: refused, even to a private folder.
  std::filesystem::remove(folder_);
  const auto target = base_ / "elsewhere";
  std::filesystem::create_directory(target);
  ::chmod(target.c_str(), 0700);
  std::filesystem::create_directory_symlink(target, folder_);
  EXPECT_FALSE(platform::user_temp_directory());
  // TMP is used when TMPDIR is empty.
  std::filesystem::remove(folder_);
  platform::set_env("TMPDIR", "");
  platform::set_env("TMP", target.c_str());
  const auto from_tmp = platform::user_temp_directory();
  ASSERT_TRUE(from_tmp);
  EXPECT_EQ(from_tmp->parent_path(), target);
}

TEST_F(TempEnvironment, SqlDumpsGoOnlyToExistingFolders) {
  internal::dump_sql_debug_file("load_records", "SELECT 1;");
  ASSERT_TRUE(std::filesystem::is_directory(folder_));
  EXPECT_TRUE(files(folder_).empty());  // no "sqls" folder: nothing written

  std::filesystem::create_directory(folder_ / "sqls");
  const auto local = base_ / "local";
  std::filesystem::create_directories(local / "AppData" / "sqls");
  internal::core_context().local_directory.path = local;
  internal::publish_snapshot(internal::core_context());
  EXPECT_EQ(internal::core_local_root(), local / "AppData");
  internal::dump_sql_debug_file("run_transaction", "BEGIN IMMEDIATE;\nCOMMIT;\n");
  internal::dump_sql_debug_file("run_transaction", "second");
  for (const auto& dir : {folder_ / "sqls", local / "AppData" / "sqls"}) {
    const auto written = files(dir);
    // Two dumps with the same label must get different names, or the second would replace the
    // first.
    ASSERT_EQ(written.size(), 2u) << dir;
    const std::string name = written[0].filename().string();
    EXPECT_NE(name.find("_run_transaction"), std::string::npos) << name;
    // The first colon, dash or dot is also the last dot, so the name has no colon or dash and a
    // single dot before "sql".
    EXPECT_EQ(name.find_first_of(":-."), name.rfind('.')) << name;
    EXPECT_EQ(written[0].extension(), ".sql");
  }
  // A directory iterator has no set order, so the first file may be either dump.
  const std::string text = test::read_file(files(folder_ / "sqls")[0]);
  EXPECT_TRUE(text == "second" || text == "BEGIN IMMEDIATE;\nCOMMIT;\n");
}

TEST(CoreStorageServices, PathsAndFolders) {
  EXPECT_EQ(internal::path_to_generic_utf8("/a/b c/\xC3\xA9"), "/a/b c/\xC3\xA9");
  EXPECT_EQ(internal::backups_directory("/root/AppData"), std::filesystem::path("/root/AppData/backups"));
}

}  // namespace
}  // namespace quillomat
