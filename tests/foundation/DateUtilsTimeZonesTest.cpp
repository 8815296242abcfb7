/*
 * Exercises time zone look-up and the parsing of reference dates, times and deltas against tables
 * of inputs and expected results. The zone tests run from the name table, through finding the
 * local zone, to look-up by loose name, where a failure ends in the local zone plus a warning. The
 * reference tests parse text into std::tm fields, then lay those fields over a local time and
 * convert it back. The log, TZ and TZDIR are shared by the whole process, so tests capture the log
 * around single calls and put the environment back before they end.
 */
#include "foundation/DateUtilsTimeZones.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/LocalZoneFixture.h"
#include <unistd.h>

#include "foundation/DateUtils.h"
#include "platform/LocalTimeZone.h"
#include "support/LogCapture.h"

namespace quillomat {
namespace {

using namespace std::string_literals;

// The exact size pins the table: adding or dropping a name means changing the 598 here. The first
// and last names show that iteration runs in byte order, which the tie rule of the loose look-up
// relies on.
TEST(TimeZoneNames, TableHoldsTheDatabaseNames) {
  // ASSERT rather than EXPECT, so that a table of the wrong size, an empty one included, ends the
  // test before begin() is dereferenced.
  ASSERT_EQ(time_zone_names.size(), 598u);
  EXPECT_EQ(*time_zone_names.begin(), "Africa/Abidjan");
  EXPECT_EQ(*time_zone_names.rbegin(), "Zulu");
  for (const char* name : {"US/Eastern", "GB", "W-SU", "Etc/GMT+5", "Etc/UTC", "Factory", "America/Argentina/Buenos_Aires"}) {
    EXPECT_EQ(time_zone_names.count(name), 1u) << name;
  }
  for (std::string_view name : time_zone_names) {
    // The posix/ and right/ folders repeat the zones under a second path. substr from position 0
    // is valid for names shorter than six characters too; it just returns the whole name.
    EXPECT_NE(name.substr(0, 6), "posix/") << name;
    EXPECT_NE(name.substr(0, 6), "right/") << name;
    EXPECT_NE(name, "posixrules");
    EXPECT_NE(name, "localtime");
  }
}

TEST(LocalTimeZone, NameSources) {
  using opt = std::optional<std::string>;
  // An empty optional means the source does not exist, while an empty string means it exists and
  // holds nothing. The two give different results for TZ.
  struct Case {
    opt tz, etc_timezone, localtime_target, expected;
    opt tz_link_target{};  // where a TZ path points
  };
  // The first row sets three sources at once and shows that TZ wins. Below it come the text of the
  // timezone file and then the target of the localtime link: a file holding just a line break is
  // passed over, so the link supplies Asia/Kolkata. A leading colon, the path up to zoneinfo/, and
  // a posix/ or right/ folder are stripped from the result.
  const Case cases[] = {
      {"Europe/Berlin", "Asia/Tokyo\n", "/usr/share/zoneinfo/Etc/UTC", "Europe/Berlin"},
      {":Europe/Berlin", {}, {}, "Europe/Berlin"},
      {":/usr/share/zoneinfo/America/New_York", {}, {}, "America/New_York"},
      {"/usr/share/zoneinfo/right/Europe/Rome", {}, {}, "Europe/Rome"},
      {"/home/user/myzone", {}, {}, {}},
      // a TZ path outside the zone database names the zone its link points to
      {":/etc/localtime", {}, {}, "Europe/Rome", "/usr/share/zoneinfo/Europe/Rome"},
      {"/etc/localtime", {}, {}, "Asia/Tokyo", "../usr/share/zoneinfo/Asia/Tokyo"},
      {":/etc/localtime", {}, {}, {}, "/home/user/myzone"},
      {"/usr/share/zoneinfo/Europe/Rome", {}, {}, "Europe/Rome", "/elsewhere/zoneinfo/Asia/Tokyo"},
      {"", "Asia/Tokyo", {}, "UTC"},  // an empty TZ is UTC to the runtime
      {":", {}, {}, "UTC"},
      {{}, " Asia/Tokyo \n", "/usr/share/zoneinfo/Etc/UTC", "Asia/Tokyo"},
      {{}, "\n", "../usr/share/zoneinfo/Asia/Kolkata", "Asia/Kolkata"},
      {{}, {}, "/usr/share/zoneinfo/posix/Europe/Paris", "Europe/Paris"},
      {{}, {}, "/usr/share/zoneinfo/", {}},
      {{}, {}, "/etc/some-file", {}},
      {{}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    // The placeholders keep an unset source distinguishable from an empty one in a failure
    // message.
    SCOPED_TRACE(c.tz.value_or("<unset>") + " | " + c.etc_timezone.value_or("<none>") + " | " +
                 c.localtime_target.value_or("<none>"));
    EXPECT_EQ(platform::zone_name_from(c.tz, c.etc_timezone, c.localtime_target, c.tz_link_target),
              c.expected);
  }
}

// The local zone is worked out on first use and then kept for the life of the process, so code
// that changes TZ later cannot move it.
TEST(LocalTimeZone, DeterminedOnceFromTheSystem) {
  const absl::TimeZone first = local_time_zone();
  const auto& name = platform::local_zone_name();
  if (name) {
    absl::TimeZone loaded;
    // A name can be found and still not load, for instance when the database lacks it. The local
    // zone is then UTC, just as when no name was found.
    if (absl::LoadTimeZone(*name, &loaded)) EXPECT_EQ(first.name(), *name);
    else EXPECT_EQ(first.name(), "UTC");
  } else {
    EXPECT_EQ(first.name(), "UTC");
  }
  // A later change of the environment does not reach it.
  const char* old_tz = std::getenv("TZ");
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  const std::optional<std::string> saved = old_tz ? std::optional<std::string>(old_tz) : std::nullopt;
  // Picks a zone that differs from the current one; otherwise a second reading of TZ would give
  // the same name and go unnoticed.
  setenv("TZ", first.name() == "Asia/Tokyo" ? "Europe/Berlin" : "Asia/Tokyo", 1);
  EXPECT_EQ(local_time_zone().name(), first.name());
  if (saved) setenv("TZ", saved->c_str(), 1);
  else unsetenv("TZ");
}

// A name that does not load directly is searched for as a substring of the table's names, with
// spaces standing for underscores: "New York" becomes New_York and matches America/New_York. The
// search takes the first hit in byte order, so "GMT+1" gives Etc/GMT+1 and not Etc/GMT+10. "GMT"
// shows why direct loading comes first, since the search would stop at Etc/GMT.
TEST(LookupTimeZone, FindsLooselyNamedZones) {
  const std::pair<const char*, const char*> cases[] = {
      {"America/New_York", "America/New_York"},
      {"New York", "America/New_York"},
      // Ties go to the first name in byte order.
      {"Indiana", "America/Indiana/Indianapolis"},
      {"Buenos Aires", "America/Argentina/Buenos_Aires"},
      {"Salvador", "America/El_Salvador"},
      {"US", "US/Alaska"},
      {"GMT+1", "Etc/GMT+1"},
      // A name that is itself a zone file loads directly, before any substring search.
      {"GMT", "GMT"},
      {"Kolkata", "Asia/Kolkata"},
  };
  for (const auto& [name, zone] : cases) {
    // A fresh capture for each name, so the count covers this look-up alone.
    test::LogCapture log;
    EXPECT_EQ(lookup_time_zone(name).name(), zone) << name;
    EXPECT_EQ(log.count(spdlog::level::warn), 0u) << name;
  }
}

// A failed look-up is not an error for the caller: it returns the local zone and logs a warning
// that names it.
TEST(LookupTimeZone, FallsBackToTheLocalZone) {
  const std::string local = local_time_zone().name();
  // Matching is case-sensitive, so "york" finds nothing although New_York exists. Two spaces do
  // not match one underscore. The empty name needs its own rule, because as a substring it would
  // match the first entry of the table.
  const std::string cases[] = {"york", "", "Nowhere/City", "america/new_york", "New  York"};
  for (const std::string& name : cases) {
    test::LogCapture log;
    EXPECT_EQ(lookup_time_zone(name).name(), local) << name;
    EXPECT_TRUE(log.contains(fmt::format("using default time zone '{}'", local))) << name;
  }
  // The local zone's own name returns it without a warning.
  test::LogCapture log;
  EXPECT_EQ(lookup_time_zone(local).name(), local);
  EXPECT_EQ(log.count(spdlog::level::warn), 0u);
}

// A zone first asked for while TZDIR names a folder without it is found once TZDIR names the
// database again: the failed look-up is not kept.
TEST(LookupTimeZone, ZoneMissingFromTheFolderIsFoundLaterElsewhere) {
  const char* was = std::getenv("TZDIR");
  const std::optional<std::string> tzdir = was ? std::optional<std::string>(was) : std::nullopt;
  // An empty TZDIR counts as unset here, so the usual system folder is used.
  const std::string good = tzdir && !tzdir->empty() ? *tzdir : "/usr/share/zoneinfo";
  // Checked before the environment is touched: a failing ASSERT returns at once and would
  // otherwise leave TZDIR changed for later tests.
  ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(good) / "Asia/Kathmandu"));
  // The process id keeps test processes running at the same time out of each other's folder.
  const auto empty = std::filesystem::temp_directory_path() / fmt::format("quillomat-tz-empty-{}", getpid());
  std::filesystem::create_directories(empty);
  setenv("TZDIR", empty.c_str(), 1);
  {
    test::LogCapture log;
    // This must be the first request for Asia/Kathmandu in the process. A zone that has loaded
    // once is kept by the time library, and the empty folder would then have no effect.
    EXPECT_EQ(lookup_time_zone("Asia/Kathmandu").name(), local_time_zone().name());
    EXPECT_TRUE(log.contains("using default time zone"));
  }
  setenv("TZDIR", good.c_str(), 1);
  std::filesystem::remove_all(empty);
  // The same name as before, now with a usable folder: it succeeds only if the earlier failure was
  // not remembered.
  EXPECT_EQ(lookup_time_zone("Asia/Kathmandu").name(), "Asia/Kathmandu");
  // Names that read no file still load without one.
  EXPECT_EQ(lookup_time_zone("UTC").name(), "UTC");
  // Restores the saved state exactly, telling a variable that was unset from one that was set.
  if (tzdir)
    setenv("TZDIR", tzdir->c_str(), 1);
  else
    unsetenv("TZDIR");
}

// A zone file planted outside the database must not be reachable through a zone name.
class ZoneFileOutsideDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / fmt::format("quillomat-tz-{}", getpid());
    std::filesystem::create_directories(dir_);
    file_ = dir_ / "Planted";
    // A real zone file is copied, so that its content gives the loader no reason to refuse it.
    // Overwriting covers a folder left by an earlier run with the same process id.
    std::filesystem::copy_file(zone_dir() / "Pacific/Chatham", file_,
                               std::filesystem::copy_options::overwrite_existing);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Follows TZDIR when it is set and not empty, so the copy comes from the folder the loader
  // reads.
  static std::filesystem::path zone_dir() {
    const char* tzdir = std::getenv("TZDIR");
    return tzdir && *tzdir ? tzdir : "/usr/share/zoneinfo";
  }
  std::filesystem::path dir_, file_;
};

