/*
 * Checks how lists of synced directories are verified, read, written, picked out of settings and
 * merged into a held map. The verifier returns one text line per fault, while the reader returns
 * either the whole list or nothing and logs why. The kind of a directory is not part of its JSON:
 * the caller passes it, or the key of the setting gives it. In the settings test both steps meet,
 * since a setting that does not parse or verify adds no entry to the result. The merge then treats
 * a kind without an entry as unchanged.
 */
#include <string>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "foundation/BoostUtilsJson.h"
#include "foundation/DateUtils.h"
#include "model/QuillomatJSONSyncedDirectories.h"
#include "support/LogCapture.h"
#include "ModelFixture.h"

namespace quillomat {
namespace {

using test::uuid_n;

// Builds one directory object with a fixed time stamp, so lists made from it tie on time. The
// label goes in unescaped and also ends the path: label "a" gives "/sync/a". The extra text is
// pasted in just before the closing brace, so it must begin with its own comma.
std::string directory(int uuid, const std::string& label, const std::string& extra = "") {
  return R"({"uuid": ")" + to_string(uuid_n(uuid)) + R"(", "timestamp": "2024-01-01T00:00:00.000Z", "label": ")" +
         label + R"(", "synced_dir": "/sync/)" + label + R"(")" + extra + "}";
}

TEST(JSONSyncedDirectoriesVerifier, ErrorLines) {
  struct verify_case {
    std::string json;
    std::string errors;
  };
  // Paths start at the directory, not at the list: in "/sets/0" the 0 is the place within sets,
  // and two bad directories give lines that do not say which is which. An element that is no
  // object costs one line and the check goes on with the next, so [1, {}] gives one line for the 1
  // and three for the empty object. The mode is compared with case, so "RW" fails. A missing mode,
  // sets or label is not reported.
  const verify_case cases[] = {
      {"{}", "/ is not an array\n"},
      {"[]", ""},
      {"[" + directory(1, "a", R"(, "synced_dir_mode": "rw", "sets": [])") + "]", ""},
      {R"([1, {}])", "/ object expected but is: int64\n/uuid UUID string expected\n"
                     "/timestamp ISO UTC timestamp string expected\n/synced_dir string expected\n"},
      {"[" + directory(1, "a", R"(, "synced_dir_mode": "RW", "sets": ["abc", 3, ")" + to_string(uuid_n(2)) + R"("])") +
           "," + directory(2, "b", R"(, "sets": {})") + "]",
       "/synced_dir_mode one of [\"r\",\"rw\"] expected, but is: RW\n/sets/0 valid UUID expected but is: abc\n"
       "/sets/1 string expected but is: int64\n/sets is not an array\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(verify_synced_directories_json_value(boost::json::parse(c.json)), c.errors);
  }
}

TEST(JSONSyncedDirectories, ReadAndWriteBack) {
  // Directories and sets are both given in descending UUID order, 2 before 1 and 9 before 8, so
  // the ascending order expected below can come only from the writer.
  const std::string text = "[" +
                           directory(2, "team", R"(, "synced_dir_mode": "rw", "sets": [")" + to_string(uuid_n(9)) +
                                                    R"(", ")" + to_string(uuid_n(8)) + R"("])") +
                           "," + directory(1, "other") + "]";
  const auto directories =
      synced_directories_from_json_value(boost::json::parse(text), internal::directory_kind::team_synced);
  ASSERT_TRUE(directories);
  ASSERT_EQ(directories->size(), 2U);
  const QuillomatDirectory& team = directories->at(uuid_n(2));
  EXPECT_EQ(team.kind, internal::directory_kind::team_synced);
  EXPECT_EQ(team.access, internal::access_mode::read_write);
  EXPECT_EQ(team.synced_dir, "/sync/team");
  EXPECT_EQ(team.sets.size(), 2U);
  // Directory 1 has neither a mode nor sets. It reads as read_only, and the writer then spells out
  // both defaults as "r" and an empty array.
  EXPECT_EQ(directories->at(uuid_n(1)).access, internal::access_mode::read_only);
  const auto written = internal::synced_directories_to_json_value(*directories, internal::directory_kind::team_synced,
                                                                  make_json_arena());
  // Equal time stamps: UUID order; sets sorted.
  EXPECT_EQ(boost::json::serialize(written),
            R"([{"uuid":")" + to_string(uuid_n(1)) +
                R"(","timestamp":"2024-01-01T00:00:00.000Z","label":"other","synced_dir":"/sync/other",)"
                R"("synced_dir_mode":"r","sets":[]},{"uuid":")" +
                to_string(uuid_n(2)) +
                R"(","timestamp":"2024-01-01T00:00:00.000Z","label":"team","synced_dir":"/sync/team",)"
                R"("synced_dir_mode":"rw","sets":[")" +
                to_string(uuid_n(8)) + R"(",")" + to_string(uuid_n(9)) + R"("]}])");
  // The writer picks by kind. Both directories were read as team_synced, so asking for the
  // personal ones gives an empty array.
  EXPECT_TRUE(internal::synced_directories_to_json_value(*directories, internal::directory_kind::personal_synced,
                                                         make_json_arena())
                  .empty());
}

