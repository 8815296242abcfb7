// The import and export commands on a real core with the import layer: a CSV file imported,
// its set exported to a package, the package's preflight and its import, an unknown format.

#include <filesystem>
#include <string>
#include <string_view>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "ImportTestSupport.h"
#include "core/QuillomatCoreContext.h"
#include "quillomat/quillomat.h"

namespace quillomat {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

std::string command(std::string_view kind, const json::object& payload) {
  const std::string text = json::serialize(json::object{{"kind", kind}, {"payload", payload}});
  std::string out(::handle_command(text.c_str(), nullptr, 0), '\0');
  EXPECT_EQ(::handle_command(text.c_str(), out.data(), out.size()), out.size());
  out.pop_back();
  return out;
}

class ImportCommands : public test::ImportFiles {
 protected:
  void SetUp() override {
    ImportFiles::SetUp();
    fs::create_directories(folder() / "base");
    ASSERT_EQ(set_quillomat_base_dirs_without_synced_dirs((folder() / "base").c_str()), 0);
  }
  void TearDown() override {
    shut_down_quillomat();
    ImportFiles::TearDown();
  }
};

TEST_F(ImportCommands, ImportExportPreflightAndImportAgain) {
  const fs::path csv = write("Phrases.csv", "brb,be right back\nty,thank you\n");
  const json::value imported = json::parse(command("import", {{"file_path", csv.string()}}));
  ASSERT_EQ(imported.at("total_imported_count"), 2) << imported;
  const std::string set_uuid(imported.at("imported_sets").at(0).at("set_uuid").as_string());

  const fs::path package = folder() / "out.qset";
  const std::string exported =
      command("export", {{"file_path", package.string()}, {"set_uuids", json::array{set_uuid}}});
  ASSERT_TRUE(fs::is_regular_file(package)) << exported;

  const json::value preflight = json::parse(command("import_preflight", {{"file_path", package.string()}}));
  EXPECT_EQ(preflight.at("format"), "qset") << preflight;
  EXPECT_EQ(preflight.at("importable"), true) << preflight;
  EXPECT_EQ(preflight.at("sets").at(0).at("uuid").as_string(), set_uuid) << preflight;
  EXPECT_EQ(preflight.at("sets").at(0).at("rule_count"), 2) << preflight;

  // The package's set is the one already there: the import lands it again under its policy.
  const std::string again = command("import", {{"file_path", package.string()}, {"import_options_json", nullptr}});
  EXPECT_NE(again.find(set_uuid), std::string::npos) << again;

  const std::string notes = write("notes.txt", "plain").string();
  EXPECT_EQ(command("import", {{"file_path", notes}}), "can't import " + notes + ", unrecognized file format");
}

}  // namespace
}  // namespace quillomat