TEST_F(ZoneFileOutsideDatabase, PathsAreNotZoneNames) {
  // The loader itself would read the file.
  absl::TimeZone direct;
  // Without this check the refusals below would prove nothing, as they might come from an
  // unreadable file instead of from the name check.
  ASSERT_TRUE(absl::LoadTimeZone(file_.string(), &direct));

  // Builds one "../" for each folder between the root and the zone database: /usr/share/zoneinfo
  // gives "../../../".
  std::string up;
  for (const auto& part : std::filesystem::absolute(zone_dir())) {
    // Iterating an absolute path yields the root "/" as its first element, which needs no step up.
    if (part != "/") up += "../";
  }
  // The climb followed by the file's path from the root, such as
  // ../../../tmp/quillomat-tz-123/Planted, leads from the database folder to the planted file.
  const std::string relative = up + std::filesystem::relative(file_, "/").string();
  // Several entries would reach a genuine zone file if opened as paths, yet they are not names in
  // the database: dot segments are refused even when they lead back to Pacific/Chatham. The s
  // suffix keeps the bytes behind the NUL, where a C string would end early and look valid.
  const std::string cases[] = {
      file_.string(),
      relative,
      "file:" + file_.string(),
      "localtime",
      "Pacific/../Pacific/Chatham",
      "Pacific/Chatham\0junk"s,
      "./localtime",
      "./Pacific/Chatham",
      "Pacific/./Chatham",
      "Pacific/Chatham/.",
  };
  const std::string local = local_time_zone().name();
  for (const std::string& name : cases) {
    SCOPED_TRACE(name);
    // Both layers are checked: the name test says no, and the public look-up ends in the local
    // zone with a warning.
    EXPECT_FALSE(internal::is_zone_database_name(name));
    test::LogCapture log;
    EXPECT_EQ(lookup_time_zone(name).name(), local);
    EXPECT_TRUE(log.contains("using default time zone"));
  }
  // The counterpart to the refusals: plus and minus signs, digits and a colon are legitimate in
  // names, so the check cannot be narrowed to letters and slashes.
  for (const char* name : {"Pacific/Chatham", "Etc/GMT-14", "UTC", "Fixed/UTC+01:00"}) {
    EXPECT_TRUE(internal::is_zone_database_name(name)) << name;
  }
}