TEST(JSONSyncedDirectories, OneBadElementFailsTheList) {
  test::LogCapture log;
  // The first element is sound, yet the result is empty instead of a list of one. A caller
  // therefore never takes a shortened list for the full one.
  EXPECT_FALSE(synced_directories_from_json_value(
      boost::json::parse("[" + directory(1, "a") + R"(, {"uuid": "x"}])"), "personal_synced_directories"));
  // A bad UUID inside sets fails the directory, and with it the list, just as a bad UUID of the
  // directory itself does.
  EXPECT_FALSE(synced_directories_from_json_value(
      boost::json::parse("[" + directory(1, "a", R"(, "sets": ["abc"])") + "]"), "personal_synced_directories"));
  EXPECT_TRUE(log.contains("converting QuillomatSyncedDirectory from JSON failed with error: "));
}

TEST(JSONSyncedDirectories, FromSettings) {
  std::vector<QuillomatSetting> settings;
  settings.push_back({{}, "personal_synced_directories", "[" + directory(1, "old") + "]"});
  settings.push_back({{}, "team_synced_directories", "[" + directory(2, "a") + ", 7]"});
  settings.push_back({{}, "personal_synced_directories", "[" + directory(3, "new") + "]"});
  test::LogCapture log;
  const directories_by_kind by_kind = synced_directories_from_settings(settings);
  // The newest personal setting counts; the broken team setting is left out, so the team
  // directories the core holds stay.
  ASSERT_EQ(by_kind.size(), 1U);
  const directory_map& personal = by_kind.at("personal_synced_directories");
  ASSERT_EQ(personal.size(), 1U);
  EXPECT_EQ(personal.at(uuid_n(3)).kind, internal::directory_kind::personal_synced);
  EXPECT_TRUE(log.contains("team_synced_directories JSON verification failed:\n/ object expected but is: int64\n"));

  // The held team directory 4 survives because by_kind has no team entry, and the personal
  // directory 3 is added beside it.
  directory_map current;
  QuillomatDirectory held;
  held.uuid = uuid_n(4);
  held.kind = internal::directory_kind::team_synced;
  current.emplace(held.uuid, held);
  const directory_map updated = internal::update_synced_directories(current, by_kind);
  EXPECT_TRUE(updated.contains(uuid_n(4)));
  EXPECT_TRUE(updated.contains(uuid_n(3)));

  // Text that does not parse is handled like text that fails verification: no exception gets out
  // and the kind has no entry.
  settings.push_back({{}, "team_synced_directories", "{"});
  EXPECT_EQ(synced_directories_from_settings(settings).size(), 1U);
  // An empty list is a valid answer and differs from no answer: the entry exists and is empty. It
  // comes after both broken team settings, and those do not keep it from counting.
  settings.push_back({{}, "team_synced_directories", "[]"});
  EXPECT_TRUE(synced_directories_from_settings(settings).at("team_synced_directories").empty());
}

}  // namespace
}  // namespace quillomat
