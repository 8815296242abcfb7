/*
 * Checks the conversions between time points, counted in ticks of 100 ns since 1970, and their
 * text, database, file clock and local time forms. The formatting tests pin the exact output and
 * the range it covers; the parsing tests pin what is accepted and that a refused text is logged
 * once, whether the call throws or returns an empty optional. The millisecond tests join the two
 * directions: a time point survives storage only if it was cut to whole milliseconds first. The
 * local time tests run under the zone set by their fixture.
 */
#include "foundation/DateUtils.h"

#include <chrono>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/LocalZoneFixture.h"

#include "support/LogCapture.h"

namespace quillomat {
namespace {

constexpr std::int64_t sample_ticks = 17'149'792'891'234'567;  // 2024-05-06T07:08:09.1234567Z

// One time point and its expected texts: ISO with milliseconds, ISO with microseconds, the backup
// name and the epoch milliseconds of the database column. The backup form has hyphens in place of
// the colons and no fraction.
struct FormatCase {
  std::int64_t ticks;
  const char* ms;
  const char* us;
  const char* backup;
  // Unlike the ISO forms, this one is divided towards zero: -12'345'678 ticks give "-1234", while
  // the ISO text counts up from 23:59:58 to .765. The two agree once the ticks are whole
  // milliseconds.
  const char* db;
};

TEST(DateUtilsFormat, FormsOfOneTimePoint) {
  const FormatCase cases[] = {
      {sample_ticks, "2024-05-06T07:08:09.123Z", "2024-05-06T07:08:09.123456Z", "2024-05-06T07-08-09Z",
       "1714979289123"},
      // The fraction is truncated, never rounded into the next unit.
      {17'149'792'890'009'999, "2024-05-06T07:08:09.000Z", "2024-05-06T07:08:09.000999Z",
       "2024-05-06T07-08-09Z", "1714979289000"},
      {17'149'792'899'999'999, "2024-05-06T07:08:09.999Z", "2024-05-06T07:08:09.999999Z",
       "2024-05-06T07-08-09Z", "1714979289999"},
      {0, "1970-01-01T00:00:00.000Z", "1970-01-01T00:00:00.000000Z", "1970-01-01T00-00-00Z", "0"},
      // Before 1970 whole seconds round down, the fraction counts up from them.
      {-5'000'000, "1969-12-31T23:59:59.500Z", "1969-12-31T23:59:59.500000Z", "1969-12-31T23-59-59Z", "-500"},
      {-1, "1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59.999999Z", "1969-12-31T23-59-59Z", "0"},
      {-12'345'678, "1969-12-31T23:59:58.765Z", "1969-12-31T23:59:58.765432Z", "1969-12-31T23-59-58Z",
       "-1234"},
      // The two ends of the range.
      {-43'200 * ticks_per_second, "1969-12-31T12:00:00.000Z", "1969-12-31T12:00:00.000000Z",
       "1969-12-31T12-00-00Z", "-43200000"},
      {32'536'850'399 * ticks_per_second + 9'999'999, "3001-01-19T21:59:59.999Z",
       "3001-01-19T21:59:59.999999Z", "3001-01-19T21-59-59Z", "32536850399999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ticks);
    time_point t = from_ticks(c.ticks);
    EXPECT_EQ(to_utc_iso_time_stamp_str(t), c.ms);
    EXPECT_EQ(to_utc_iso_time_stamp_str_us(t), c.us);
    EXPECT_EQ(to_utc_backup_time_stamp_str(t), c.backup);
    EXPECT_EQ(to_epoch_milliseconds_str(t), c.db);
  }
}

TEST(DateUtilsFormat, OutOfRangeThrowsButDatabaseFormDoesNot) {
  // The text forms cover -43'200 s up to, but not including, 32'536'850'400 s. The values lie just
  // outside either end, or at the limits of the integer.
  const std::int64_t cases[] = {
      -43'201 * ticks_per_second,            // one second before the first
      -43'200 * ticks_per_second - 1,        // one tick before the first
      -13 * 3600 * ticks_per_second,         // 13 hours before 1970
      32'536'850'400 * ticks_per_second,     // one second after the last
      std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::int64_t>::max(),
  };
  for (std::int64_t ticks : cases) {
    SCOPED_TRACE(ticks);
    time_point t = from_ticks(ticks);
    // The three text forms share one signature and one range check, so they must fail with the
    // same message.
    for (auto format : {&to_utc_iso_time_stamp_str, &to_utc_iso_time_stamp_str_us, &to_utc_backup_time_stamp_str}) {
      try {
        (void)format(t);
        ADD_FAILURE() << "no exception";
      } catch (const fmt::format_error& e) {
        EXPECT_STREQ(e.what(), "time_t value out of range");
      }
    }
    // The database form is a plain division that needs no calendar, so it works for every tick
    // count, even the smallest and largest.
    EXPECT_EQ(to_epoch_milliseconds_str(t), std::to_string(ticks / ticks_per_millisecond));
  }
}

TEST(DateUtilsFormat, FileTimeIsMovedToTheSystemClock) {
  using namespace std::chrono;
  // The file clock may count from another epoch than the system clock, so the value goes through
  // from_sys and has to come back as the same moment.
  const auto sys = sys_days{2024y / May / 6} + 7h + 8min + 9s + 123456700ns;
  const auto file = file_clock::from_sys(sys);
  EXPECT_EQ(file_time_to_utc_iso_time_stamp_str(file), "2024-05-06T07:08:09.123Z");
  // Half a second before 1970 must show as 23:59:59.500, which needs the seconds rounded down
  // after the change of clocks too.
  const auto early = file_clock::from_sys(sys_days{1970y / January / 1} - 500ms);
  EXPECT_EQ(file_time_to_utc_iso_time_stamp_str(early), "1969-12-31T23:59:59.500Z");
}

struct ParseCase {
  const char* text;
  std::int64_t ticks;
};

TEST(DateUtilsParse, AcceptsRfc3339) {
  // Offsets are taken off to reach UTC: 09:08:09+02:00 and 02:38:09-04:30 are both 07:08:09Z. In
  // the row with eight nines the last digit is dropped, which leaves one tick before 1970, so -1;
  // rounding would give 0.
  const ParseCase cases[] = {
      {"2024-05-06T07:08:09.123Z", 17'149'792'891'230'000},
      {"2024-05-06T09:08:09.123+02:00", 17'149'792'891'230'000},
      {"2024-05-06T02:38:09.123-04:30", 17'149'792'891'230'000},
      // Only seven fraction digits fit in ticks: the rest is dropped, not rounded.
      {"2024-05-06T07:08:09.123456789Z", 17'149'792'891'234'567},
      {"2024-05-06T07:08:09Z", 17'149'792'890'000'000},
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59.99999999Z", -1},
      {"3001-01-19T21:59:59.999Z", 325'368'503'999'990'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(to_ticks(from_utc_iso_time_stamp_str(c.text)), c.ticks);
    // The std::nothrow overload must read the same texts to the same ticks; it differs in how it
    // reports failure.
    auto quiet = from_utc_iso_time_stamp_str(c.text, std::nothrow);
    ASSERT_TRUE(quiet.has_value());
    EXPECT_EQ(to_ticks(*quiet), c.ticks);
  }
}

TEST(DateUtilsParse, RejectsAndLogs) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the length of the literal. Made from a plain C string, the last two
  // entries would end at the NUL and become valid time stamps.
  const std::string_view cases[] = {
      "2024-05-06 07:08:09Z",   // blank instead of "T"
      "2024-02-30T00:00:00Z",   // no such day
      "2024-05-06T07:08:09",    // no zone
      "2024-05-06",             //
      "",                       //
      "garbage",                //
      "99999-01-01T00:00:00Z",  // beyond what a time point holds
      "infinite-future",        // the parser's own word for the end of time
      "2021-01-01T00:00:00Z\0junk"sv,  // the whole text must be the time stamp
      "2021-01-01T00:00:00Z\0"sv,
  };
  for (const std::string_view text : cases) {
    SCOPED_TRACE(text);
    {
      test::LogCapture log;
      try {
        (void)from_utc_iso_time_stamp_str(text);
        ADD_FAILURE() << "no exception";
      } catch (const std::invalid_argument& e) {
        // what() is a C string: it ends at the first NUL.
        EXPECT_EQ(std::string(e.what()), fmt::format("invalid ISO timestamp {}", text).c_str());
      }
      // The log line carries the whole text, including what follows a NUL, so it is compared at
      // full length.
      EXPECT_TRUE(log.contains(fmt::format("failed to parse time '{}': ", text)));
      EXPECT_EQ(log.count(spdlog::level::err), 1u);
    }
    {
      test::LogCapture log;
      EXPECT_FALSE(from_utc_iso_time_stamp_str(text, std::nothrow).has_value());
      // The quiet form spares the caller the exception, not the log entry.
      EXPECT_EQ(log.count(spdlog::level::err), 1u);
    }
  }
}

TEST(DateUtilsParse, BackupNamesRoundTrip) {
  // The last two are the first and last second that can be formatted, so the round trip holds at
  // both ends of the range.
  const std::int64_t seconds[] = {0, 1'714'979'289, -43'200, 32'536'850'399};
  for (std::int64_t s : seconds) {
    time_point t = from_ticks(s * ticks_per_second);
    EXPECT_EQ(from_utc_backup_time_stamp_str(to_utc_backup_time_stamp_str(t)), t);
  }
  // Backup names allow one spelling: hyphens in the time, no fraction, and a closing Z rather than
  // an offset or nothing.
  const char* bad[] = {"2024-05-06T07:08:09Z", "2024-05-06T07-08-09.123Z", "2024-05-06T07-08-09+02:00",
                       "2024-05-06T07-08-09"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    test::LogCapture log;
    try {
      (void)from_utc_backup_time_stamp_str(text);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), fmt::format("invalid backup timestamp {}", text));
    }
    EXPECT_TRUE(log.contains(fmt::format("failed to parse time '{}': ", text)));
  }
}

TEST(DateUtilsParse, SyntaxCheck) {
  // The check and the parser differ in both directions. February 30 passes here but fails to
  // parse, while an offset such as +00:00 is refused here though the parser reads offsets. A
  // fraction needs one to nine digits, and T and Z must be upper case.
  const std::pair<const char*, bool> cases[] = {
      {"2024-05-06T07:08:09Z", true},
      {"2024-05-06T07:08:09.1Z", true},
      {"2024-05-06T07:08:09.123456789Z", true},
      {"2024-02-30T07:08:09Z", true},  // syntax only
      {"2024-05-06T07:08:09.1234567890Z", false},
      {"2024-05-06T07:08:09.Z", false},
      {"2024-05-06T07:08:09+00:00", false},
      {"2024-05-06T07:08:09z", false},
      {"2024-05-06t07:08:09Z", false},
      {"2024-05-06T07:08:09Z\n", false},
      {" 2024-05-06T07:08:09Z", false},
      {"24-05-06T07:08:09Z", false},
      {"2024-5-06T07:08:09Z", false},
      {"", false},
  };
  for (const auto& [text, ok] : cases) {
    EXPECT_EQ(is_utc_iso_time_stamp_str(text), ok) << text;
  }
}

TEST(DateUtilsMilliseconds, TruncationFloors) {
  // Negative values go down, not towards zero: -1 becomes -10'000, where a plain division and
  // multiplication would give 0. A value that is already whole stays as it is.
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {0, 0}, {9'999, 0}, {10'000, 10'000}, {sample_ticks, 17'149'792'891'230'000}, {-1, -10'000}, {-10'000, -10'000},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(to_ticks(truncate_to_milliseconds(from_ticks(in))), out) << in;
  }
}

// Database columns may come from another host's file: any 64-bit value must give a whole
// millisecond, the ones beyond the tick range the farthest one instead of an overflow.
TEST(DateUtilsMilliseconds, FromDatabaseColumn) {
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  // The last whole millisecond in range is max / 10'000 = 922'337'203'685'477, which gives
  // 9'223'372'036'854'770'000 ticks. One more millisecond would overflow when multiplied, so it
  // and everything above give that same value; the negative side mirrors this.
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {0, 0},
      {1'714'979'289'123, 17'149'792'891'230'000},
      {-1, -10'000},
      {max / 10'000, max / 10'000 * 10'000},
      {max / 10'000 + 1, max / 10'000 * 10'000},
      {max, max / 10'000 * 10'000},
      {min / 10'000 - 1, min / 10'000 * 10'000},
      {min, min / 10'000 * 10'000},
  };
  for (const auto& [ms, ticks] : cases) {
    const time_point t = from_epoch_milliseconds(ms);
    EXPECT_EQ(to_ticks(t), ticks) << ms;
    // The farthest values are whole milliseconds as well, so truncating them again can't push them
    // out of range.
    EXPECT_EQ(truncate_to_milliseconds(t), t) << ms;
  }
}

// A record stamped now must compare equal to itself after a trip through the database
// column or the JSON text; otherwise the stored version looks older than the one in memory.
TEST(DateUtilsMilliseconds, RecordTimeStampSurvivesStoredForms) {
  // The last stamp lies before 1970, where the rounding matters: -12'345'678 is floored to
  // -12'350'000, is stored as "-1235" and comes back unchanged.
  const time_point stamps[] = {now_ms(), truncate_to_milliseconds(from_ticks(sample_ticks)),
                               truncate_to_milliseconds(from_ticks(-12'345'678))};
  for (time_point t : stamps) {
    SCOPED_TRACE(to_ticks(t));
    EXPECT_EQ(to_ticks(t) % ticks_per_millisecond, 0);
    EXPECT_EQ(from_epoch_milliseconds(std::stoll(to_epoch_milliseconds_str(t))), t);
    EXPECT_EQ(from_utc_iso_time_stamp_str(to_utc_iso_time_stamp_str(t)), t);
  }
  // A raw clock reading does not survive: this is why records take now_ms().
  const time_point raw = from_ticks(sample_ticks);
  // The column keeps 1714979289123 and loses the remaining 4'567 ticks.
  EXPECT_NE(from_epoch_milliseconds(std::stoll(to_epoch_milliseconds_str(raw))), raw);
}

using LocalTimeTest = test::LocalZoneFixture;

TEST_F(LocalTimeTest, WrappersFollowTheRuntimeZone) {
  // The fields follow std::tm: years count from 1900 and months from 0, so 124 and 6 mean July
  // 2024.
  struct Case {
    std::time_t t;
    int year, mon, mday, hour, min, isdst;
  };
  // One moment in winter and one in summer, so that both offsets of the zone are used: 00:00Z
  // shows as 01:00, and 09:46Z as 11:46.
  const Case cases[] = {
      {1'704'067'200, 124, 0, 1, 1, 0, 0},    // 2024-01-01T00:00Z, CET
      {1'720'000'000, 124, 6, 3, 11, 46, 1},  // 2024-07-03T09:46:40Z, CEST
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    std::tm tm = to_local_tm(c.t);
    EXPECT_EQ(tm.tm_year, c.year);
    EXPECT_EQ(tm.tm_mon, c.mon);
    EXPECT_EQ(tm.tm_mday, c.mday);
    EXPECT_EQ(tm.tm_hour, c.hour);
    EXPECT_EQ(tm.tm_min, c.min);
    EXPECT_EQ(tm.tm_isdst, c.isdst);
    // Going back needs the tm_isdst that to_local_tm filled in, and must give the same second.
    EXPECT_EQ(tm_to_time_t(tm), c.t);
  }
}

TEST_F(LocalTimeTest, MktimeNormalisesACopy) {
  std::tm tm{};
  tm.tm_year = 124;
  tm.tm_mon = 1;
  tm.tm_mday = 31;  // February 31 is March 2
  tm.tm_hour = 12;
  // A negative value leaves it to mktime to find out whether summer time applies.
  tm.tm_isdst = -1;
  const std::tm before = tm;
  std::time_t t = tm_to_time_t(tm);
  // mktime writes the normalised date into the tm it is given. The caller's tm must still say
  // February 31, so the wrapper has to work on a copy.
  EXPECT_EQ(tm.tm_mday, before.tm_mday);
  EXPECT_EQ(tm.tm_mon, before.tm_mon);
  std::tm back = to_local_tm(t);
  // February 2024 has 29 days, so day 31 runs over by two. Month 2 is March, and the hour stays at
  // 12.
  EXPECT_EQ(back.tm_mon, 2);
  EXPECT_EQ(back.tm_mday, 2);
  EXPECT_EQ(back.tm_hour, 12);
}

}  // namespace
}  // namespace quillomat