// Expected fields use the units of std::tm: years since 1900 and months from 0, so January 2024 is
// 124 and 0. A value of -1 stands for a field the text leaves open. Rows with ok false leave the
// numbers at 0, and these are not compared.
struct ReferenceCase {
  const char* text;
  bool ok;
  int year = 0, mon = 0, mday = 0, hour = 0, min = 0, sec = 0;
};

// A failing ASSERT in this helper returns from the helper alone; the caller's loop goes on to the
// next row.
void expect_fields(const std::optional<std::tm>& tm, const ReferenceCase& c) {
  ASSERT_EQ(tm.has_value(), c.ok);
  if (!tm) return;
  EXPECT_EQ(tm->tm_year, c.year);
  EXPECT_EQ(tm->tm_mon, c.mon);
  EXPECT_EQ(tm->tm_mday, c.mday);
  EXPECT_EQ(tm->tm_hour, c.hour);
  EXPECT_EQ(tm->tm_min, c.min);
  EXPECT_EQ(tm->tm_sec, c.sec);
  // The parsers leave these three at 0, which says nothing about the weekday or the season. Code
  // that uses the result must not read them as facts.
  EXPECT_EQ(tm->tm_wday, 0);
  EXPECT_EQ(tm->tm_yday, 0);
  EXPECT_EQ(tm->tm_isdst, 0);
}

