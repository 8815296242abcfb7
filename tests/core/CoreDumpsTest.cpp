// Diagnostic dumps land only in folders that are the user's own, as new private files.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/QuillomatCoreContext.h"
#include "core/QuillomatCoreDumps.h"
#include "db/QuillomatDBCoreServices.h"
#include "foundation/BoostUtilsUuid.h"
#include "platform/Environment.h"
#include "platform/PrivateFiles.h"
#include "support/TestFiles.h"

namespace quillomat {
namespace {

namespace fs = std::filesystem;

using test::read_file;

// Passing an error code turns a folder that is missing or can't be opened into an empty list
// instead of an exception. An empty result therefore means "no entries or no folder". Subfolders
// and links are listed too, in no fixed order.
std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
  return out;
}

// TMPDIR and the local root point into a folder of the test's own.
class Dumps : public ::testing::Test {
 protected:
  void SetUp() override {
    // The system's temporary folder has to be looked up before TMPDIR is redirected below. The
    // random UUID keeps parallel runs apart.
    base_ = fs::temp_directory_path() / ("quillomat-dumps-" + to_string(random_uuid()));
    fs::create_directories(base_ / "local" / "AppData");
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) saved_.push_back(platform::get_env(name));
    platform::set_env("TMPDIR", base_.c_str());
    platform::set_env("TMP", "");
    platform::set_env("TEMP", "");
    // For user id 1000 this is base_/Quillomat-1000. The folder is made here, but its "jsons" and
    // "sqls" subfolders are left to the tests, which decide by them where a dump may land.
    temp_ = base_ / ("Quillomat-" + std::to_string(::getuid()));
    fs::create_directory(temp_);
    ::chmod(temp_.c_str(), 0700);
    app_data_ = base_ / "local" / "AppData";
    internal::core_context().local_directory.path = base_ / "local";
    // Changes to the shared context are followed by a new snapshot. TearDown does the same with
    // the path cleared, so later tests don't inherit a folder that is gone.
    internal::publish_snapshot(internal::core_context());
  }
  void TearDown() override {
    const char* names[] = {"TMPDIR", "TMP", "TEMP"};
    // Values are matched by position, so this list must keep the order used in SetUp.
    for (std::size_t i = 0; i < 3; ++i) platform::set_env(names[i], saved_[i] ? saved_[i]->c_str() : "");
    internal::core_context().local_directory.path.clear();
    internal::publish_snapshot(internal::core_context());
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  // The mode is set by a separate chmod because the umask trims the mode given at creation: under
  // umask 022, a requested 0777 would end up as 0755.
  fs::path make_folder(const fs::path& path, mode_t mode) {
    fs::create_directory(path);
    ::chmod(path.c_str(), mode);
    return path;
  }
  fs::path base_, temp_, app_data_;
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(Dumps, JsonIsPrettyPrintedOtherTextStaysAsItIs) {
  // Only the temporary root gets a "jsons" folder, so the four calls leave exactly four files to
  // look at.
  const fs::path jsons = make_folder(temp_ / "jsons", 0700);
  internal::dump_json_debug_file("parsed", std::string_view(R"({"a":[1,2]})"));
  internal::dump_json_debug_file("plain", std::string_view("not { json"));
  internal::dump_json_debug_file("value", boost::json::parse(R"({"b":true})"));
  internal::dump_json_debug_file("lazy", [] { return std::string(R"([3])"); });
  const auto written = files_in(jsons);
  ASSERT_EQ(written.size(), 4u);
  for (const auto& file : written) {
    const std::string name = file.filename().string();
    const std::string text = read_file(file);
    if (name.ends_with("_parsed.json")) {
      EXPECT_EQ(text, "{\n\t\"a\": [\n\t\t1,\n\t\t2\n\t]\n}") << text;
    } else if (name.ends_with("_plain.json")) {
      EXPECT_EQ(text, "not { json");
    } else if (name.ends_with("_value.json")) {
      // Comparing parsed values leaves the exact layout open; the line break checked next shows
      // that the text was spread out.
      EXPECT_EQ(boost::json::parse(text), boost::json::parse(R"({"b":true})"));
      EXPECT_NE(text.find('\n'), std::string::npos);
    } else {
      EXPECT_TRUE(name.ends_with("_lazy.json")) << name;
    }
    struct stat info {};
    // lstat looks at the entry itself, so a link would not pass with the mode of its target.
    ASSERT_EQ(::lstat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }
}

TEST_F(Dumps, BothFoldersGetTheDumpAndNothingIsCreated) {
  // Neither root has a "jsons" or "sqls" folder yet. A subfolder created by the dump would show up
  // in the listings below just as a file would.
  internal::dump_json_debug_file("nowhere", std::string_view("{}"));
  internal::dump_sql_debug_file("nowhere", "SELECT 1;");
  EXPECT_TRUE(files_in(temp_).empty());
  EXPECT_TRUE(files_in(app_data_).empty());

  make_folder(temp_ / "sqls", 0700);
  make_folder(app_data_ / "sqls", 0755);  // readable by others, writable by the user only: used
  internal::dump_sql_debug_file("script", "BEGIN;\nCOMMIT;\n");
  for (const auto& dir : {temp_ / "sqls", app_data_ / "sqls"}) {
    const auto written = files_in(dir);
    ASSERT_EQ(written.size(), 1u) << dir;
    EXPECT_TRUE(written[0].filename().string().ends_with("_script.sql"));
    EXPECT_EQ(read_file(written[0]), "BEGIN;\nCOMMIT;\n");
  }
}

// Folders another user could have made or could write to, or that lead elsewhere.
TEST_F(Dumps, FoldersNotTheUsersOwnGetNothing) {
  // This folder is private and the user's own, so in the link case only the link itself can be the
  // reason for refusal.
  const fs::path elsewhere = make_folder(base_ / "elsewhere", 0700);
  struct unsafe_case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  // The modes isolate one write bit each after the first: 0770 adds the group's, 0703 the others'.
  // Mode 0755, which has neither, is accepted in the test above.
  const std::vector<unsafe_case> cases = {
      {"open to all", [&](const fs::path& p) { make_folder(p, 0777); }},
      {"group-writable", [&](const fs::path& p) { make_folder(p, 0770); }},
      {"other-writable", [&](const fs::path& p) { make_folder(p, 0703); }},
      {"link to a private folder", [&](const fs::path& p) { fs::create_directory_symlink(elsewhere, p); }},
      {"a file", [&](const fs::path& p) { std::ofstream(p) << "x"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& root : {temp_, app_data_}) {
      // Clears what the previous case left. For a link this removes the link only, so "elsewhere"
      // survives for the check below.
      fs::remove_all(root / "jsons");
      c.make(root / "jsons");
    }
    internal::dump_json_debug_file("secret", std::string_view(R"({"text":"password"})"));
    for (const auto& root : {temp_, app_data_}) {
      // symlink_status does not follow links, so only real folders are listed here; the link case
      // is covered by the check of "elsewhere".
      if (fs::is_directory(fs::symlink_status(root / "jsons"))) {
        EXPECT_TRUE(files_in(root / "jsons").empty());
      }
    }
    EXPECT_TRUE(files_in(elsewhere).empty());
  }
  // Giving a folder to another user takes root, so other runs skip this part.
  if (::geteuid() == 0) {
    // Another user's folder, even one closed to everybody else.
    fs::remove_all(temp_ / "jsons");
    // With mode 0700 the permissions are acceptable, which leaves ownership as the only ground for
    // refusal.
    make_folder(temp_ / "jsons", 0700);
    ASSERT_EQ(::chown((temp_ / "jsons").c_str(), 65534, 65534), 0);
    internal::dump_json_debug_file("secret", std::string_view("{}"));
    EXPECT_TRUE(files_in(temp_ / "jsons").empty());
  }
}

TEST_F(Dumps, NewFilesOnlyNeverThroughALink) {
  const fs::path folder = make_folder(base_ / "private", 0700);
  const fs::path target = base_ / "target.txt";
  std::ofstream(target) << "keep";
  // The name is already taken by a link to an existing file. The write must report that and leave
  // the target's "keep" alone.
  fs::create_symlink(target, folder / "dump.json");
  EXPECT_EQ(platform::write_new_private_file(folder, "dump.json", "new"), platform::private_write_status::exists);
  EXPECT_EQ(read_file(target), "keep");
  EXPECT_EQ(platform::write_new_private_file(folder, "other.json", "new"), platform::private_write_status::written);
  // A second write under the same name does not replace the first, so the file still reads "new".
  EXPECT_EQ(platform::write_new_private_file(folder, "other.json", "newer"), platform::private_write_status::exists);
  EXPECT_EQ(read_file(folder / "other.json"), "new");
  EXPECT_EQ(platform::write_new_private_file(base_ / "missing", "x", "y"), platform::private_write_status::no_folder);
  fs::create_directory_symlink(folder, base_ / "link");
  // The same folder accepted a file above under its real path; reached through a link it is
  // refused, and no "x" appears in it.
  EXPECT_EQ(platform::write_new_private_file(base_ / "link", "x", "y"), platform::private_write_status::unsafe_folder);
  EXPECT_FALSE(fs::exists(folder / "x"));
}

}  // namespace
}  // namespace quillomat
