/*
 * Checks the memory figures and their log texts, the environment variable wrappers and the random
 * integer function. Formatting and status parsing are tested on fixed inputs, while the live
 * figures are checked just for their relation to each other. The environment tests share one
 * variable, which their fixture clears before and after each test.
 */
#include "foundation/MemoryUtils.h"

#include <cstdlib>
#include <limits>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/ProcessMemory.h"
#include "support/LogCapture.h"

namespace quillomat {
namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

TEST(MemoryUsage, EndTextShowsSignedChanges) {
  struct Case {
    std::uint64_t current_before, current, peak_before, peak;
    const char* text;
  };
  // The figures are unsigned but the change is signed: 47 MiB after 50 MiB must print -3.00 and
  // not a wrapped, huge number. The half MiB in the first row shows up as 112.50 and +12.50.
  const Case cases[] = {
      {100 * MiB, 112 * MiB + MiB / 2, 120 * MiB, 130 * MiB,
       "memory usage end load: current 112.50 (+12.50) MiB, peak 130.00 (+10.00) MiB"},
      {50 * MiB, 47 * MiB, 60 * MiB, 60 * MiB,
       "memory usage end load: current 47.00 (-3.00) MiB, peak 60.00 (+0.00) MiB"},
      {0, 0, 0, 0, "memory usage end load: current 0.00 (+0.00) MiB, peak 0.00 (+0.00) MiB"},
  };
  for (const auto& c : cases) {
    // The argument order differs from the struct: each current value comes before its earlier one.
    EXPECT_EQ(internal::memory_usage_end_text("load", c.current, c.current_before, c.peak, c.peak_before), c.text);
  }
  EXPECT_EQ(internal::memory_usage_begin_text("save", 100 * MiB, 3 * MiB / 2),
            "memory usage begin save: current 100.00 MiB, peak 1.50 MiB");
}

TEST(MemoryUsage, LoggerWritesBeginAndEndAtDebugLevel) {
  test::LogCapture log;
  { memory_usage_logger scope("unit-scope"); }
  // Read after the inner block has closed, because the end line is written when the scope object
  // is destroyed.
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  // rfind with position 0 tests for a prefix. The figures that follow vary from run to run and are
  // left unchecked.
  EXPECT_EQ(lines[0].rfind("debug memory usage begin unit-scope: current ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("debug memory usage end unit-scope: current ", 0), 0u) << lines[1];
}

TEST(MemoryUsage, StatusFigures) {
  struct Case {
    const char* status;
    std::uint64_t current, peak;
  };
  // Values are in kB and are multiplied by 1024. Labels must match up to the colon, so VmRSSX is
  // not taken for VmRSS. A missing or unreadable number gives 0.
  const Case cases[] = {
      {"Name:\tx\nVmHWM:\t    2048 kB\nVmRSS:\t    1024 kB\nThreads:\t1\n", 1024 * 1024, 2048 * 1024},
      {"VmRSS:\t1 kB", 1024, 0},  // no final line break, no peak
      {"VmRSSX:\t5 kB\nVmRSS:\t7 kB\n", 7 * 1024, 0},
      {"VmRSS:\tlots kB\n", 0, 0},
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const auto memory = platform::parse_process_status(c.status);
    EXPECT_EQ(memory.working_set, c.current);
    EXPECT_EQ(memory.peak_working_set, c.peak);
  }
}

TEST(MemoryUsage, ThisProcessHasAWorkingSet) {
  const std::uint64_t current = get_working_set_size();
  EXPECT_GT(current, 0u);
  // The peak is read after the current size; in the other order, growth between the two calls
  // could make the peak look smaller.
  EXPECT_GE(get_peak_working_set_size(), current);
}

class EnvironmentTest : public ::testing::Test {
 protected:
  static constexpr const char* name = "QUILLOMAT_TEST_VARIABLE";
  void SetUp() override { unsetenv(name); }
  void TearDown() override { unsetenv(name); }
};

TEST_F(EnvironmentTest, SetAndGet) {
  EXPECT_EQ(get_environment_variable(name), "");
  const char* values[] = {"plain", "caf\xC3\xA9 \xE2\x9C\x93", "a=b", " "};
  for (const char* value : values) {
    set_environment_variable(name, value);
    EXPECT_EQ(get_environment_variable(name), value);
  }
  // Reading back cannot tell an empty variable from a missing one, as both give an empty string.
  // That is why the check goes to getenv.
  set_environment_variable(name, "");
  EXPECT_EQ(std::getenv(name), nullptr) << "an empty value removes the variable";
}

TEST_F(EnvironmentTest, IgnoredCalls) {
  set_environment_variable(name, "kept");
  // A null value leaves the variable alone, unlike the empty string, which removes it.
  set_environment_variable(name, nullptr);
  set_environment_variable(nullptr, "x");
  set_environment_variable("", "x");
  EXPECT_EQ(get_environment_variable(name), "kept");
  EXPECT_EQ(get_environment_variable(nullptr), "");
  EXPECT_EQ(get_environment_variable(""), "");
}

TEST(RandomInt, StaysInRangeAndReachesBothEnds) {
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t lo, hi;
    std::int64_t expected_lo, expected_hi;
    bool all_values;  // small ranges: every value turns up
  };
  // The row from min to max spans 2^64 values, a count that does not fit into 64 bits, so a plain
  // hi - lo + 1 would overflow.
  const Case cases[] = {
      {5, 5, 5, 5, true},
      {0, 1, 0, 1, true},
      {-3, 3, -3, 3, true},
      {3, -3, -3, 3, true},  // bounds in the wrong order are swapped
      {1, 0, 0, 1, true},
      {min, max, min, max, false},
      {max - 1, max, max - 1, max, true},
      {0, std::int64_t{1} << 40, 0, std::int64_t{1} << 40, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lo << " " << c.hi);
    std::set<std::int64_t> seen;
    // With at most seven values in a small range, 2000 draws make the chance of missing one
    // negligible.
    for (int i = 0; i < 2000; ++i) {
      const std::int64_t v = random_int(c.lo, c.hi);
      ASSERT_GE(v, c.expected_lo);
      ASSERT_LE(v, c.expected_hi);
      seen.insert(v);
    }
    if (c.all_values) {
      // Computed for small ranges alone, where the subtraction cannot overflow.
      EXPECT_EQ(seen.size(), static_cast<std::size_t>(c.expected_hi - c.expected_lo + 1));
    } else {
      EXPECT_GT(seen.size(), 1u);
    }
  }
}

}  // namespace
}  // namespace quillomat