TEST(ReferenceDate, Parses) {
  // Numbers out of range are clamped, not refused: month 13 becomes December (11), month 00
  // January (0), day 00 becomes 1 and day 32 becomes 31. The day limit ignores the month, so 31
  // February passes. The shape is strict, with four digits, two digits and hyphens, though white
  // space around the text is allowed.
  const ReferenceCase cases[] = {
      {" 2024-*-05 ", true, 124, -1, 5, -1, -1, -1},
      {"2024-13-00", true, 124, 11, 1, -1, -1, -1},
      {"2024-00-32", true, 124, 0, 31, -1, -1, -1},
      {"\t2024-02-31\n", true, 124, 1, 31, -1, -1, -1},
      {"*-*-*", true, -1, -1, -1, -1, -1, -1},
      {"1970-01-01", true, 70, 0, 1, -1, -1, -1},
      {"2024/01/05", false},
      {"24-01-05", false},
      {"2024-1-05", false},
      {"2024-01-05T00:00", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    test::LogCapture log;
    expect_fields(parse_reference_date(c.text), c);
    // The warning must appear exactly when parsing fails, and it quotes the text untrimmed.
    EXPECT_EQ(log.contains(fmt::format("unparseable reference date string: '{}'", c.text)), !c.ok);
  }
}

TEST(ReferenceTime, Parses) {
  // The upper limits are 24 for hours, 59 for minutes and 60 for seconds, so "25:61" becomes 24:59
  // and 99 seconds become 60. Seconds may be left out and then stay -1, but a trailing colon with
  // nothing behind it is refused.
  const ReferenceCase cases[] = {
      {"25:61", true, -1, -1, -1, 24, 59, -1},
      {"*:30:*", true, -1, -1, -1, -1, 30, -1},
      {"12:34:56", true, -1, -1, -1, 12, 34, 56},
      {"23:59:99", true, -1, -1, -1, 23, 59, 60},
      {" 08:05 ", true, -1, -1, -1, 8, 5, -1},
      {"7:30", false},
      {"12:34:", false},
      {"12-34", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    test::LogCapture log;
    expect_fields(parse_reference_time(c.text), c);
    EXPECT_EQ(log.contains(fmt::format("unparseable reference time string: '{}'", c.text)), !c.ok);
  }
}

TEST(ReferenceDelta, Parses) {
  struct Case {
    const char* text;
    std::optional<double> value;
    const char* warning;
  };
  // One leading plus sign is removed before conversion, which is why the message for "++1" quotes
  // '+1'. A minus sign behind that plus is refused, although "-1" alone would convert. Exponents
  // are not read: "1e3" stops after the 1 and is rejected for its suffix.
  const Case cases[] = {
      {"+1.5", 1.5, nullptr},
      {"-2", -2.0, nullptr},
      {"0.25", 0.25, nullptr},
      {"1e3", {}, "ignore '1e3' as floating point unmatched suffix: e3"},
      {"3 days", {}, "ignore '3 days' as floating point unmatched suffix:  days"},
      {"++1", {}, "extract '+1' as floating point conversion error: "},
      {"+-1", {}, "extract '-1' as floating point conversion error: "},
      {"+-0.5", {}, "extract '-0.5' as floating point conversion error: "},
      {" 1", {}, "extract ' 1' as floating point conversion error: "},
      {"+", {}, "extract '' as floating point conversion error: "},
      {"", {}, "empty reference delta string"},
      // Not numbers a date can be moved by.
      {"inf", {}, "extract 'inf' as floating point conversion error: "},
      {"nan", {}, "extract 'nan' as floating point conversion error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    test::LogCapture log;
    // Exact comparison of doubles works here because 1.5, -2 and 0.25 have exact binary forms.
    EXPECT_EQ(parse_reference_delta_argument(c.text), c.value);
    if (c.warning) {
      EXPECT_TRUE(log.contains(c.warning)) << (log.lines().empty() ? "" : log.lines()[0]);
      EXPECT_EQ(log.count(spdlog::level::warn), 1u);
    } else {
      EXPECT_EQ(log.lines().size(), 0u);
    }
  }
}

using ReferenceInLocalTime = test::LocalZoneFixture;

// Replacing the date of a winter time by a summer date (or back) must keep the wall-clock
// time; mktime with the old season's flag would move it by an hour.
TEST_F(ReferenceInLocalTime, OtherSeasonKeepsTheWallClock) {
  // Both constants are noon on the wall clock but lie at 11:00 and 10:00 UTC, so a wrong season
  // flag shows up as a difference of 3600 seconds.
  constexpr std::time_t winter_noon = 1'705'316'400;  // 2024-01-15 12:00 CET
  constexpr std::time_t summer_noon = 1'721'037'600;  // 2024-07-15 12:00 CEST
  struct Case {
    std::time_t base;
    const char* date;
    const char* time;
    std::time_t expected;
    bool changed;
  };
  // changed reports that a field was given, not that its value differs: writing 2024-07-15
  // 12:00:00 over that same moment still yields true, while a text of stars yields false. In the
  // last row 02:30 does not exist; read with the winter offset it is 01:30 UTC, which the clock
  // shows as 03:30 CEST.
  const Case cases[] = {
      {winter_noon, "2024-07-15", nullptr, summer_noon, true},
      {summer_noon, "2024-01-15", nullptr, winter_noon, true},
      {winter_noon, "*-07-*", nullptr, summer_noon, true},
      {winter_noon, nullptr, "08:30", winter_noon - 3 * 3600 - 1800, true},
      {summer_noon, "2024-07-15", "12:00:00", summer_noon, true},
      {summer_noon, "*-*-*", "*:*", summer_noon, false},
      {winter_noon, "2024-03-31", "02:30", 1'711'848'600, true},  // the skipped hour
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} {}", c.base, c.date ? c.date : "-", c.time ? c.time : "-"));
    std::tm local = to_local_tm(c.base);
    bool changed = false;
    // value() throws if the table holds a text that does not parse, which fails the test. The |=
    // matters as well: unlike ||, it still applies the time after the date has changed something.
    if (c.date) changed |= apply_reference_fields(local, parse_reference_date(c.date).value());
    if (c.time) changed |= apply_reference_fields(local, parse_reference_time(c.time).value());
    EXPECT_EQ(changed, c.changed);
    EXPECT_EQ(tm_to_time_t(local), c.expected);
  }
}

}  // namespace
}  // namespace quillomat
